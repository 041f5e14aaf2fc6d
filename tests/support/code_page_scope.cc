/*
 * Saves the variable, sets the chosen value and rereads the code page; the destructor takes the
 * same path back.
 */
#include "support/code_page_scope.h"

#include <cstdlib>

#include "platform/code_page.h"

namespace test_support {

namespace {

void use(const char* value) {
  if (value == nullptr) {
    unsetenv(platform::code_page_variable);
  } else {
    setenv(platform::code_page_variable, value, 1);
  }
  platform::read_code_page();
}

}  // namespace

code_page_scope::code_page_scope(const char* value) {
  const char* old = std::getenv(platform::code_page_variable);
  // Kept apart from the text, so an unset variable isn't restored as an empty one.
  had_old = old != nullptr;
  old_value = had_old ? old : "";
  use(value);
}

code_page_scope::~code_page_scope() {
  use(had_old ? old_value.c_str() : nullptr);
}

}  // namespace test_support
