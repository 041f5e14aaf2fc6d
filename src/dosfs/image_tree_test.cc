// The walk down DOS directory names, on the host and into disk images, and
// the other pieces of the images-in-a-tree floor.
#include "dosfs/image_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dosfs/archive.h"
#include "gtest/gtest.h"
#include "support/code_page_scope.h"
#include "support/disk_images.h"
#include "support/scratch_dir.h"

namespace dosfs {
namespace {

// Walks down c/Games/doom (and a link to c/Games, and the floppy image
// c/Games/disk.img with SUB, and in it INNER.IMG with DEEP) from the
// scratch directory.
struct walk_case {
  const char* name;
  std::vector<std::string> names;  // walked from the scratch directory
  int failing;                     // the name that fails; -1 for none
  int error;                       // errno when one fails
  bool into_images = false;        // go into image files
  bool on_image = false;           // the walk ends on a volume
};

void PrintTo(const walk_case& c, std::ostream* os) {
  *os << c.name;
}

const walk_case walk_cases[] = {
    {"NoNamesIsTheStart", {}, -1, 0},
    {"EveryNameCaseBlind", {"C", "GAMES", "DOOM"}, -1, 0},
    {"MissingNameSaysWhere", {"C", "NONE", "DOOM"}, 1, ENOENT},
    {"AFileIsNoDirectory", {"C", "GAMES", "DOOM", "README"}, 3, ENOTDIR},
    {"ALinkIsNeverFollowed", {"C", "LINK", "DOOM"}, 1, ENOTDIR},
    {"DotDotIsNeverLookedUp", {"C", "..", "C"}, 1, ENOENT},
    {"AnImageIsAFileUnlessAsked", {"C", "GAMES", "DISK.IMG"}, 2, ENOTDIR},
    {"IntoAnImage", {"C", "GAMES", "DISK.IMG", "sub"}, -1, 0, true, true},
    {"ImageRootAtTheEnd", {"C", "GAMES", "DISK.IMG"}, -1, 0, true, true},
    {"MissingOnTheImage", {"C", "GAMES", "DISK.IMG", "NONE"}, 3, ENOENT, true},
    {"AFileOnTheImageIsNoDirectory",
     {"C", "GAMES", "DISK.IMG", "SUB", "FILE.TXT"},
     4,
     ENOTDIR,
     true},
    {"AnImageInAnImage",
     {"C", "GAMES", "DISK.IMG", "INNER.IMG", "DEEP"},
     -1,
     0,
     true,
     true},
    {"AnImageInAnImageIsAFileUnlessAsked",
     {"C", "GAMES", "DISK.IMG", "INNER.IMG", "DEEP"},
     2,
     ENOTDIR},
};

class WalkDown : public testing::TestWithParam<walk_case> {};

TEST_P(WalkDown, OpensEachNameOrSaysWhichFailed) {
  const walk_case& c = GetParam();
  test_support::scratch_dir dir;
  dir.make_dir("c");
  dir.make_dir("c/Games");
  dir.make_dir("c/Games/doom");
  dir.write_file("c/Games/doom/readme", "x");
  ASSERT_EQ(0, symlink("Games", dir.path_of("c/link").c_str()));
  std::string inner = dir.path_of("inner.img");
  test_support::make_fat(inner, 12, 360);
  test_support::put_items(inner, {test_support::image_dir("DEEP")},
                          dir.path_of("staging"));
  std::string disk = dir.path_of("c/Games/disk.img");
  test_support::make_fat(disk, 12, 1440);
  test_support::put_items(
      disk,
      {test_support::image_dir("SUB"),
       test_support::image_file("SUB/FILE.TXT", "x"),
       test_support::image_file("INNER.IMG",
                                test_support::read_bytes_of(inner))},
      dir.path_of("staging"));

  int start = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(start, 0);
  std::size_t passed = 99;
  errno = 0;
  dos_dir from;
  from.fd = start;
  dos_dir reached_dir =
      walk_down(from, c.names, c.into_images, O_RDONLY, &passed);
  if (c.failing < 0) {
    ASSERT_TRUE(reached(reached_dir));
    EXPECT_EQ(99u, passed);
    EXPECT_EQ(c.on_image, reached_dir.vol != nullptr);
    if (c.names.empty()) {
      EXPECT_EQ(start, reached_dir.fd);
    }
    if (reached_dir.fd >= 0) {
      close(reached_dir.fd);
    }
  } else {
    EXPECT_FALSE(reached(reached_dir));
    EXPECT_EQ(static_cast<std::size_t>(c.failing), passed);
    EXPECT_EQ(c.error, errno);
  }
}

INSTANTIATE_TEST_SUITE_P(Walks, WalkDown, testing::ValuesIn(walk_cases),
                         [](const auto& row) { return row.param.name; });

TEST(ImageExtensions, AreTheSevenInEitherCase) {
  for (const char* name :
       {"A.IMG", "A.ima", "DISK01.VFD", "X.DSK", "X.FLP", "CD.ISO", "HD.Vhd"}) {
    EXPECT_TRUE(has_image_extension(name)) << name;
  }
  for (const char* name : {"IMG", "A.IM", "A.IMGX", "A.TXT", "ISO.", ""}) {
    EXPECT_FALSE(has_image_extension(name)) << name;
  }
}

// Names in a volume's directory, found as on the host. In code page 437,
// 0x82 is e acute and 0x90 its upper case: SUB holds "\x82T\x82.TXT" and
// then "\x90T\x90.TXT", which are one name, read upper-cased, the first.
struct lookup_case {
  const char* name;
  const char* dir;    // "" for the root
  const char* look;   // the name looked up
  const char* found;  // the entry found; null when none may be
};

void PrintTo(const lookup_case& c, std::ostream* os) {
  *os << c.name;
}

const lookup_case lookup_cases[] = {
    {"Exact", "", "CAFE.TXT", "CAFE.TXT"},
    {"CaseBlind", "", "cafe.txt", "CAFE.TXT"},
    {"CaseBlindDirectory", "", "sub", "SUB"},
    {"Missing", "", "NONE.TXT", nullptr},
    {"LongerThanAnyDosName", "", "CAFE.TXTTTTTT", nullptr},
    {"InASubdirectory", "SUB", "cafe.txt", "CAFE.TXT"},
    {"LowerCaseStoredIsReadUpperCase", "SUB", "\x90T\x90.TXT", "\x90T\x90.TXT"},
    {"FoundInLowerCase", "SUB", "\x82T\x82.TXT", "\x90T\x90.TXT"},
    {"FoundInMixedCase", "SUB", "\x82T\x90.TXT", "\x90T\x90.TXT"},
    {"NotInTheOtherDirectory", "SUB", "SUB", nullptr},
};

class FindEntry : public testing::TestWithParam<lookup_case> {
 protected:
  static void SetUpTestSuite() {
    scratch = new test_support::scratch_dir;
    std::string image = scratch->path_of("disk.img");
    test_support::make_fat(image, 12, 1440);
    test_support::put_items(image,
                            {test_support::image_file("CAFE.TXT", "root"),
                             test_support::image_dir("SUB"),
                             test_support::image_file("SUB/CAFE.TXT", "sub"),
                             test_support::image_file("SUB/ATEA.TXT", "lower"),
                             test_support::image_file("SUB/BTEB.TXT", "upper")},
                            scratch->path_of("staging"));
    test_support::patch_bytes(image,
                              test_support::entry_offset(image, "ATEA    TXT"),
                              "\x82T\x82     TXT");
    test_support::patch_bytes(image,
                              test_support::entry_offset(image, "BTEB    TXT"),
                              "\x90T\x90     TXT");
    vol = open_image(image.c_str(), 1).vol;
  }
  static void TearDownTestSuite() {
    vol.reset();
    delete scratch;
    scratch = nullptr;
  }
  static dir_entry dir_of(const char* name) {
    dir_entry d = root_of(*vol);
    if (name[0] != '\0') {
      EXPECT_TRUE(find_entry(*vol, d, name, d));
    }
    return d;
  }
  static test_support::scratch_dir* scratch;
  static std::shared_ptr<const volume> vol;
  test_support::code_page_scope page{"437"};
};

test_support::scratch_dir* FindEntry::scratch = nullptr;
std::shared_ptr<const volume> FindEntry::vol;

TEST_P(FindEntry, FindsTheExactNameElseTheOneThatFoldsAlike) {
  const lookup_case& c = GetParam();
  ASSERT_NE(nullptr, vol);
  dir_entry d = dir_of(c.dir);
  // Twice: the second lookup is in the directory as kept.
  for (int i = 0; i < 2; ++i) {
    dir_entry found{};
    bool got = find_entry(*vol, d, c.look, found);
    EXPECT_EQ(c.found != nullptr, got);
    if (got && c.found != nullptr) {
      EXPECT_STREQ(c.found, found.name);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Names, FindEntry, testing::ValuesIn(lookup_cases),
                         [](const auto& row) { return row.param.name; });

TEST_F(FindEntry, ThreadsThatLookAtOnceFindTheSame) {
  ASSERT_NE(nullptr, vol);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (const lookup_case& c : lookup_cases) {
        dir_entry d = root_of(*vol);
        dir_entry found{};
        if ((c.dir[0] != '\0' && !find_entry(*vol, d, c.dir, d)) ||
            find_entry(*vol, d, c.look, found) != (c.found != nullptr)) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(0, wrong.load());
}

// A container may claim a disk far larger than its file (a VDI header can
// say 2^56 bytes): the volume inside reads as zeros past what the file
// holds. Its names are still found, and the index of its directories is
// sized by what a volume can hold, not by the size claimed.
TEST(FindEntryOnAHugeDisk, AClaimedSizeSizesNoIndex) {
  test_support::scratch_dir scratch;
  scratch.make_dir("tree");
  scratch.make_dir("tree/SUB");
  scratch.write_file("tree/SUB/FILE.TXT", "text");
  std::string iso = scratch.path_of("cd.iso");
  test_support::make_iso(iso, scratch.path_of("tree"));
  std::string bytes = test_support::read_bytes_of(iso);
  byte_source disk;
  disk.memory = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(),
                                                                  bytes.end());
  disk.extents = {memory_extent(0, bytes.size()),
                  fill_extent(std::uint64_t{1} << 56)};
  disk.size = bytes.size() + (std::uint64_t{1} << 56);
  std::shared_ptr<const volume> vol = find_volume(disk, 1).vol;
  ASSERT_NE(nullptr, vol);
  dir_entry sub{};
  ASSERT_TRUE(find_entry(*vol, root_of(*vol), "SUB", sub));
  dir_entry file{};
  EXPECT_TRUE(find_entry(*vol, sub, "FILE.TXT", file));
  EXPECT_EQ(4u, file.size);
}

// Archives met in turn, more than the volumes kept with their descriptors:
// met again, each is read through the tree made the first time (so a run
// of -ii reads each once), and an archive read through libarchive keeps
// the checksums computed for its members. A file changed since is read
// anew.
TEST(HostArchives, AreReadOnceForAllTheirLookups) {
  test_support::scratch_dir dir;
  dir.write_file("A.TXT", "a");
  constexpr int count = 40;
  auto name_of = [](int i) {
    return (i % 2 == 0 ? "Z" : "T") + std::to_string(i) +
           (i % 2 == 0 ? ".ZIP" : ".TAR");
  };
  std::string make = "cd '" + dir.path() + "'";
  for (int i = 0; i < count; ++i) {
    make += std::string(i % 2 == 0 ? " && zip -q -X " : " && tar cf ") +
            name_of(i) + " A.TXT";
  }
  test_support::run_tool("sh", {"-c", make});
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<const archive_tree*> trees;
  for (int i = 0; i < count; ++i) {
    std::shared_ptr<const volume> vol = host_image(fd, name_of(i).c_str());
    ASSERT_NE(nullptr, vol) << name_of(i);
    dir_entry file;
    ASSERT_TRUE(find_entry(*vol, root_of(*vol), "A.TXT", file));
    std::uint32_t crc = 0;
    std::string why;
    EXPECT_TRUE(member_crc(*vol, file, crc, why)) << why;
    EXPECT_EQ(0xE8B7BE43u, crc);  // "a"
    trees.push_back(vol->members.get());
  }
  for (int i = 0; i < count; ++i) {
    std::shared_ptr<const volume> vol = host_image(fd, name_of(i).c_str());
    ASSERT_NE(nullptr, vol);
    EXPECT_EQ(trees[i], vol->members.get()) << name_of(i);
    if (i % 2 == 1) {
      EXPECT_TRUE(vol->members->checksums->computed);
    }
  }
  dir.write_file("Z0.ZIP", test_support::read_bytes_of(dir.path_of("Z2.ZIP")) +
                               std::string(1, '\0'));
  std::shared_ptr<const volume> changed = host_image(fd, "Z0.ZIP");
  ASSERT_NE(nullptr, changed);
  EXPECT_NE(trees[0], changed->members.get());
  close(fd);
}

}  // namespace
}  // namespace dosfs
