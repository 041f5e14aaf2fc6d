// Reads host names in a chosen code page for the life of a scope: sets
// JEXCODEPAGE (null: unsets it) and reads it, and puts the old value back,
// read again, when the scope ends.
#pragma once

#include <string>

namespace test_support {

class code_page_scope {
 public:
  explicit code_page_scope(const char* value);
  ~code_page_scope();
  code_page_scope(const code_page_scope&) = delete;
  code_page_scope& operator=(const code_page_scope&) = delete;

 private:
  bool had_old;
  std::string old_value;
};

}  // namespace test_support
