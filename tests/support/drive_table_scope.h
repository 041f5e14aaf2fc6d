// Maps drives through a chosen table for the life of a scope: use() sets
// JEXDRIVES (null: unsets it) and reads it; the old value is put back, and
// read again, when the scope ends.
#pragma once

#include <string>

namespace test_support {

class drive_table_scope {
 public:
  drive_table_scope();
  ~drive_table_scope();
  drive_table_scope(const drive_table_scope&) = delete;
  drive_table_scope& operator=(const drive_table_scope&) = delete;

  void use(const char* value) const;
  void use(const std::string& value) const { use(value.c_str()); }

 private:
  bool had_old;
  std::string old_value;
};

}  // namespace test_support
