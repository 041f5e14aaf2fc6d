#include "platform/drives.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "support/scratch_dir.h"

namespace platform {
namespace {

struct table_case {
  const char* name;
  const char* text;  // JEXDRIVES; null when unset
  std::vector<std::pair<char, std::string>> roots;  // mapped drives, all
  const char* problem;                              // null when well formed
};

void PrintTo(const table_case& c, std::ostream* os) {
  *os << c.name;
}

const table_case table_cases[] = {
    {"UnsetMapsOnlyC", nullptr, {{'C', "."}}, nullptr},
    {"EmptyMapsOnlyC", "", {{'C', "."}}, nullptr},
    {"OneDrive",
     "D=/media/cdrom",
     {{'C', "."}, {'D', "/media/cdrom"}},
     nullptr},
    {"TableMapsC",
     "C=/srv/dos/c;D=/media/cdrom",
     {{'C', "/srv/dos/c"}, {'D', "/media/cdrom"}},
     nullptr},
    {"LettersAreCaseBlind", "c=/x;d=y", {{'C', "/x"}, {'D', "y"}}, nullptr},
    {"RelativePathKept", "E=dos/e", {{'C', "."}, {'E', "dos/e"}}, nullptr},
    {"EqualsInPath", "E=/a=b", {{'C', "."}, {'E', "/a=b"}}, nullptr},
    {"SpacesInPath", "E=/my dos", {{'C', "."}, {'E', "/my dos"}}, nullptr},
    {"EmptyEntriesIgnored", ";D=/d;;", {{'C', "."}, {'D', "/d"}}, nullptr},
    {"AAndZ", "A=/a;Z=/z", {{'A', "/a"}, {'C', "."}, {'Z', "/z"}}, nullptr},
    {"NoEquals", "D/media", {}, "`D/media' is not LETTER=HOSTPATH"},
    {"EmptyPath", "D=", {}, "`D=' is not LETTER=HOSTPATH"},
    {"TwoLetters", "DE=/x", {}, "`DE=/x' is not LETTER=HOSTPATH"},
    {"DigitDrive", "1=/x", {}, "`1=/x' is not LETTER=HOSTPATH"},
    {"ColonAfterLetter", "D:=/x", {}, "`D:=/x' is not LETTER=HOSTPATH"},
    {"SpaceBeforeEquals", "D =/x", {}, "`D =/x' is not LETTER=HOSTPATH"},
    {"LetterTwice", "D=/a;d=/b", {}, "drive D: is given twice"},
    {"BadEntryAfterGoodOne", "C=/c;junk", {}, "`junk' is not LETTER=HOSTPATH"},
};

class DriveTable : public testing::TestWithParam<table_case> {};

TEST_P(DriveTable, ParsesEntriesOrSaysWhatIsWrong) {
  const table_case& c = GetParam();
  drive_table table = parse_drive_table(c.text);
  ASSERT_EQ(c.problem == nullptr, table.well_formed) << table.problem;
  if (c.problem != nullptr) {
    EXPECT_EQ(c.problem, table.problem);
    return;
  }
  std::vector<std::pair<char, std::string>> roots;
  for (int i = 0; i < drive_count; ++i) {
    if (!table.root[i].empty()) {
      roots.emplace_back(static_cast<char>('A' + i), table.root[i]);
    }
  }
  EXPECT_EQ(c.roots, roots);
}

INSTANTIATE_TEST_SUITE_P(Tables, DriveTable, testing::ValuesIn(table_cases),
                         [](const auto& row) { return row.param.name; });

// Sets JEXDRIVES for one test and reads it; puts the old value back after.
class WithDriveTable : public testing::Test {
 protected:
  void use_table(const char* text) {
    if (text == nullptr) {
      unsetenv(drive_table_variable);
    } else {
      setenv(drive_table_variable, text, 1);
    }
    read_drive_table();
  }
  void SetUp() override {
    const char* old = std::getenv(drive_table_variable);
    had_old = old != nullptr;
    old_value = had_old ? old : "";
  }
  void TearDown() override { use_table(had_old ? old_value.c_str() : nullptr); }
  bool had_old = false;
  std::string old_value;
};

TEST_F(WithDriveTable, DriveRootFollowsTheEnvironment) {
  use_table("d=/media/cdrom");
  ASSERT_NE(nullptr, drive_root('D'));
  EXPECT_EQ(std::string("/media/cdrom"), drive_root('d'));
  EXPECT_EQ(std::string("."), drive_root('C'));
  EXPECT_EQ(nullptr, drive_root('E'));
  EXPECT_EQ(nullptr, drive_root('1'));
}

TEST_F(WithDriveTable, MalformedTableMapsNothing) {
  use_table("C=/c;D");
  EXPECT_EQ(nullptr, drive_root('C'));
  EXPECT_EQ(nullptr, drive_root('D'));
  errno = 0;
  EXPECT_EQ(-1, open_drive('C'));
  EXPECT_EQ(ENOENT, errno);
}

TEST_F(WithDriveTable, RelativeRootIsTheCurrentDirectorysChild) {
  test_support::scratch_dir dir;
  dir.make_dir("e");
  dir.write_file("e/MARK", "");
  char old_cwd[4096];
  ASSERT_NE(nullptr, getcwd(old_cwd, sizeof old_cwd));
  ASSERT_EQ(0, chdir(dir.path().c_str()));
  use_table("E=e");
  int fd = open_drive('E');
  ASSERT_EQ(0, chdir(old_cwd));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(0, faccessat(fd, "MARK", F_OK, 0));
  close(fd);
}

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
    {"TwoCaseVariantsAmbiguous",
     {"readme.txt", "Readme.txt"},
     "README.TXT",
     nullptr},
    {"Missing", {"other"}, "README.TXT", nullptr},
    {"HighBytesAreNotFolded", {"\xe4.txt"}, "\xc4.TXT", nullptr},
    {"DotNeverLookedUp", {"x"}, ".", nullptr},
    {"DotDotNeverLookedUp", {"x"}, "..", nullptr},
    {"EmptyNeverLookedUp", {"x"}, "", nullptr},
    {"SlashNeverLookedUp", {"x"}, "x/../x", nullptr},
};

class FindDosEntry : public testing::TestWithParam<lookup_case> {};

TEST_P(FindDosEntry, ExactNameFirstThenTheOneCaseVariant) {
  const lookup_case& c = GetParam();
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

TEST(EqualIgnoringCase, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(equal_ignoring_case("Readme.Txt", "README.TXT"));
  EXPECT_FALSE(equal_ignoring_case("README", "README.TXT"));
  EXPECT_FALSE(equal_ignoring_case("README.TXT", "README"));
  EXPECT_FALSE(equal_ignoring_case("\xe4", "\xc4"));
  EXPECT_TRUE(equal_ignoring_case("", ""));
}

}  // namespace
}  // namespace platform
