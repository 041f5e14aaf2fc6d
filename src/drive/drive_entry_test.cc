/*
 * Checks entry_of against real files: one scratch directory per suite supplies a directory, an
 * image and a plain file, and the tests only read them. Each test sets its drive table first and
 * asks for letters afterwards, because an entry is opened on first use from the table then in
 * force. A table-driven test compares the fields of an entry for each kind of host path; the rest
 * cover odd letters, a malformed table, rereading and concurrent first use.
 */
#include "drive/drive_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/drives.h"
#include "support/disk_images.h"
#include "support/drive_table_scope.h"
#include "support/scratch_dir.h"

namespace drive {
namespace {

struct entry_case {
  const char* name;
  const char* host_path;  // relative to the scratch directory; null: the
                          //   letter is not in the table
  drive_kind kind;
  // Must be "" rather than null for the other kinds, since it is compared with a std::string in
  // every case.
  const char* problem;  // for a problem
};

void PrintTo(const entry_case& c, std::ostream* os) {
  *os << c.name;
}

// In the scratch directory: dir/, floppy.img (a FAT12 floppy), text.img
// (no volume).
const entry_case entry_cases[] = {
    {"HostDirectory", "dir", drive_kind::host_directory, ""},
    {"ImageFile", "floppy.img", drive_kind::image_volume, ""},
    {"ImageVolumeByNumber", "floppy.img@1", drive_kind::image_volume, ""},
    {"NoSuchVolume", "floppy.img@2", drive_kind::problem,
     "has no DOS volume 2 (it is not partitioned)"},
    {"FileWithoutAVolume", "text.img", drive_kind::problem,
     "holds no FAT or ISO 9660 volume"},
    {"NothingThere", "none", drive_kind::problem,
     "can't be opened: No such file or directory"},
    {"NotInTheTable", nullptr, drive_kind::unmapped, ""},
};

class DriveEntry : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch = new test_support::scratch_dir;
    scratch->make_dir("dir");
    scratch->write_file("dir/A.TXT", "a");
    test_support::make_fat(scratch->path_of("floppy.img"), 12, 1440);
    scratch->write_file("text.img", std::string(4096, 't'));
  }
  static void TearDownTestSuite() {
    delete scratch;
    scratch = nullptr;
  }
  void use_table(const std::string& text) { table.use(text); }
  // Static because it is filled before any fixture object exists; the parameterized suite inherits
  // the set-up and makes a directory of its own.
  static test_support::scratch_dir* scratch;
  test_support::drive_table_scope table;
};

test_support::scratch_dir* DriveEntry::scratch = nullptr;

class DriveEntries : public DriveEntry,
                     public testing::WithParamInterface<entry_case> {};

TEST_P(DriveEntries, SayWhatTheLetterStandsFor) {
  const entry_case& c = GetParam();
  // A null path maps only C, so D is missing from a table that is otherwise well formed.
  use_table(c.host_path == nullptr ? "C=" + scratch->path_of("dir")
                                   : "D=" + scratch->path_of(c.host_path));
  const drive_entry& entry = entry_of('d');
  EXPECT_EQ(static_cast<int>(c.kind), static_cast<int>(entry.kind));
  EXPECT_EQ(c.problem, entry.problem);
  // These three tie each field to its kind in both directions: a descriptor, volume or error left
  // set under another kind fails too.
  EXPECT_EQ(c.kind == drive_kind::host_directory, entry.fd >= 0);
  EXPECT_EQ(c.kind == drive_kind::image_volume, entry.vol != nullptr);
  EXPECT_EQ(c.kind == drive_kind::problem, entry.error != 0);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, DriveEntries, testing::ValuesIn(entry_cases),
                         [](const auto& row) { return row.param.name; });

TEST_F(DriveEntry, AnythingButALetterIsUnmapped) {
  use_table("C=" + scratch->path_of("dir"));
  // '@' and '[' are the ASCII neighbours of 'A' and 'Z', which catches a range check that is off
  // by one.
  for (char c : {'@', '[', '1', '\0'}) {
    EXPECT_EQ(static_cast<int>(drive_kind::unmapped),
              static_cast<int>(entry_of(c).kind))
        << c;
  }
}

TEST_F(DriveEntry, AMalformedTableMapsNoLetter) {
  use_table("C");
  EXPECT_EQ(static_cast<int>(drive_kind::unmapped),
            static_cast<int>(entry_of('C').kind));
}

TEST_F(DriveEntry, IsOpenedOnceUntilTheTableIsReadAgain) {
  use_table("C=" + scratch->path_of("dir") +
            ";D=" + scratch->path_of("floppy.img"));
  const drive_entry& c = entry_of('C');
  // Copied, because retiring the old set overwrites the entry's fd with -1.
  int fd = c.fd;
  struct stat dir_st;
  ASSERT_EQ(0, fstat(fd, &dir_st));
  const dosfs::volume* vol = entry_of('D').vol.get();
  EXPECT_EQ(fd, entry_of('c').fd);
  EXPECT_EQ(vol, entry_of('d').vol.get());
  // Read again, the table may name other places.
  use_table("C=" + scratch->path_of("floppy.img"));
  // This lookup, the first after the change, is what replaces the set and closes the old
  // descriptor, so the fstat check has to follow it.
  EXPECT_EQ(static_cast<int>(drive_kind::image_volume),
            static_cast<int>(entry_of('C').kind));
  EXPECT_EQ(static_cast<int>(drive_kind::unmapped),
            static_cast<int>(entry_of('D').kind));
  // The old directory's descriptor was closed with its entry (its number
  // may have been given to the image since).
  struct stat st;
  EXPECT_TRUE(fstat(fd, &st) != 0 || st.st_ino != dir_st.st_ino);
}

TEST_F(DriveEntry, ThreadsThatAskAtOnceGetTheOneEntry) {
  use_table("C=" + scratch->path_of("dir") +
            ";D=" + scratch->path_of("floppy.img"));
  constexpr int thread_count = 8;
  std::vector<const drive_entry*> c(thread_count), d(thread_count);
  std::vector<std::thread> threads;
  for (int i = 0; i < thread_count; ++i) {
    // i is captured by value, so each thread writes only its own elements of vectors that are
    // already full size.
    threads.emplace_back([&, i] {
      c[i] = &entry_of('C');
      d[i] = &entry_of('D');
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  for (int i = 0; i < thread_count; ++i) {
    // Equal addresses show that the threads shared one set as well as one opening; a second set
    // would have its slots elsewhere.
    EXPECT_EQ(c[0], c[i]);
    EXPECT_EQ(d[0], d[i]);
    EXPECT_LE(0, c[i]->fd);
    EXPECT_NE(nullptr, d[i]->vol);
  }
}

}  // namespace
}  // namespace drive
