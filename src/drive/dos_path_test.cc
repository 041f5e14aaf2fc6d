#include "drive/dos_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/drives.h"
#include "support/code_page_scope.h"
#include "support/crc32_bitwise.h"
#include "support/disk_images.h"
#include "support/drive_table_scope.h"
#include "support/scratch_dir.h"

namespace drive {
namespace {

using platform::read_drive_table;

struct open_case {
  const char* name;
  const char* dos_path;
  const char* contents;  // what the file holds; null when it must not open
};

void PrintTo(const open_case& c, std::ostream* os) {
  *os << c.name;
}

std::string realpath_of(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  std::string resolved = real != nullptr ? real : "";
  std::free(real);
  return resolved;
}

// The tree below, with drive C: at c/ and D: at d/:
//   c/README.TXT  c/games/Doom.exe  c/dir/  c/fifo  c/link -> README.TXT
//   c/linkdir -> games  c/two.txt  c/TWO.TXT  c/Dup.txt  c/dup.TXT
//   c/café/müller.txt (in UTF-8)  c/café/MüLLER.DOC (ü in code page 437)
//   c/ÉTÉ/ÉCOLE.TXT (in UTF-8)
//   d/notes.txt   outside/secret.txt
const open_case open_cases[] = {
    {"RootFile", "C:\\README.TXT", "readme"},
    {"CaseBlindFile", "C:\\readme.txt", "readme"},
    {"CaseBlindDirectoryAndFile", "C:\\GAMES\\DOOM.EXE", "doom"},
    {"ForwardSlashes", "C:/GAMES/DOOM.EXE", "doom"},
    {"DriveLetterLowerCase", "c:\\games\\doom.exe", "doom"},
    {"DriveRelativePath", "C:README.TXT", "readme"},
    {"NoDriveMeansC", "\\README.TXT", "readme"},
    {"OtherDrive", "D:\\NOTES.TXT", "notes"},
    {"ExactSpellingWins", "C:\\TWO.TXT", "TWO"},
    {"ExactLowerSpellingWins", "C:\\two.txt", "two"},
    {"FirstOfTwoCaseVariants", "C:\\DUP.TXT", "1"},
    {"SecondOfTwoCaseVariantsByItsAlias", "C:\\DUP~1.TXT", "2"},
    {"Missing", "C:\\NONE.TXT", nullptr},
    {"MissingDirectory", "C:\\NONE\\DOOM.EXE", nullptr},
    {"FileOnOtherDrive", "D:\\README.TXT", nullptr},
    {"UnmappedDrive", "E:\\README.TXT", nullptr},
    {"NoDriveLetter", "1:\\README.TXT", nullptr},
    {"DirectoryIsNoFile", "C:\\DIR", nullptr},
    {"RootIsNoFile", "C:\\", nullptr},
    {"BareDriveIsNoFile", "C:", nullptr},
    {"TrailingSeparator", "C:\\GAMES\\", nullptr},
    {"FifoIsNoFile", "C:\\FIFO", nullptr},
    {"LinkedFileNotFollowed", "C:\\LINK", nullptr},
    {"LinkedDirectoryNotFollowed", "C:\\LINKDIR\\DOOM.EXE", nullptr},
    {"DotDotCannotLeaveTheDrive", "C:\\..\\OUTSIDE\\SECRET.TXT", nullptr},
    {"DotDotInsideNotFollowed", "C:\\GAMES\\..\\README.TXT", nullptr},
    {"DotNotFollowed", "C:\\.\\README.TXT", nullptr},
    {"DoubledSeparator", "C:\\\\README.TXT", nullptr},
    {"FileAsDirectory", "C:\\README.TXT\\X", nullptr},
    // Spelled exactly as on the host, so found in one step: the same rules.
    {"ExactSpellingAllTheWay", "C:\\games\\Doom.exe", "doom"},
    {"ExactSpellingOfALinkedFile", "C:\\link", nullptr},
    {"ExactSpellingThroughALinkedDirectory", "C:\\linkdir\\Doom.exe", nullptr},
    {"ExactSpellingOfAFifo", "C:\\fifo", nullptr},
    {"ExactSpellingOfADirectory", "C:\\dir", nullptr},
    {"ExactSpellingWithDotDotInside", "C:\\games\\..\\README.TXT", nullptr},
    {"ExactSpellingThroughAFile", "C:\\README.TXT\\X", nullptr},
    {"ExactDirectoryThenCaseBlindFile", "C:\\games\\DOOM.EXE", "doom"},
    {"CaseBlindDirectoryThenExactFile", "C:\\GAMES\\Doom.exe", "doom"},
    {"LongPathWithDotsIsRefused",
     "C:\\games\\.\\..\\games\\Doom.exe"
     "\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     nullptr},
    // In code page 437, "\x90" is E acute and "\x9a" U umlaut.
    {"Utf8DirectoryAndFile", "C:\\CAF\x90\\M\x9aLLER.TXT", "utf-8"},
    {"CodePageBytesFile", "C:\\CAF\x90\\M\x9aLLER.DOC", "raw"},
    {"LowerCaseCodePageBytes", "C:\\caf\x82\\m\x81ller.doc", "raw"},
    {"OtherLetterMissing", "C:\\CAF\x8a\\M\x9aLLER.TXT", nullptr},
    {"Utf8SpellingAllTheWay",
     "C:\\\x90T\x90\\\x90"
     "COLE.TXT",
     "exact"},
    {"Utf8SpellingThenCaseBlind",
     "C:\\\x90T\x90\\\x82"
     "cole.txt",
     "exact"},
};

class OpenDosFile : public testing::TestWithParam<open_case> {
 protected:
  void SetUp() override {
    dir.make_dir("c");
    dir.make_dir("d");
    dir.make_dir("outside");
    dir.make_dir("c/games");
    dir.make_dir("c/dir");
    dir.write_file("c/README.TXT", "readme");
    dir.write_file("c/games/Doom.exe", "doom");
    dir.write_file("c/two.txt", "two");
    dir.write_file("c/TWO.TXT", "TWO");
    dir.write_file("c/Dup.txt", "1");
    dir.write_file("c/dup.TXT", "2");
    dir.write_file("d/notes.txt", "notes");
    dir.write_file("outside/secret.txt", "secret");
    dir.make_dir("c/caf\xc3\xa9");
    dir.write_file("c/caf\xc3\xa9/m\xc3\xbcller.txt", "utf-8");
    dir.write_file("c/caf\xc3\xa9/M\x81LLER.DOC", "raw");
    dir.make_dir("c/\xc3\x89T\xc3\x89");
    dir.write_file(
        "c/\xc3\x89T\xc3\x89/\xc3\x89"
        "COLE.TXT",
        "exact");
    ASSERT_EQ(0, mkfifo(dir.path_of("c/fifo").c_str(), 0644));
    ASSERT_EQ(0, symlink("README.TXT", dir.path_of("c/link").c_str()));
    ASSERT_EQ(0, symlink("games", dir.path_of("c/linkdir").c_str()));
    table.use("C=" + dir.path_of("c") + ";D=" + dir.path_of("d"));
  }
  test_support::drive_table_scope table;
  test_support::code_page_scope page{"437"};
  test_support::scratch_dir dir;
};

TEST_P(OpenDosFile, OpensOnlyARegularFileOnItsDrive) {
  const open_case& c = GetParam();
  int fd = open_dos_file(c.dos_path).fd;
  if (c.contents == nullptr) {
    EXPECT_EQ(-1, fd);
    if (fd >= 0) {
      close(fd);
    }
    return;
  }
  ASSERT_LE(0, fd);
  EXPECT_EQ(c.contents, test_support::read_and_close(fd));
}

// The place a report gives for a file is the file that opens: found for
// the same paths, and its host path opens to the same contents.
TEST_P(OpenDosFile, LocatesTheFileItOpens) {
  const open_case& c = GetParam();
  dos_location where = locate_dos_path(c.dos_path, dos_target::file);
  ASSERT_EQ(c.contents != nullptr, where.found) << where.host_path;
  if (c.contents == nullptr) {
    return;
  }
  EXPECT_EQ(std::string(), where.inner_path);
  EXPECT_EQ(0u, where.host_path.find(realpath_of(dir.path()) + "/"));
  int fd = open(where.host_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  ASSERT_LE(0, fd) << where.host_path;
  EXPECT_EQ(c.contents, test_support::read_and_close(fd));
}

INSTANTIATE_TEST_SUITE_P(Paths, OpenDosFile, testing::ValuesIn(open_cases),
                         [](const auto& row) { return row.param.name; });

// Directories found on many threads at once, each read by one of them:
// the same places as found one by one.
TEST_F(OpenDosFile, LocatesDirectoriesOnSeveralThreadsAtOnce) {
  dir.make_dir("c/many");
  std::vector<std::string> dos_dirs;
  for (int i = 0; i < 300; ++i) {
    std::string name = "d" + std::to_string(i);
    dir.make_dir("c/many/" + name);
    dir.write_file("c/many/" + name + "/f.txt", name);
    dos_dirs.push_back("C:\\MANY\\D" + std::to_string(i));
  }
  locate_dos_directories(dos_dirs);
  for (int i = 0; i < 300; ++i) {
    std::string name = "d" + std::to_string(i);
    dos_location where =
        locate_dos_path((dos_dirs[i] + "\\F.TXT").c_str(), dos_target::file);
    EXPECT_TRUE(where.found) << name;
    EXPECT_EQ(realpath_of(dir.path_of("c/many/" + name + "/f.txt")),
              where.host_path);
    EXPECT_EQ("C:", where.disk);
  }
}

TEST_F(OpenDosFile, MalformedTableOpensNothing) {
  table.use("C");
  EXPECT_EQ(-1, open_dos_file("C:\\README.TXT").fd);
}

TEST_F(OpenDosFile, DriveCIsTheCurrentDirectoryByDefault) {
  table.use(nullptr);
  char old_cwd[4096];
  ASSERT_NE(nullptr, getcwd(old_cwd, sizeof old_cwd));
  ASSERT_EQ(0, chdir(dir.path_of("d").c_str()));
  int fd = open_dos_file("C:\\NOTES.TXT").fd;
  ASSERT_EQ(0, chdir(old_cwd));
  ASSERT_LE(0, fd);
  EXPECT_EQ("notes", test_support::read_and_close(fd));
}

TEST_F(OpenDosFile, DriveStaysTheDirectoryOfItsFirstUse) {
  // A relative root is resolved when the drive is first used, and again
  // only after the table is read again.
  table.use("C=.");
  char old_cwd[4096];
  ASSERT_NE(nullptr, getcwd(old_cwd, sizeof old_cwd));
  ASSERT_EQ(0, chdir(dir.path_of("d").c_str()));
  int first = open_dos_file("C:\\NOTES.TXT").fd;
  ASSERT_EQ(0, chdir(dir.path_of("c").c_str()));
  int second = open_dos_file("C:\\NOTES.TXT").fd;
  read_drive_table();
  int third = open_dos_file("C:\\README.TXT").fd;
  ASSERT_EQ(0, chdir(old_cwd));
  ASSERT_LE(0, first);
  EXPECT_EQ("notes", test_support::read_and_close(first));
  ASSERT_LE(0, second);
  EXPECT_EQ("notes", test_support::read_and_close(second));
  ASSERT_LE(0, third);
  EXPECT_EQ("readme", test_support::read_and_close(third));
}

}  // namespace
}  // namespace drive

namespace drive {
namespace {

// A member of an archive opened once is found again through the archive's
// tree, kept by its file's identity, with nothing opened: its CRC-32 as the
// archive keeps it, and its bytes, when they are read, from the archive
// opened then. A link to the archive is never followed, though the tree it
// leads to is kept, and an archive changed since is read again.
TEST_F(OpenDosFile, AMemberOfAnArchiveOpenedBeforeIsFoundInItsKeptTree) {
  dir.make_dir("zip");
  dir.make_dir("zip/DOCS");
  dir.write_file("zip/DOCS/ALPHA.TXT", "alpha, stored");
  test_support::run_tool(
      "sh", {"-c", "cd '" + dir.path_of("zip") + "' && zip -q -X -0 '" +
                       dir.path_of("c/ARCH.ZIP") + "' DOCS/ALPHA.TXT"});
  ASSERT_EQ(0, symlink("ARCH.ZIP", dir.path_of("c/LINKED.ZIP").c_str()));
  const char* path = "C:\\ARCH.ZIP\\DOCS\\ALPHA.TXT";
  const std::uint32_t crc = test_support::crc32_bitwise("alpha, stored");

  dos_file first = open_dos_file(path);
  ASSERT_TRUE(is_open(first));
  EXPECT_TRUE(first.has_crc);
  EXPECT_EQ(crc, first.crc);
  EXPECT_NE(nullptr, first.vol);  // opened through the archive
  close_dos_file(first);

  dos_file again = open_dos_file("c:\\arch.zip\\docs\\alpha.txt");
  ASSERT_TRUE(is_open(again));
  EXPECT_TRUE(again.has_crc);
  EXPECT_EQ(crc, again.crc);
  EXPECT_EQ(13u, again.size);
  EXPECT_EQ(nullptr, again.vol);  // found in the kept tree
  char bytes[64];
  ASSERT_EQ(5, read_dos_file(again, bytes, 5));
  ASSERT_EQ(8, read_dos_file(again, bytes + 5, sizeof bytes - 5));
  EXPECT_EQ("alpha, stored", std::string(bytes, 13));
  EXPECT_EQ(0, read_dos_file(again, bytes, sizeof bytes));
  close_dos_file(again);

  EXPECT_FALSE(is_open(open_dos_file("C:\\LINKED.ZIP\\DOCS\\ALPHA.TXT")));

  dir.write_file("zip/DOCS/ALPHA.TXT", "alpha, changed and longer");
  test_support::run_tool(
      "sh", {"-c", "cd '" + dir.path_of("zip") + "' && rm '" +
                       dir.path_of("c/ARCH.ZIP") + "' && zip -q -X -0 '" +
                       dir.path_of("c/ARCH.ZIP") + "' DOCS/ALPHA.TXT"});
  dos_file changed = open_dos_file(path);
  ASSERT_TRUE(is_open(changed));
  EXPECT_EQ(test_support::crc32_bitwise("alpha, changed and longer"),
            changed.crc);
  close_dos_file(changed);
}

}  // namespace
}  // namespace drive
