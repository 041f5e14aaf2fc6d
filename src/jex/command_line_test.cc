/*
 * Tests how the command line is split into words and how each word is parsed, including the words
 * that must end the run. Most of the parsing tests are table driven: each row of param_cases or
 * error_cases becomes a test of its own, named after the row. Those tables hold bytes of code page
 * 437, so their tests set that page before they parse. Words go straight to parse_command_line
 * there, without passing through split_arguments, so a row may hold a space.
 */
#include "jex/command_line.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/code_page_scope.h"

namespace jex {
namespace {

// Builds an argv as main would get it, with a program name in front for split_arguments to skip.
// args is taken by value so that its strings are writable and outlive the pointers to them. No
// null pointer ends the array, since split_arguments goes by argc alone.
std::vector<std::string> split(std::vector<std::string> args) {
  std::vector<char*> argv;
  std::string program = "jex";
  argv.push_back(program.data());
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  return split_arguments(static_cast<int>(argv.size()), argv.data());
}

TEST(SplitArguments, SplitsEveryArgumentAtSpaces) {
  EXPECT_EQ((std::vector<std::string>{"-upp", "C:", "*.EXE", "!A*"}),
            split({"-upp", "C: *.EXE", "!A*"}));
}

// Covers spaces at the front, at the end and in a row, as well as arguments that are empty
// altogether.
TEST(SplitArguments, DropsEmptyPieces) {
  EXPECT_EQ((std::vector<std::string>{"C:", "*.EXE"}),
            split({"", "  C:   *.EXE  ", ""}));
}

TEST(SplitArguments, NothingGivesNoWords) {
  // Here argc is 1, so the loop over the arguments never runs; in the next line it runs once and
  // finds no word.
  EXPECT_TRUE(split({}).empty());
  EXPECT_TRUE(split({""}).empty());
}

// How one parameter is taken apart: drives, directories, last component.
struct param_case {
  // Becomes part of the test's name, so it has to be unique in the table and made of letters,
  // digits or underscores.
  const char* name;
  const char* word;
  // Chooses the list in which the parameter is expected: disks when true, specs when false.
  bool is_disk;
  const char* drives;
  std::vector<std::string> dirs;
  const char* last;
  bool last_is_pattern;
  // Has a default so that only the rows for exclusions need to give it.
  bool last_excludes = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// param_case. Without it a failing row would be shown as raw bytes.
void PrintTo(const param_case& c, std::ostream* os) {
  *os << c.name;
}

// clang-format off
const param_case param_cases[] = {
    {"DriveAlone",            "C:",                 true,  "C",  {},         "",           false},
    {"DriveRoot",             "C:\\",               true,  "C",  {},         "",           false},
    {"TwoDrives",             "cd:",                true,  "CD", {},         "",           false},
    {"DriveAndName",          "C:\\GAMES",          true,  "C",  {},         "GAMES",      false},
    {"DriveAndDirectory",     "C:\\games\\",        true,  "C",  {"GAMES"},  "",           false},
    {"DrivePattern",          "C:*.EXE",            true,  "C",  {},         "*.EXE",      true},
    {"DriveDirectoryPattern", "C:\\GAMES\\*.exe",   true,  "C",  {"GAMES"},  "*.EXE",      true},
    {"DriveDeepName",         "D:\\A\\B\\DOOM.EXE", true,  "D",  {"A", "B"}, "DOOM.EXE",   false},
    // '!' excludes only at the start of a word; after a drive or a '\'
    // it is a character of the name.
    {"DriveBangIsOfTheName",  "C:!*.BAK",           true,  "C",  {},         "!*.BAK",     true},
    {"BangAfterBackslash",    "C:\\SUB\\!H",        true,  "C",  {"SUB"},    "!H",         false},
    {"SpecRootBang",          "\\!H",               false, "",   {},         "!H",         false},
    {"SpecBangInDirectory",   "sub\\!*.txt",        false, "",   {"SUB"},    "!*.TXT",     true},
    {"BangBeginsDirectory",   "!SUB\\*.TXT",        false, "",   {"!SUB"},   "*.TXT",      true},
    {"ExclusionOfABangName",  "!!h",                false, "",   {},         "!H",         true,  true},
    {"PlainExclusion",        "!readme.txt",        false, "",   {},         "README.TXT", true,  true},
    {"ForwardSlashSeparates", "C:/GAMES/*.EXE",     true,  "C",  {"GAMES"},  "*.EXE",      true},
    {"SpecPattern",           "*.EXE",              false, "",   {},         "*.EXE",      true},
    {"SpecRootPattern",       "\\*.EXE",            false, "",   {},         "*.EXE",      true},
    {"SpecDirectoryPattern",  "\\GAMES\\*.EXE",     false, "",   {"GAMES"},  "*.EXE",      true},
    {"SpecRelativeDirectory", "games\\*.exe",       false, "",   {"GAMES"},  "*.EXE",      true},
    {"SpecPlainName",         "readme.txt",         false, "",   {},         "README.TXT", false},
    {"SpecSet",               "[A-C]*",             false, "",   {},         "[A-C]*",     true},
    {"SpecQuestion",          "A?",                 false, "",   {},         "A?",         true},
    {"SpecExclusion",         "!*.BAK",             false, "",   {},         "*.BAK",      true,  true},
    // Typed in a UTF-8 terminal, read in code page 437: e acute is
    // "\xc3\xa9", its upper case in the page "\x90".
    {"Utf8PatternInCodePageBytes",   "C:caf\xc3\xa9*.txt",  true,  "C", {},          "CAF\x90*.TXT", true},
    {"Utf8DirectoryInCodePageBytes", "\\caf\xc3\xa9\\*.*", false, "",  {"CAF\x90"}, "*.*",          true},
    {"Utf8QuestionIsOneCharacter",   "\xc3\xa9?",           false, "",  {},          "\x90?",        true},
    {"CodePageBytesUpperCased",      "caf\x82.txt",         false, "",  {},          "CAF\x90.TXT",  false},
};
// clang-format on

class ParseParameter : public testing::TestWithParam<param_case> {};

TEST_P(ParseParameter, TakesThePathApart) {
  const param_case& c = GetParam();
  // Must come before the parse: the rows with an e acute expect "\x90", its upper case in code
  // page 437.
  test_support::code_page_scope page("437");
  command_line command = parse_command_line({c.word});
  const std::vector<path_parameter>& list =
      c.is_disk ? command.disks : command.specs;
  // Stops the test here when the list is empty, since list[0] below would then be out of range.
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(0u, (c.is_disk ? command.specs : command.disks).size());
  const path_parameter& p = list[0];
  // The text has to stay as typed, in its own case and encoding, while the other strings are
  // compared in their converted, upper-case form.
  EXPECT_EQ(c.word, p.text);
  EXPECT_EQ(c.drives, p.drives);
  EXPECT_EQ(c.dirs, p.dirs);
  EXPECT_EQ(c.last, p.last);
  EXPECT_EQ(c.last_is_pattern, p.last_is_pattern);
  EXPECT_EQ(c.last_excludes, p.last_excludes);
}

INSTANTIATE_TEST_SUITE_P(Parameters, ParseParameter,
                         testing::ValuesIn(param_cases),
                         [](const auto& row) { return row.param.name; });

TEST(ParseCommandLine, OptionsWithDashOrSlashAnyCase) {
  EXPECT_TRUE(parse_command_line({"-upp"}).listing);
  EXPECT_TRUE(parse_command_line({"/upp"}).listing);
  EXPECT_TRUE(parse_command_line({"-UPP"}).listing);
  EXPECT_FALSE(parse_command_line({"C:"}).listing);
  EXPECT_TRUE(parse_command_line({"-?"}).help);
  EXPECT_TRUE(parse_command_line({"--help"}).help);
  // Each of the two long options must set its own flag and leave the other alone.
  EXPECT_FALSE(parse_command_line({"--help"}).version);
  EXPECT_TRUE(parse_command_line({"--version"}).version);
  EXPECT_FALSE(parse_command_line({"--version"}).help);
  EXPECT_FALSE(parse_command_line({"-upp"}).version);
}

// Disks and file specifications are mixed here with an option between them, to show that each list
// keeps its own order. The exclusion is stored without its '!', so "!A*" is expected as "A*".
TEST(ParseCommandLine, KeepsParametersInOrder) {
  command_line command =
      parse_command_line({"D:", "*.EXE", "-upp", "C:\\X\\", "!A*"});
  EXPECT_TRUE(command.listing);
  ASSERT_EQ(2u, command.disks.size());
  EXPECT_EQ("D", command.disks[0].drives);
  EXPECT_EQ("C", command.disks[1].drives);
  ASSERT_EQ(2u, command.specs.size());
  EXPECT_EQ("*.EXE", command.specs[0].last);
  EXPECT_EQ("A*", command.specs[1].last);
  EXPECT_TRUE(command.specs[1].last_excludes);
}

// Parameters that end the run with status 2 and a message.
struct error_case {
  // Names the test, under the same rules as the name in param_case.
  const char* name;
  const char* word;
  const char* message;  // a regular expression for the error stream
};

void PrintTo(const error_case& c, std::ostream* os) {
  *os << c.name;
}

// The messages are searched for, not matched whole, so a row without '^' may give just a fragment.
// A backslash in the output takes four in the literal, two for C++ and two for the regular
// expression. UnclosedSetShownInUtf8 types a small e acute and expects the capital, "\xc3\x89",
// because the pattern is shown after its conversion to upper-case DOS bytes and back.
// PathOf67Bytes adds up to 2 + 6 * 9 + 9 + 2 = 67, with "*.EXE" left out of the count.
const error_case error_cases[] = {
    {"UnknownOption", "-x", "^jex: unknown option `-x'\nUsage: jex"},
    {"LoneDash", "-", "^jex: unknown option `-'\n"},
    {"OptionWithMore", "-uppx", "^jex: unknown option `-uppx'\n"},
    {"DigitDrive", "1:",
     "^jex: `1:': a disk parameter begins with drive "
     "letters and a ':'\n$"},
    {"NoDrive", ":\\GAMES", "^jex: `:\\\\GAMES': a disk parameter begins"},
    {"DotDot", "C:\\..\\X",
     "^jex: `C:\\\\\\.\\.\\\\X': a path may not hold "
     "an empty name, `\\.' or `\\.\\.'\n$"},
    {"LastDotDot", "C:\\GAMES\\..", "a path may not hold"},
    {"DoubledSeparator", "\\A\\\\B\\*.EXE", "a path may not hold"},
    {"LongDirectoryName", "C:\\LONG NAME\\X", "is not a DOS directory name"},
    {"WildDirectory", "C:\\G*\\X.EXE", "`G\\*' is not a DOS directory name"},
    {"UnclosedSet", "[AB", "^jex: bad pattern `\\[AB': a set has no closing"},
    {"BareExclusion", "!", "^jex: bad pattern `!': it is empty\n$"},
    {"UnclosedSetOfAnExclusion", "![AB",
     "^jex: bad pattern `!\\[AB': a set has no closing"},
    {"UnclosedSetShownInUtf8", "[\xc3\xa9",
     "^jex: bad pattern `\\[\xc3\x89': a set has no closing"},
    {"PatternCharacterThePageLacks", "C:\xe2\x82\xac*",
     "^jex: `C:\xe2\x82\xac\\*': `\xe2\x82\xac\\*' holds a character code "
     "page 437 lacks\n$"},
    {"DirectoryCharacterThePageLacks", "\\\xe2\x82\xac\\*.*",
     "`\xe2\x82\xac' is not a DOS directory name"},
    {"PathOf67Bytes",  // one byte more than the case below
     "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\ABCDEFGH"
     "\\X\\*.EXE",
     "the path is longer than DOS allows"},
};

// A fixture of its own, because the parameter type belongs to the fixture and these rows are
// error_case, not param_case.
class ParseError : public testing::TestWithParam<error_case> {};

TEST_P(ParseError, EndsWithStatusTwo) {
  const error_case& c = GetParam();
  test_support::code_page_scope page("437");
  // The parse runs in a child process, as fatal would otherwise end the test program itself. The
  // test fails if the call returns, if the status is not 2, or if the error stream lacks the
  // message.
  EXPECT_EXIT(parse_command_line({c.word}), testing::ExitedWithCode(2),
              c.message);
}

INSTANTIATE_TEST_SUITE_P(Parameters, ParseError, testing::ValuesIn(error_cases),
                         [](const auto& row) { return row.param.name; });

TEST(ParseCommandLine, DosPathOf66BytesIsAccepted) {
  // "C:", six names of 8, "\ABCDEFG" and "\X": 2 + 54 + 8 + 2 = 66 bytes.
  command_line command = parse_command_line(
      {"C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\"
       "ABCDEFG\\X\\*.EXE"});
  // Getting here at all shows that the length was accepted, since a path too long would have ended
  // the process.
  ASSERT_EQ(1u, command.disks.size());
  // The six names of 8 bytes, "ABCDEFG" and "X"; the pattern goes to last and is not among them.
  EXPECT_EQ(8u, command.disks[0].dirs.size());
}

}  // namespace
}  // namespace jex
