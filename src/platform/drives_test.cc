/*
 * Checks the drive table in two ways. The listed cases go straight to parse_drive_table, with no
 * environment involved, and compare the whole set of mapped drives or the exact problem text. The
 * WithDriveTable tests set JEXDRIVES through a scope object, then ask drive_root and open_drive,
 * which answer from the shared table.
 */
#include "platform/drives.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "support/drive_table_scope.h"
#include "support/scratch_dir.h"

namespace platform {
namespace {

struct table_case {
  const char* name;
  const char* text;  // JEXDRIVES; null when unset
  // In order of letter, as the test collects them from A to Z. For a well-formed text C: must be
  // listed even when the text does not name it.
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
  // A wrong verdict ends the test here, before problem or root is compared, and prints the
  // parser's own message.
  ASSERT_EQ(c.problem == nullptr, table.well_formed) << table.problem;
  if (c.problem != nullptr) {
    EXPECT_EQ(c.problem, table.problem);
    return;
  }
  std::vector<std::pair<char, std::string>> roots;
  for (int i = 0; i < drive_count; ++i) {
    if (!table.root[i].empty()) {
      // Index 0 is A:, so root[3] comes out as 'D'.
      roots.emplace_back(static_cast<char>('A' + i), table.root[i]);
    }
  }
  EXPECT_EQ(c.roots, roots);
}

// The case's name becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Tables, DriveTable, testing::ValuesIn(table_cases),
                         [](const auto& row) { return row.param.name; });

// Sets JEXDRIVES for one test and reads it; puts the old value back after.
class WithDriveTable : public testing::Test {
 protected:
  void use_table(const char* text) { table.use(text); }
  test_support::drive_table_scope table;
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
  // The first entry is good, but the second spoils the whole table: C: gets neither /c nor its
  // default ".".
  use_table("C=/c;D");
  EXPECT_EQ(nullptr, drive_root('C'));
  EXPECT_EQ(nullptr, drive_root('D'));
  // Cleared first, so that the ENOENT below can only come from open_drive.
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
  // The table holds "e" as given, so the drive must be opened while the scratch directory is
  // current.
  int fd = open_drive('E');
  // Goes back before fd is checked, so a failed open doesn't leave later tests in the scratch
  // directory. The descriptor stays on e, and faccessat looks from there.
  ASSERT_EQ(0, chdir(old_cwd));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(0, faccessat(fd, "MARK", F_OK, 0));
  close(fd);
}

}  // namespace
}  // namespace platform
