#include "listing/reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "listing/dir_records.h"
#include "platform/memory.h"
#include "run/run_state.h"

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
    {"README", false},      // a prefix of README. and the others
    {"README.BAK", false},  // between README.1ST and README.COM
    {"readme.txt", false},  // case counts
    {"MAKEFILE", false},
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

class HeapAlloc : public testing::Test {
 protected:
  void SetUp() override {
    run::init_run_state();
    listing::init_reader();
  }
  void TearDown() override {
    platform::heap_refuse_above = static_cast<std::size_t>(-1);
    listing::init_reader();
  }

  static void refuse_the_heap() { platform::heap_refuse_above = 0; }

  static char* take(std::size_t size) {
    return static_cast<char*>(listing::heap_alloc(size));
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
  run::stats.dir_count = 12;
  run::stats.file_count = 345;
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

}  // namespace
