// Local times in a chosen time zone for the life of a scope: sets TZ and
// reads it (tzset), and puts the old value back, read again, when the
// scope ends.
#pragma once

#include <string>

namespace test_support {

class zone_scope {
 public:
  explicit zone_scope(const char* zone);
  ~zone_scope();
  zone_scope(const zone_scope&) = delete;
  zone_scope& operator=(const zone_scope&) = delete;

 private:
  bool had_old;
  std::string old_value;
};

}  // namespace test_support
