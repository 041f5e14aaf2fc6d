#include "jex/dos_name.h"

#include <cstring>

#include "platform/dos_lookup.h"

namespace jex {

namespace {

constexpr dos_stamp earliest_stamp = {0, 0 << 9 | 1 << 5 | 1};
constexpr dos_stamp latest_stamp = {23 << 11 | 59 << 5 | 29,
                                    127 << 9 | 12 << 5 | 31};

// The names of DOS devices; a file of such a name could not exist on DOS.
// Compared with the base name, the part before any dot.
constexpr const char* device_names[] = {
    "AUX", "CLOCK$", "COM1", "COM2", "COM3", "COM4",
    "CON", "LPT1",   "LPT2", "LPT3", "NUL",  "PRN",
};

bool is_dos_name_char(unsigned char c) {
  if (c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
      (c >= '0' && c <= '9')) {
    return true;
  }
  return c != '\0' && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

}  // namespace

bool to_dos_name(const char* host_name, char dos_name[dos_name_size]) {
  int base_length = 0;  // characters before the dot
  int ext_length = -1;  // characters after it; -1 while there is no dot
  int i = 0;
  for (; host_name[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(host_name[i]);
    if (c == '.') {
      if (ext_length >= 0 || base_length == 0) {
        return false;  // a second dot, or a leading one
      }
      ext_length = 0;
    } else if (!is_dos_name_char(c)) {
      return false;
    } else if (ext_length >= 0) {
      if (++ext_length > 3) {
        return false;
      }
    } else if (++base_length > 8) {
      return false;
    }
    dos_name[i] = platform::ascii_upper(static_cast<char>(c));
  }
  if (base_length == 0 || ext_length == 0) {
    return false;  // empty, or a dot with nothing after it
  }
  dos_name[i] = '\0';
  for (const char* device : device_names) {
    std::size_t n = std::strlen(device);
    if (static_cast<int>(n) == base_length &&
        std::memcmp(dos_name, device, n) == 0) {
      return false;
    }
  }
  return true;
}

dos_stamp to_dos_stamp(std::time_t t) {
  std::tm tm;
  if (localtime_r(&t, &tm) == nullptr) {
    // Beyond what the C library can convert, hundreds of millions of years
    // away from 1980 in one direction or the other.
    return t < 0 ? earliest_stamp : latest_stamp;
  }
  long long year = tm.tm_year + 1900LL;
  if (year < 1980) {
    return earliest_stamp;
  }
  if (year > 2107) {
    return latest_stamp;
  }
  dos_stamp stamp;
  stamp.time =
      static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 |
                                 (tm.tm_sec > 59 ? 59 : tm.tm_sec) / 2);
  stamp.date = static_cast<std::uint16_t>((year - 1980) << 9 |
                                          (tm.tm_mon + 1) << 5 | tm.tm_mday);
  return stamp;
}

}  // namespace jex
