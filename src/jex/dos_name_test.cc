#include "jex/dos_name.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include "gtest/gtest.h"

namespace jex {
namespace {

struct name_case {
  const char* name;  // test name
  const char* host;  // the host name
  const char* dos;   // its DOS name; null when DOS could not show it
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
};
// clang-format on

class DosName : public testing::TestWithParam<name_case> {};

TEST_P(DosName, ShowsValidNamesInUpperCaseOnly) {
  const name_case& c = GetParam();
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

class DosStamp : public testing::TestWithParam<stamp_case> {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_tz = tz != nullptr ? tz : "";
    had_tz = tz != nullptr;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz) {
      setenv("TZ", saved_tz.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::string saved_tz;
  bool had_tz = false;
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

}  // namespace
}  // namespace jex
