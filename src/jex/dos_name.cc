#include "jex/dos_name.h"

#include <array>
#include <cstring>

#include "platform/code_page.h"
#include "platform/dos_names.h"

namespace jex {

namespace {

constexpr dos_stamp earliest_stamp = {0, 0 << 9 | 1 << 5 | 1};
constexpr dos_stamp latest_stamp = {23 << 11 | 59 << 5 | 29,
                                    127 << 9 | 12 << 5 | 31};

}  // namespace

bool to_dos_name(const char* host_name, char dos_name[dos_name_size]) {
  return platform::plain_dos_name(host_name, dos_name);
}

namespace {

// A local date and time as the fields of a std::tm, month 1 to 12.
struct local_fields {
  long long year;
  int month, day, hour, minute, second;
  bool operator==(const local_fields&) const = default;
};

local_fields fields_of(const std::tm& tm) {
  return {tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday,
          tm.tm_hour,          tm.tm_min,     tm.tm_sec};
}

dos_stamp stamp_of(const local_fields& f) {
  if (f.year < 1980) {
    return earliest_stamp;
  }
  if (f.year > 2107) {
    return latest_stamp;
  }
  dos_stamp stamp;
  stamp.time = static_cast<std::uint16_t>(f.hour << 11 | f.minute << 5 |
                                          (f.second > 59 ? 59 : f.second) / 2);
  stamp.date =
      static_cast<std::uint16_t>((f.year - 1980) << 9 | f.month << 5 | f.day);
  return stamp;
}

long long floor_div(long long a, long long b) {
  return a / b - (a % b < 0 ? 1 : 0);
}

// The date and time of a count of seconds since 1970 read with no zone
// and no leap seconds: days to a civil date in the proleptic Gregorian
// calendar, by eras of 400 years (146097 days).
local_fields civil_fields(long long seconds) {
  long long days = floor_div(seconds, 86400);
  long long in_day = seconds - days * 86400;
  days += 719468;  // from 1970-01-01 to 0000-03-01
  long long era = floor_div(days, 146097);
  long long day_of_era = days - era * 146097;
  long long year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 -
                           day_of_era / 146096) /
                          365;
  long long day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  long long march_month = (5 * day_of_year + 2) / 153;  // 0 is March
  int day = static_cast<int>(day_of_year - (153 * march_month + 2) / 5 + 1);
  int month =
      static_cast<int>(march_month < 10 ? march_month + 3 : march_month - 9);
  long long year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year,
          month,
          day,
          static_cast<int>(in_day / 3600),
          static_cast<int>(in_day / 60 % 60),
          static_cast<int>(in_day % 60)};
}

// What the cache knows of a day from 1970 on: the offset its first and last
// seconds read at, when they read at the same one without leap seconds.
// Since no zone changes its offset twice within a day, the offset then
// holds all day. (Between 1970 and 2110 no zone of the time zone database
// keeps an offset for less than a week.)
std::uint32_t reading_of_day(long long day) {
  std::time_t first = static_cast<std::time_t>(day * 86400);
  std::time_t last = first + 86399;
  std::tm at_first, at_last;
  if (localtime_r(&first, &at_first) == nullptr ||
      localtime_r(&last, &at_last) == nullptr) {
    return local_time_cache::mixed;
  }
  long offset = at_first.tm_gmtoff;
  if (at_last.tm_gmtoff != offset || offset <= -local_time_cache::offset_bias ||
      offset >= local_time_cache::offset_bias ||
      fields_of(at_first) != civil_fields(first + offset) ||
      fields_of(at_last) != civil_fields(last + offset)) {
    return local_time_cache::mixed;
  }
  return static_cast<std::uint32_t>(offset + local_time_cache::offset_bias);
}

}  // namespace

dos_stamp to_dos_stamp(std::time_t t) {
  std::tm tm;
  if (localtime_r(&t, &tm) == nullptr) {
    // Beyond what the C library can convert, hundreds of millions of years
    // away from 1980 in one direction or the other.
    return t < 0 ? earliest_stamp : latest_stamp;
  }
  return stamp_of(fields_of(tm));
}

// A day's reading is the same whoever finds it, so threads that find it at
// once store the same value, and a thread that sees none finds it itself.
dos_stamp to_dos_stamp(std::time_t t, local_time_cache& cache) {
  if (t < 0 || t / 86400 >= local_time_cache::day_count) {
    return to_dos_stamp(t);
  }
  long long day = t / 86400;
  std::uint32_t known = cache.days[day].load(std::memory_order_relaxed);
  if (known == local_time_cache::unknown) {
    known = reading_of_day(day);
    cache.days[day].store(known, std::memory_order_relaxed);
  }
  if (known == local_time_cache::mixed) {
    return to_dos_stamp(t);
  }
  long offset = static_cast<long>(known) - local_time_cache::offset_bias;
  return stamp_of(civil_fields(t + offset));
}

}  // namespace jex
