#include "jex/dos_name.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/code_page_scope.h"
#include "support/zone_scope.h"

namespace jex {
namespace {

struct name_case {
  const char* name;          // test name
  const char* host;          // the host name
  const char* dos;           // its DOS name; null when DOS could not show it
  const char* page = "437";  // the code page host names are read in
};

void PrintTo(const name_case& c, std::ostream* os) {
  *os << c.name;
}

// clang-format off
const name_case name_cases[] = {
    {"UpperCaseStays",           "README.TXT",   "README.TXT"},
    {"LowerCaseRises",           "readme.txt",   "README.TXT"},
    {"MixedCaseRises",           "ReadMe.Txt",   "README.TXT"},
    {"NoExtension",              "makefile",     "MAKEFILE"},
    {"EightAndThree",            "abcdefgh.ijk", "ABCDEFGH.IJK"},
    {"OneAndOne",                "a.b",          "A.B"},
    {"PunctuationDosAllows",     "a!#$%&'(.)-@", "A!#$%&'(.)-@"},
    {"MorePunctuation",          "^_`{}~",       "^_`{}~"},
    {"HighBytesKept",            "\xe4x\x80.\xff", "\xe4X\x80.\xff"},
    {"DigitsOnly",               "1234",         "1234"},
    {"NineCharactersTooLong",    "abcdefghi",    nullptr},
    {"FourCharacterExtension",   "a.html",       nullptr},
    {"LongName",                 "a long file name.txt", nullptr},
    {"Space",                    "a b.txt",      nullptr},
    {"TwoDots",                  "a.tar.gz",     nullptr},
    {"LeadingDot",               ".profile",     nullptr},
    {"TrailingDot",              "readme.",      nullptr},
    {"OnlyADot",                 ".",            nullptr},
    {"Empty",                    "",             nullptr},
    {"PlusForbidden",            "a+b",          nullptr},
    {"CommaForbidden",           "a,b",          nullptr},
    {"EqualsForbidden",          "a=b",          nullptr},
    {"SemicolonForbidden",       "a;b",          nullptr},
    {"BracketForbidden",         "a[1]",         nullptr},
    {"ColonForbidden",           "a:b",          nullptr},
    {"QuoteForbidden",           "a\"b",         nullptr},
    {"BackslashForbidden",       "a\\b",         nullptr},
    {"PipeForbidden",            "a|b",          nullptr},
    {"AngleForbidden",           "a<b",          nullptr},
    {"ControlCharacter",         "a\tb",         nullptr},
    {"DeviceName",               "con",          nullptr},
    {"DeviceNameWithExtension",  "nul.txt",      nullptr},
    {"PrinterPort",              "LPT1",         nullptr},
    {"DeviceNameInsideIsFine",   "console",      "CONSOLE"},
    {"DeviceNameAsExtension",    "a.con",        "A.CON"},
    {"ClockDevice",              "clock$.x",     nullptr},
    {"LowerCaseDevice",          "aux.c",        nullptr},
    {"PortBeyondTheDevices",     "com5",         "COM5"},
    {"DeviceNamePrefix",         "nu.txt",       "NU.TXT"},
    {"TwelveWithoutADot",        "abcdefghijkl", nullptr},
    {"NineBeforeADot",           "abcdefghi.t",  nullptr},
    {"ThirteenBytes",            "abcdefgh.ijkl", nullptr},
    {"DotAlone",                 "a.",           nullptr},
    // Beyond ASCII: e acute is "\xc3\xa9" in UTF-8, "\x90" upper case in
    // code pages 437 and 850; the limits count DOS bytes.
    {"Utf8InCodePageBytes",      "caf\xc3\xa9.txt", "CAF\x90.TXT"},
    {"EightAccentedCharacters",
     "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.txt",
     "\x90\x90\x90\x90\x90\x90\x90\x90.TXT"},
    {"NineAccentedCharacters",
     "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
     nullptr},
    {"ThreeAccentedInExtension", "a.\xc3\xa9\xc3\xa9\xc3\xa9", "A.\x90\x90\x90"},
    {"FourAccentedInExtension",  "a.\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", nullptr},
    {"TwelveThreeByteCharacters",
     "\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90"
     "\xe2\x95\x90\xe2\x95\x90.\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90",
     "\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd.\xcd\xcd\xcd"},
    {"CharacterThePageLacks",    "\xe2\x82\xac.txt", nullptr},
    {"CodePageBytesUpperCased",  "caf\x82.txt",  "CAF\x90.TXT"},
    {"SharpSStays",              "stra\xc3\x9f" "e", "STRA\xe1" "E"},
    {"OSlashIn850",              "\xc3\xb8l.txt", "\x9dL.TXT", "850"},
    {"OSlashLackingIn437",       "\xc3\xb8l.txt", nullptr},
};
// clang-format on

class DosName : public testing::TestWithParam<name_case> {};

TEST_P(DosName, ShowsValidNamesInUpperCaseOnly) {
  const name_case& c = GetParam();
  test_support::code_page_scope page(c.page);
  char dos[dos_name_size];
  bool shown = to_dos_name(c.host, dos);
  ASSERT_EQ(c.dos != nullptr, shown);
  if (shown) {
    EXPECT_EQ(std::string(c.dos), std::string(dos));
  }
}

INSTANTIATE_TEST_SUITE_P(Names, DosName, testing::ValuesIn(name_cases),
                         [](const auto& row) { return row.param.name; });

struct stamp_case {
  const char* name;
  std::time_t t;       // seconds since 1970, read in UTC
  std::uint16_t time;  // expected DOS time
  std::uint16_t date;  // expected DOS date
};

void PrintTo(const stamp_case& c, std::ostream* os) {
  *os << c.name;
}

constexpr std::uint16_t dos_date(int y, int m, int d) {
  return static_cast<std::uint16_t>((y - 1980) << 9 | m << 5 | d);
}
constexpr std::uint16_t dos_time(int h, int m, int s) {
  return static_cast<std::uint16_t>(h << 11 | m << 5 | s / 2);
}

// clang-format off
const stamp_case stamp_cases[] = {
    {"FirstDosSecond",       315532800,   dos_time(0, 0, 0),    dos_date(1980, 1, 1)},
    {"LastSecondOf1979",     315532799,   dos_time(0, 0, 0),    dos_date(1980, 1, 1)},
    {"Epoch",                0,           dos_time(0, 0, 0),    dos_date(1980, 1, 1)},
    {"BeforeEpoch",          -86400,      dos_time(0, 0, 0),    dos_date(1980, 1, 1)},
    {"FarPast",              -(1LL << 60), dos_time(0, 0, 0),   dos_date(1980, 1, 1)},
    {"OddSecondRoundsDown",  742053601,   dos_time(14, 0, 0),   dos_date(1993, 7, 7)},
    {"EvenSecond",           742053602,   dos_time(14, 0, 2),   dos_date(1993, 7, 7)},
    {"YearTwoThousand",      946684800,   dos_time(0, 0, 0),    dos_date(2000, 1, 1)},
    {"LeapDay",              951825599,   dos_time(11, 59, 58), dos_date(2000, 2, 29)},
    {"LastDosSecond",        4354819199,  dos_time(23, 59, 58), dos_date(2107, 12, 31)},
    {"FirstSecondOf2108",    4354819200,  dos_time(23, 59, 58), dos_date(2107, 12, 31)},
    {"FarFuture",            1LL << 60,   dos_time(23, 59, 58), dos_date(2107, 12, 31)},
};
// clang-format on

// Seconds since 1970 of 1 January of a year, 00:00 local time.
std::time_t test_local_time(int year) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mday = 1;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

class DosStamp : public testing::TestWithParam<stamp_case> {
 protected:
  test_support::zone_scope zone{"UTC0"};
};

TEST_P(DosStamp, ClampsToWhatDosCanHold) {
  const stamp_case& c = GetParam();
  dos_stamp stamp = to_dos_stamp(c.t);
  EXPECT_EQ(c.time, stamp.time);
  EXPECT_EQ(c.date, stamp.date);
}

INSTANTIATE_TEST_SUITE_P(Times, DosStamp, testing::ValuesIn(stamp_cases),
                         [](const auto& row) { return row.param.name; });

TEST(DosStampZone, ReadsLocalTime) {
  setenv("TZ", "EST5", 1);
  tzset();
  // 1 January 1980 05:00 UTC is midnight in a zone five hours west.
  dos_stamp stamp = to_dos_stamp(315532800 + 5 * 3600);
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(dos_time(0, 0, 0), stamp.time);
  EXPECT_EQ(dos_date(1980, 1, 1), stamp.date);
}

// The zones with leap seconds (right/...) come with tzdata on Debian 12
// and with tzdata-legacy after it.
bool zone_installed(const char* zone) {
  return access((std::string("/usr/share/zoneinfo/") + zone).c_str(), R_OK) ==
         0;
}

long offset_at(std::time_t t) {
  std::tm tm;
  localtime_r(&t, &tm);
  return tm.tm_gmtoff;
}

// The first second at which the zone's offset differs from the one at
// before, for a change that lies within (before, after].
std::time_t change_between(std::time_t before, std::time_t after) {
  long first = offset_at(before);
  while (after - before > 1) {
    std::time_t middle = before + (after - before) / 2;
    (offset_at(middle) == first ? before : after) = middle;
  }
  return after;
}

// Every change of the zone's offset in the years [from, to), found hour by
// hour.
std::vector<std::time_t> offset_changes(int from, int to) {
  std::vector<std::time_t> changes;
  std::time_t start = test_local_time(from);
  std::time_t end = test_local_time(to);
  for (std::time_t t = start; t < end; t += 3600) {
    if (offset_at(t) != offset_at(t + 3600)) {
      changes.push_back(change_between(t, t + 3600));
    }
  }
  return changes;
}

bool same_stamp(dos_stamp a, dos_stamp b) {
  return a.time == b.time && a.date == b.date;
}

// Times around every change of offset of a zone in three spans of years
// (the first DOS years, today's, the last DOS years), each second of two
// hours on either side, read through one cache in rising order, then
// falling, then shuffled: every reading must be localtime_r's. One zone
// counts leap seconds, which the cache must leave to localtime_r.
class CachedStamp : public testing::TestWithParam<const char*> {};

TEST_P(CachedStamp, EqualsLocaltimeAcrossOffsetChanges) {
  if (!zone_installed(GetParam())) {
    GTEST_SKIP() << GetParam() << " is not installed";
  }
  test_support::zone_scope zone(GetParam());
  std::vector<std::time_t> times;
  std::size_t change_count = 0;
  for (auto [from, to] :
       {std::pair{1979, 1984}, std::pair{2024, 2027}, std::pair{2105, 2109}}) {
    std::vector<std::time_t> changes = offset_changes(from, to);
    change_count += changes.size();
    for (std::time_t change : changes) {
      for (std::time_t t = change - 7200; t < change + 7200; ++t) {
        times.push_back(t);
      }
    }
    // New Year at both ends of what DOS holds, where the clamping starts.
    for (std::time_t t : {test_local_time(1980), test_local_time(2108)}) {
      for (std::time_t u = t - 7200; u < t + 7200; u += 7) {
        times.push_back(u);
      }
    }
  }
  EXPECT_GT(change_count, 4u);
  auto cache = std::make_unique<local_time_cache>();
  std::vector<std::time_t> order = times;
  std::reverse_copy(times.begin(), times.end(), std::back_inserter(order));
  std::vector<std::time_t> shuffled = times;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(13));
  order.insert(order.end(), shuffled.begin(), shuffled.end());
  int wrong = 0;
  for (std::time_t t : order) {
    if (!same_stamp(to_dos_stamp(t), to_dos_stamp(t, *cache)) && ++wrong < 5) {
      ADD_FAILURE() << GetParam() << ": time " << t;
    }
  }
  EXPECT_EQ(0, wrong);
}

INSTANTIATE_TEST_SUITE_P(Zones, CachedStamp,
                         testing::Values("Europe/Berlin", "America/New_York",
                                         "Australia/Lord_Howe",
                                         "right/Europe/Berlin"),
                         [](const auto& row) {
                           std::string name = row.param;
                           std::replace(name.begin(), name.end(), '/', '_');
                           return name;
                         });

// The cache must do its work: a quiet day is known by its offset after one
// time in it, so later times in it are read without localtime_r; a day in
// which the offset changes is never taken as one offset, nor is one of a
// zone with leap seconds.
TEST(CachedStampDays, QuietDayKnownDayWithAChangeNever) {
  std::time_t quiet, change;
  {
    test_support::zone_scope zone("Australia/Lord_Howe");
    auto cache = std::make_unique<local_time_cache>();
    quiet = test_local_time(2025) + 6 * 3600;
    change = offset_changes(2025, 2026).front();
    to_dos_stamp(quiet, *cache);
    to_dos_stamp(change, *cache);
    EXPECT_EQ(static_cast<std::uint32_t>(local_time_cache::offset_bias + 39600),
              cache->days[quiet / 86400].load());
    EXPECT_EQ(local_time_cache::mixed, cache->days[change / 86400].load());
  }
  if (!zone_installed("right/UTC")) {
    GTEST_SKIP() << "right/UTC is not installed";
  }
  test_support::zone_scope zone("right/UTC");
  auto cache = std::make_unique<local_time_cache>();
  std::time_t t = 1'000'000'000;
  EXPECT_TRUE(same_stamp(to_dos_stamp(t), to_dos_stamp(t, *cache)));
  EXPECT_EQ(local_time_cache::mixed, cache->days[t / 86400].load());
}

}  // namespace
}  // namespace jex
