/*
 * Saves the variable once, on construction, so however often use() changes the table, the
 * destructor restores the value from before the scope.
 */
#include "support/drive_table_scope.h"

#include <cstdlib>

#include "platform/drives.h"

namespace test_support {

drive_table_scope::drive_table_scope() {
  const char* old = std::getenv(platform::drive_table_variable);
  had_old = old != nullptr;
  old_value = had_old ? old : "";
}

drive_table_scope::~drive_table_scope() {
  use(had_old ? old_value.c_str() : nullptr);
}

void drive_table_scope::use(const char* value) const {
  if (value == nullptr) {
    unsetenv(platform::drive_table_variable);
  } else {
    setenv(platform::drive_table_variable, value, 1);
  }
  // Setting the variable alone isn't relied on; the table is read again after each change.
  platform::read_drive_table();
}

}  // namespace test_support
