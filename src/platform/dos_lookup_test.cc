#include "platform/dos_lookup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "support/code_page_scope.h"
#include "support/scratch_dir.h"

namespace platform {
namespace {

// Lookups of a DOS name in one directory.
struct lookup_case {
  const char* name;
  std::vector<std::string> entries;  // files in the directory
  const char* dos_name;              // what is looked up
  const char* found;                 // host name found; null for none
};

void PrintTo(const lookup_case& c, std::ostream* os) {
  *os << c.name;
}

const lookup_case lookup_cases[] = {
    {"ExactName", {"README.TXT"}, "README.TXT", "README.TXT"},
    {"LowerCaseHostName", {"readme.txt"}, "README.TXT", "readme.txt"},
    {"MixedCaseHostName", {"ReadMe.txt"}, "README.TXT", "ReadMe.txt"},
    {"ExactWinsOverOthers",
     {"readme.txt", "README.TXT"},
     "README.TXT",
     "README.TXT"},
    // Of two names of one DOS name, the first as bytes keeps it; the
    // other is found by its alias.
    {"TwoCaseVariantsFirstAsBytes",
     {"readme.txt", "Readme.txt"},
     "README.TXT",
     "Readme.txt"},
    {"TheOtherByItsAlias",
     {"readme.txt", "Readme.txt"},
     "README~1.TXT",
     "readme.txt"},
    {"LongNameByItsAlias",
     {"Long Filename Document.txt", "LONGFI~1.TXT.bak"},
     "LONGFI~1.TXT",
     "Long Filename Document.txt"},
    {"AliasCaseBlind",
     {"Long Filename Document.txt"},
     "longfi~1.txt",
     "Long Filename Document.txt"},
    {"AliasThatMeetsARealNameSkipsIt",
     {"Long Filename Document.txt", "LONGFI~1.TXT"},
     "LONGFI~2.TXT",
     "Long Filename Document.txt"},
    {"Missing", {"other"}, "README.TXT", nullptr},
    // Names beyond ASCII, in code page 437: é is "\xc3\xa9" in UTF-8,
    // "\x82" in the page, and É "\x90".
    {"Utf8LowerCaseFound",
     {"caf\xc3\xa9.txt"},
     "CAF\x90.TXT",
     "caf\xc3\xa9.txt"},
    {"Utf8UpperCaseFound",
     {"CAF\xc3\x89.TXT"},
     "CAF\x90.TXT",
     "CAF\xc3\x89.TXT"},
    {"CodePageBytesFound", {"caf\x82.txt"}, "CAF\x90.TXT", "caf\x82.txt"},
    {"CodePageUpperCaseFound", {"CAF\x90.TXT"}, "CAF\x90.TXT", "CAF\x90.TXT"},
    {"LowerCaseDosNameFolded",
     {"CAF\xc3\x89.TXT"},
     "caf\x82.txt",
     "CAF\xc3\x89.TXT"},
    {"RawSigmaFoundByItsUpperCase", {"\xe5.txt"}, "\xe4.TXT", "\xe5.txt"},
    {"Utf8SpellingWinsOverCodePageBytes",
     {"CAF\x90.TXT", "CAF\xc3\x89.TXT"},
     "CAF\x90.TXT",
     "CAF\xc3\x89.TXT"},
    {"Utf8AndCodePageVariantsFirstAsBytes",
     {"caf\xc3\xa9.txt", "caf\x82.TXT"},
     "CAF\x90.TXT",
     "caf\x82.TXT"},
    {"OtherLetterNotFound", {"caf\xc3\xa8.txt"}, "CAF\x90.TXT", nullptr},
    {"NameWithoutDosBytesNeverFound",
     {"\xe2\x82\xac.txt"},
     "\xee.TXT",
     nullptr},
    {"DotNeverLookedUp", {"x"}, ".", nullptr},
    {"DotDotNeverLookedUp", {"x"}, "..", nullptr},
    {"EmptyNeverLookedUp", {"x"}, "", nullptr},
    {"SlashNeverLookedUp", {"x"}, "x/../x", nullptr},
};

class FindDosEntry : public testing::TestWithParam<lookup_case> {};

TEST_P(FindDosEntry, ExactNameFirstThenTheOneCaseVariant) {
  const lookup_case& c = GetParam();
  test_support::code_page_scope page("437");
  test_support::scratch_dir dir;
  for (const std::string& e : c.entries) {
    dir.write_file(e, e);
  }
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::string host_name;
  bool found = find_dos_entry(fd, c.dos_name, host_name);
  ASSERT_EQ(c.found != nullptr, found);
  if (found) {
    EXPECT_EQ(c.found, host_name);
    int file = open_dos_entry(fd, c.dos_name, O_RDONLY);
    EXPECT_GE(file, 0);
    close(file);
  } else {
    EXPECT_EQ(-1, open_dos_entry(fd, c.dos_name, O_RDONLY));
  }
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Lookups, FindDosEntry, testing::ValuesIn(lookup_cases),
                         [](const auto& row) { return row.param.name; });

TEST(OpenDosEntry, NeverFollowsASymbolicLink) {
  test_support::scratch_dir dir;
  dir.write_file("target", "x");
  ASSERT_EQ(0, symlink("target", dir.path_of("LINK").c_str()));
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(-1, open_dos_entry(fd, "LINK", O_RDONLY));
  EXPECT_EQ(ELOOP, errno);
  close(fd);
}

TEST(AsciiUpper, FoldsAsciiLettersOfAWholeText) {
  EXPECT_EQ("README.TXT", ascii_upper(std::string_view("ReadMe.txt")));
  EXPECT_EQ("\xe4X[A-Z]", ascii_upper(std::string_view("\xe4x[a-Z]")));
  EXPECT_EQ("", ascii_upper(std::string_view("")));
}

TEST(FindDosEntry, NothingIsFoundInACodePageThatCantBeUsed) {
  test_support::code_page_scope page("1252");
  test_support::scratch_dir dir;
  dir.write_file("README.TXT", "");
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::string host_name;
  EXPECT_FALSE(find_dos_entry(fd, "README.TXT", host_name));
  close(fd);
}

}  // namespace
}  // namespace platform
