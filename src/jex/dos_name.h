// The DOS view of host names and times.
//
// A host name is shown to DOS when its DOS bytes, in the code page of host
// names (platform/code_page.h: UTF-8 converted character by character and
// upper-cased, or code-page bytes as they are, upper-cased), are a valid 8.3
// name: 1 to 8 bytes, optionally a dot and 1 to 3 more, each a letter, a
// digit, a byte of 0x80 or above or one of the punctuation characters DOS
// allows, and not the name of a DOS device (CON, NUL, LPT1, ...; with or
// without an extension, since DOS opened the device for those too). Those
// bytes are its DOS name; every other name is one DOS could not show.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

namespace jex {

inline constexpr int dos_name_size = 13;  // 12 bytes and a terminator

// The longest host name that has a DOS name: 12 characters of 3 UTF-8 bytes
// each, and a terminator.
inline constexpr int max_host_name_size = 3 * 12 + 1;

// Writes the DOS name of host_name to dos_name and returns true, or returns
// false when DOS could not show the name.
bool to_dos_name(const char* host_name, char dos_name[dos_name_size]);

struct dos_stamp {
  std::uint16_t time;  // hours << 11 | minutes << 5 | seconds / 2
  std::uint16_t date;  // (year - 1980) << 9 | month << 5 | day
};

// The DOS form of a host time, in local time. Times before 1980 become
// 1 January 1980 00:00:00, times after 2107 become 31 December 2107
// 23:59:58, the ends of what DOS can hold; odd seconds round down (and a
// leap second counts as 59).
dos_stamp to_dos_stamp(std::time_t t);

// What a walk keeps of the local zone so that most times need no
// localtime_r (which takes a lock of the C library's, so that threads
// converting at once wait for each other): for each day of UTC from 1970
// on, the zone's offset from UTC once the day has been found to keep one
// offset throughout. Shared by the threads of one walk, for one zone: made
// afresh after TZ changes. Value-initialised it knows no day.
struct local_time_cache {
  static constexpr int day_count = 1 << 16;  // 1970 to 2149
  static constexpr std::uint32_t unknown = 0;
  static constexpr std::uint32_t mixed = 1;  // more than one offset, or a
                                             //   leap second: not cached
  static constexpr std::int32_t offset_bias = 1 << 20;
  // unknown, mixed, or offset_bias plus the day's offset in seconds east.
  std::atomic<std::uint32_t> days[day_count];
};

// The same as to_dos_stamp(t), byte for byte, through the cache.
dos_stamp to_dos_stamp(std::time_t t, local_time_cache& cache);

}  // namespace jex
