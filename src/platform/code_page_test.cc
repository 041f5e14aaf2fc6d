/*
 * Checks the conversions between host names and DOS bytes, mostly through tables whose rows each
 * run as a test of their own. A test of the conversions first makes a code_page_scope for the page
 * it wants and holds it to its end, because the conversions take no page argument and read the one
 * in use. The tests of make_code_page need no scope, since the page comes back as a value. Chosen
 * names cover the rules for UTF-8, raw bytes and missing characters, while one loop walks both
 * pages byte by byte and ties their tables to the functions that read them.
 */
#include "platform/code_page.h"

#include <string>

#include "gtest/gtest.h"
#include "support/code_page_scope.h"

namespace platform {
namespace {

using test_support::code_page_scope;

// A host name and its DOS bytes in one code page.
struct convert_case {
  const char* name;  // test name
  const char* page;  // JEXCODEPAGE
  const char* host;  // the host name
  // A null here means that both converters must refuse the name, which differs from "", a name of
  // no bytes.
  const char* dos;   // its DOS bytes; null when a character has none
};

// GoogleTest finds this overload through the namespace of the type and prints the row's name with
// a failure. Without it the row would be printed as the raw bytes of its pointers.
void PrintTo(const convert_case& c, std::ostream* os) {
  *os << c.name;
}

// Host names in UTF-8, in raw code-page bytes and in mixed case. Bytes are
// spelled out: "\xc3\xa9" is e acute in UTF-8, "\x82" the same letter in
// code page 437 or 850.
// clang-format off
const convert_case convert_cases[] = {
    {"AsciiUpperCased437",          "437", "readme.txt",             "README.TXT"},
    {"LowerEAcuteUtf8In437",        "437", "caf\xc3\xa9.txt",        "CAF\x90.TXT"},
    {"UpperEAcuteUtf8In437",        "437", "CAF\xc3\x89.TXT",        "CAF\x90.TXT"},
    {"MixedCaseUtf8In437",          "437", "CaF\xc3\xa9.TxT",        "CAF\x90.TXT"},
    {"LowerUUmlautIn437",           "437", "m\xc3\xbcller",          "M\x9aLLER"},
    {"UpperAUmlautIn437",           "437", "\xc3\x84rger",           "\x8eRGER"},
    {"LowerAUmlautRisesIn437",      "437", "\xc3\xa4rger",           "\x8eRGER"},
    {"SharpSHasNoUpperCase437",     "437", "stra\xc3\x9f" "e",       "STRA\xe1" "E"},
    {"EuroLackingIn437",            "437", "\xe2\x82\xac.txt",       nullptr},
    {"ThreeByteCharacterIn437",     "437", "\xe2\x95\x90.txt",       "\xcd.TXT"},
    {"ThreeByteCharacterLacking",   "437", "\xe4\xb8\xad.txt",       nullptr},
    {"FourByteCharacterLacking",    "437", "\xf0\x9f\x98\x80",       nullptr},
    {"UpperCaseOutsideThePageKept", "437", "\xc3\xbf",               "\x98"},
    {"UpperCaseInThePageTaken",     "437", "\xce\xb3",               "\xe2"},
    {"AGraveStaysIn437",            "437", "\xc3\xa0",               "\x85"},
    {"DotlessIRisesToAscii",        "437", "\xc4\xb1",               "I"},
    {"RawLowerEAcute437",           "437", "caf\x82.txt",            "CAF\x90.TXT"},
    {"RawUpperEAcute437",           "437", "CAF\x90.TXT",            "CAF\x90.TXT"},
    {"RawLowerUUmlaut437",          "437", "m\x81ller",              "M\x9aLLER"},
    {"RawSigmaRises437",            "437", "\xe5",                   "\xe4"},
    {"InvalidSequenceIsRawBytes",   "437", "\xc3(",                  "\xc3("},
    {"CutShortSequenceIsRawBytes",  "437", "abc\xc3",                "ABC\xc3"},
    {"OverlongFormIsRawBytes",      "437", "\xc0\xaf",               "\xc0\xaf"},
    {"SurrogateIsRawBytes",         "437", "\xed\xa0\x80",           "\xe8\xa0\x80"},
    {"LackingThenInvalidIsRawBytes","437", "\xe2\x82\xac\xff",       "\xe2\x90\xac\xff"},
    {"LowerEAcuteUtf8In850",        "850", "caf\xc3\xa9.txt",        "CAF\x90.TXT"},
    {"UpperEAcuteUtf8In850",        "850", "CAF\xc3\x89.TXT",        "CAF\x90.TXT"},
    {"LowerUUmlautIn850",           "850", "m\xc3\xbcller",          "M\x9aLLER"},
    {"UpperAUmlautIn850",           "850", "\xc3\x84rger",           "\x8eRGER"},
    {"SharpSHasNoUpperCase850",     "850", "stra\xc3\x9f" "e",       "STRA\xe1" "E"},
    {"EuroLackingIn850",            "850", "\xe2\x82\xac.txt",       nullptr},
    {"ThreeByteCharacterIn850",     "850", "\xe2\x95\x90.txt",       "\xcd.TXT"},
    {"GreekLackingIn850",           "850", "\xce\xb3",               nullptr},
    {"AGraveRisesIn850",            "850", "\xc3\xa0",               "\xb7"},
    {"OSlashRisesIn850",            "850", "\xc3\xb8l",              "\x9dL"},
    {"DotlessIIn850RisesToAscii",   "850", "\xc4\xb1",               "I"},
    {"RawDotlessIIn850",            "850", "\xd5",                   "I"},
    {"RawLowerEAcute850",           "850", "caf\x82.txt",            "CAF\x90.TXT"},
    {"RawOSlash850",                "850", "\x9bl",                  "\x9dL"},
    {"InvalidSequenceIn850",        "850", "\xc6(",                  "\xc7("},
};
// clang-format on

class ToDosBytes : public testing::TestWithParam<convert_case> {};

// Each row goes through both converters, so the one with a fixed buffer and the one with a string
// can't drift apart. Validity is a matter of the whole name: the euro sign alone fails in 437, but
// in "\xe2\x82\xac\xff" the last byte makes the name invalid UTF-8, so all four are raw bytes and
// only \x82 changes, to \x90.
TEST_P(ToDosBytes, ConvertsCharacterByCharacterOrTakesRawBytes) {
  const convert_case& c = GetParam();
  code_page_scope page(c.page);
  // Far longer than the longest row, so that -1 below can only mean a missing character and not a
  // want of room.
  char dos[64];
  int n = to_dos_bytes(c.host, dos, sizeof dos);
  // Must stop the test on a mismatch: with n at -1, the std::string(dos, n) below would be asked
  // for a huge length.
  ASSERT_EQ(c.dos != nullptr, n >= 0);
  if (c.dos != nullptr) {
    EXPECT_EQ(std::string(c.dos), std::string(dos, n));
    // The terminator is written but not counted in n.
    EXPECT_EQ('\0', dos[n]);
    std::string text;
    ASSERT_TRUE(to_dos_text(c.host, text));
    EXPECT_EQ(std::string(c.dos), text);
  } else {
    std::string text;
    EXPECT_FALSE(to_dos_text(c.host, text));
  }
}

// The lambda makes the row's name part of the test's name, so names must be unique within a table
// and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Names, ToDosBytes, testing::ValuesIn(convert_cases),
                         [](const auto& row) { return row.param.name; });

// Four bytes hold three DOS bytes and the terminator, so "abc" just fits and "abcd" doesn't.
TEST(ToDosBytes, FailsWhenTheBytesAndTerminatorDontFit) {
  code_page_scope page("437");
  char dos[4];
  EXPECT_EQ(3, to_dos_bytes("abc", dos, sizeof dos));
  EXPECT_EQ(-1, to_dos_bytes("abcd", dos, sizeof dos));
  // Room is measured in DOS bytes: these six host bytes become three.
  EXPECT_EQ(3, to_dos_bytes("\xc3\xa9\xc3\xa9\xc3\xa9", dos, sizeof dos));
  EXPECT_EQ(-1,
            to_dos_bytes("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", dos, sizeof dos));
  EXPECT_EQ(-1, to_dos_bytes("ab\x82\x82", dos, sizeof dos));  // raw bytes
}

// DOS bytes and their UTF-8 spelling.
struct spell_case {
  const char* name;
  const char* page;
  const char* dos;
  const char* host;
};

void PrintTo(const spell_case& c, std::ostream* os) {
  *os << c.name;
}

// clang-format off
const spell_case spell_cases[] = {
    {"Ascii",             "437", "README.TXT",  "README.TXT"},
    {"EAcute437",         "437", "CAF\x90.TXT", "CAF\xc3\x89.TXT"},
    {"EAcute850",         "850", "CAF\x90.TXT", "CAF\xc3\x89.TXT"},
    {"YenIn437",          "437", "\x9d",        "\xc2\xa5"},
    {"OSlashIn850",       "850", "\x9d",        "\xc3\x98"},
    {"BoxDrawingIs3Bytes","437", "\xcd",        "\xe2\x95\x90"},
    {"Empty",             "437", "",            ""},
};
// clang-format on

class ToHostText : public testing::TestWithParam<spell_case> {};

// The same byte is spelled by the page in use: \x9d is \xc2\xa5 in 437 and \xc3\x98 in 850. What
// to_host_text writes must also be what is_host_spelling accepts.
TEST_P(ToHostText, SpellsDosBytesInUtf8) {
  const spell_case& c = GetParam();
  code_page_scope page(c.page);
  EXPECT_EQ(std::string(c.host), to_host_text(c.dos));
  EXPECT_TRUE(is_host_spelling(c.host, c.dos));
}

INSTANTIATE_TEST_SUITE_P(Names, ToHostText, testing::ValuesIn(spell_cases),
                         [](const auto& row) { return row.param.name; });

TEST(IsHostSpelling, OnlyTheUtf8SpellingItself) {
  code_page_scope page("437");
  EXPECT_TRUE(is_host_spelling("CAF\xc3\x89.TXT", "CAF\x90.TXT"));
  // Has the same DOS bytes as the name, yet isn't its spelling: no case is folded here, unlike in
  // has_dos_name.
  EXPECT_FALSE(is_host_spelling("caf\xc3\xa9.txt", "CAF\x90.TXT"));
  EXPECT_FALSE(is_host_spelling("CAF\x90.TXT", "CAF\x90.TXT"));  // raw bytes
  // One byte short, then one byte long: a match of the common part isn't enough.
  EXPECT_FALSE(is_host_spelling("CAF\xc3\x89.TX", "CAF\x90.TXT"));
  EXPECT_FALSE(is_host_spelling("CAF\xc3\x89.TXTX", "CAF\x90.TXT"));
  // \x90 is spelled \xc3\x89, and the host name ends after the first of the two.
  EXPECT_FALSE(is_host_spelling("CAF\xc3", "CAF\x90"));
}

TEST(HasDosName, ComparesDosViews) {
  code_page_scope page("437");
  EXPECT_TRUE(has_dos_name("caf\xc3\xa9.txt", "CAF\x90.TXT"));
  EXPECT_TRUE(has_dos_name("CAF\xc3\x89.TXT", "CAF\x90.TXT"));
  EXPECT_TRUE(has_dos_name("caf\x82.txt", "CAF\x90.TXT"));
  // dos_name is folded as well, so its \x82 becomes \x90 before the comparison.
  EXPECT_TRUE(has_dos_name("caf\xc3\xa9.txt", "caf\x82.txt"));  // folded too
  EXPECT_FALSE(has_dos_name("cafe.txt", "CAF\x90.TXT"));
  EXPECT_FALSE(has_dos_name("caf\xc3\xa9.txt", "CAF\x90.TX"));
  EXPECT_FALSE(has_dos_name("caf\xc3\xa9.tx", "CAF\x90.TXT"));
  EXPECT_FALSE(has_dos_name("\xe2\x82\xac", "\xee"));  // no DOS name at all
  // No bytes is a successful conversion of length 0, not a failure.
  EXPECT_TRUE(has_dos_name("", ""));
}

// The tables of both pages, whole.
class EveryByte : public testing::TestWithParam<const char*> {};

TEST_P(EveryByte, HasACharacterAndAnUpperCaseThatStays) {
  code_page_scope page(GetParam());
  const code_page& cp = current_code_page();
  ASSERT_NE(0, cp.number) << cp.problem;
  // Starts at 1 because character 0 stands for none in the table, so byte 0 could not pass the
  // check for a character.
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(b);
    char32_t c = cp.unicode[b];
    ASSERT_NE(0u, c);
    if (b < 0x80) {
      EXPECT_EQ(static_cast<char32_t>(b), c);
      EXPECT_EQ(b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b, cp.upper[b]);
    }
    unsigned char u = cp.upper[b];
    EXPECT_EQ(u, cp.upper[u]);       // upper case twice changes nothing
    // byte_of holds the upper-cased byte, not b itself: in 437, \x82 is U+00E9, whose entry is
    // \x90. The vector may end before a character, and at() then throws instead of reading past
    // it.
    EXPECT_EQ(u, cp.byte_of.at(c));  // the byte of its character
    // Cast back because char may be signed: \x90 would compare as -112 against 144.
    EXPECT_EQ(u, static_cast<unsigned char>(dos_upper(static_cast<char>(b))));
    // Its UTF-8 spelling converts back to its upper case.
    std::string dos;
    std::string spelled = to_host_text(std::string(1, static_cast<char>(b)));
    ASSERT_TRUE(to_dos_text(spelled, dos));
    EXPECT_EQ(std::string(1, static_cast<char>(u)), dos);
  }
  // Zero ends a name, so folding must leave it as it is.
  EXPECT_EQ(0, cp.upper[0]);
}

INSTANTIATE_TEST_SUITE_P(Pages, EveryByte, testing::Values("437", "850"));

// Values of JEXCODEPAGE.
struct page_case {
  const char* name;
  const char* text;  // null when unset
  int number;        // 0 when it can't be used
  // Compared whole, so a new wording of the message needs a change in the rows too.
  const char* problem;
};

void PrintTo(const page_case& c, std::ostream* os) {
  *os << c.name;
}

// The value must match exactly: neither a leading space nor trailing text is skipped, and the
// message quotes the value as given.
const page_case page_cases[] = {
    {"UnsetIs437", nullptr, 437, ""},
    {"EmptyIs437", "", 437, ""},
    {"Named437", "437", 437, ""},
    {"Named850", "850", 850, ""},
    {"OtherPage", "1252", 0, "`1252' is not 437 or 850"},
    {"LibraryName", "IBM850", 0, "`IBM850' is not 437 or 850"},
    {"SpaceBefore", " 850", 0, "` 850' is not 437 or 850"},
    {"TrailingJunk", "850x", 0, "`850x' is not 437 or 850"},
};

class MakeCodePage : public testing::TestWithParam<page_case> {};

TEST_P(MakeCodePage, NamesAPageOrSaysWhatIsWrong) {
  const page_case& c = GetParam();
  code_page page = make_code_page(c.text);
  EXPECT_EQ(c.number, page.number);
  EXPECT_EQ(std::string(c.problem), page.problem);
}

INSTANTIATE_TEST_SUITE_P(Values, MakeCodePage, testing::ValuesIn(page_cases),
                         [](const auto& row) { return row.param.name; });

// Even pure ASCII, the same in both pages, is refused when the page has number 0. A name then
// doesn't match itself either, since has_dos_name has no DOS bytes to compare.
TEST(UnusablePage, ConvertsNoName) {
  code_page_scope page("1252");
  char dos[16];
  EXPECT_EQ(0, current_code_page().number);
  EXPECT_EQ(-1, to_dos_bytes("README.TXT", dos, sizeof dos));
  EXPECT_FALSE(has_dos_name("README.TXT", "README.TXT"));
}

}  // namespace
}  // namespace platform
