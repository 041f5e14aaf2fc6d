#include "listing/reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "index/name_list.h"
#include "platform/memory.h"
#include "run/start_run.h"
#include "run_state/run_state.h"
#include "store/dir_records.h"
#include "store/file_records.h"
#include "store/page_table.h"
#include "support/example_listing.h"

namespace {

using namespace qorl;

struct ignorable_case {
  const char* name;
  bool ignorable;
};

const ignorable_case ignorable_cases[] = {
    {"README.TXT", true},
    {"FILE_ID.DIZ", true},
    {"MAKEFILE.", true},
    {"MAKEFILE.BAK", true},
    {"DESC.SDI", true},   // the first entry
    {"WHATS.NEW", true},  // the last entry
    {"README.", true},
    {"README", true},       // README. without its closing dot
    {"READM", false},       // a prefix of README. and the others
    {"README.BAK", false},  // between README.1ST and README.COM
    {"readme.txt", false},  // case counts
    {"readme", false},      // case counts without the dot too
    {"MAKEFILE", true},     // MAKEFILE. without its closing dot
    {"MAKEFIL", false},
    {"MAKEFILE.B", false},  // MAKEFILE. followed by more
    {"READ", false},        // READ.ME holds more than the closing dot
    {"WHATS", false},
    {"README.TX", false},     // a prefix of an entry
    {"README.TXTX", false},   // an entry is a prefix of it
    {"AUTOEXEC.BAT", false},  // before the first entry
    {"ZZZ", false},           // after the last one
    {"\xFFREADME.TXT", false},
    {"DESCRIPT.ION", true},
    {"DESCRIPT.IO", false},
};

TEST(IsIgnorable, MatchesOnlyTheTableEntriesExactly) {
  for (const ignorable_case& c : ignorable_cases) {
    EXPECT_EQ(c.ignorable, listing::is_ignorable(
                               reinterpret_cast<const std::uint8_t*>(c.name),
                               std::strlen(c.name)))
        << c.name;
  }
}

TEST(IsIgnorable, EveryTableEntryIsIgnorable) {
  for (const char* entry : listing::ignored_names) {
    EXPECT_TRUE(listing::is_ignorable(
        reinterpret_cast<const std::uint8_t*>(entry), std::strlen(entry)))
        << entry;
  }
}

TEST(IsIgnorable, ComparesOnlyTheGivenLength) {
  // The name buffer may hold more bytes than the record's name.
  const auto* name = reinterpret_cast<const std::uint8_t*>("READ.MEXYZ");
  EXPECT_TRUE(listing::is_ignorable(name, 7));
  EXPECT_FALSE(listing::is_ignorable(name, 8));
}

TEST(IsIgnorable, NameEndsAtItsFirstZeroByte) {
  // A record cut short in its name: the rest of the name reads as zeros.
  const std::uint8_t readme[] = {'R', 'E', 'A', 'D', 'M', 'E', 0, 0, 0, 0};
  EXPECT_TRUE(listing::is_ignorable(readme, sizeof readme));
  const std::uint8_t read_me[] = {'R', 'E', 'A', 'D', '.', 'M', 'E', 0, 0};
  EXPECT_TRUE(listing::is_ignorable(read_me, sizeof read_me));
  const std::uint8_t readm[] = {'R', 'E', 'A', 'D', 'M', 0, 0, 0};
  EXPECT_FALSE(listing::is_ignorable(readm, sizeof readm));
}

class HeapAlloc : public testing::Test {
 protected:
  void SetUp() override { run::start_run(); }
  void TearDown() override {
    platform::heap_refuse_above = static_cast<std::size_t>(-1);
    listing::init_reader();
  }

  static void refuse_the_heap() { platform::heap_refuse_above = 0; }

  static char* take(std::size_t size) {
    return static_cast<char*>(store::dir_arena_alloc(size));
  }
};

TEST_F(HeapAlloc, RoundsSizesUpToEven) {
  char* a = take(3);
  char* b = take(1);
  char* c = take(2);
  char* d = take(2);
  EXPECT_EQ(a + 4, b);
  EXPECT_EQ(b + 2, c);
  EXPECT_EQ(c + 2, d);
}

TEST_F(HeapAlloc, HandsOutTheStaticAreaBeforeAnyChunk) {
  refuse_the_heap();  // the first 84 bytes need no heap
  char* a = take(80);
  char* b = take(3);
  EXPECT_EQ(a + 80, b);
  EXPECT_EXIT(take(2), testing::ExitedWithCode(255),
              testing::StrEq("Sorry, out of memory!!!\r\n"
                             "Processed 0 directories, 0 files.\n"));
}

TEST_F(HeapAlloc, ChunksHold1024Bytes) {
  take(84);           // the static area, whole
  char* a = take(2);  // the first chunk
  refuse_the_heap();
  char* b = take(1022);  // the rest of that chunk
  EXPECT_EQ(a + 2, b);
  run_state::stats.dir_count = 12;
  run_state::stats.file_count = 345;
  EXPECT_EXIT(take(1), testing::ExitedWithCode(255),
              testing::StrEq("Sorry, out of memory!!!\r\n"
                             "Processed 12 directories, 345 files.\n"));
}

TEST_F(HeapAlloc, AbandonsTheRestWhenARequestDoesNotFit) {
  char* first = take(80);
  char* chunk = take(6);  // 4 bytes left in the static area: too few
  EXPECT_FALSE(chunk >= first && chunk < first + 84);
  char* next = take(4);  // from the chunk, not the abandoned 4 bytes
  EXPECT_EQ(chunk + 6, next);

  take(1024 - 10);         // fills the first chunk
  char* second = take(2);  // the first chunk is full: a second one
  EXPECT_NE(next + 4 + 1014, second);
  EXPECT_EQ(second + 2, take(2));
}

TEST_F(HeapAlloc, InitReaderStartsAgainAtTheStaticArea) {
  char* a = take(10);
  take(100);   // a chunk
  take(1000);  // another chunk
  listing::init_reader();
  EXPECT_EQ(a, take(10));
}

// The listing spelled out byte by byte, the one jex's writer test expects
// of jex: every field lands where the index and the store keep it.
TEST(ExampleListing, ReadsAsItsBytesSay) {
  run::start_run();
  std::string bytes = test_support::example_listing;
  std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
  ASSERT_NE(nullptr, file);
  listing::read_listing(file);
  std::fclose(file);
  EXPECT_EQ(1u, run_state::stats.dir_count);
  EXPECT_EQ(1u, run_state::stats.file_count);
  EXPECT_EQ(0u, run_state::stats.ignored_count);

  store::vaddr v = index::node_at(index::list_head)->forward[0];
  ASSERT_NE(index::list_end, v);
  const index::name_node* node = index::node_at(v);
  EXPECT_EQ(
      std::string("COMMAND.COM\0", 12),
      std::string(reinterpret_cast<const char*>(node->name), index::name_size));
  const store::file_record* record = index::record_of_node(node, v);
  EXPECT_EQ(54619u, record->size);
  EXPECT_EQ(0x1A6A, record->date);  // 10 March 1993
  EXPECT_EQ(0x3000, record->time);  // 06:00:00
  EXPECT_STREQ("C:\\DOS", store::dir_path(record->directory));
  EXPECT_EQ(index::list_end, node->forward[0]);
  store::release_dir_records();
  store::release_pages();
}

// A listing stream whose reads fail once a given count of bytes has been
// read, as a disk with a bad sector does.
struct failing_listing {
  std::string bytes;
  std::size_t fail_after;
  std::size_t position = 0;
};

ssize_t read_failing(void* cookie, char* buffer, std::size_t size) {
  auto* f = static_cast<failing_listing*>(cookie);
  if (f->position >= f->fail_after) {
    errno = EIO;
    return -1;
  }
  std::size_t n = std::min(size, f->fail_after - f->position);
  n = std::min(n, f->bytes.size() - f->position);
  std::memcpy(buffer, f->bytes.data() + f->position, n);
  f->position += n;
  return static_cast<ssize_t>(n);
}

class ReadListing : public testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override { run::start_run(); }
  void TearDown() override {
    store::release_dir_records();
    store::release_pages();
  }
};

TEST_P(ReadListing, AReadErrorEndsTheRunWhereverItComes) {
  // C:\DOS, then COMMAND.COM: 7 + 20 bytes; the read fails after the count
  // of bytes given, in a head byte, a path, a record's fixed part or name.
  failing_listing f{test_support::example_listing, GetParam()};
  cookie_io_functions_t io = {read_failing, nullptr, nullptr, nullptr};
  std::FILE* file = fopencookie(&f, "rb", io);
  ASSERT_NE(nullptr, file);
  setvbuf(file, nullptr, _IONBF, 0);
  EXPECT_EXIT(listing::read_listing(file), testing::ExitedWithCode(2),
              testing::StrEq("Can't read temp file for duplicate info.\r\n"));
  std::fclose(file);
}

INSTANTIATE_TEST_SUITE_P(FailingAfter, ReadListing,
                         testing::Values(0, 1, 3, 7, 8, 12, 20, 26, 27));

}  // namespace
