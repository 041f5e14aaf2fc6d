/*
 * Swaps the process-wide TZ variable on construction and restores it on destruction, so nested
 * scopes must end in reverse order.
 */
#include "support/zone_scope.h"

#include <cstdlib>
#include <ctime>

namespace test_support {

zone_scope::zone_scope(const char* zone) {
  const char* tz = std::getenv("TZ");
  had_old = tz != nullptr;
  // Copied, because setenv may invalidate the pointer getenv returned.
  old_value = had_old ? tz : "";
  setenv("TZ", zone, 1);
  tzset();
}

zone_scope::~zone_scope() {
  if (had_old) {
    setenv("TZ", old_value.c_str(), 1);
  } else {
    // An unset TZ differs from an empty one, so it is removed again.
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace test_support
