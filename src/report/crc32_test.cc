/*
 * Checks the CRC-32 in two layers: the update function over bytes in memory, then file_crc over
 * indexed files. The in-memory tests compare it with known check values and with a plain table
 * version that serves as the reference. The file tests build a node and its record by hand, write
 * the real file in a scratch directory where needed, and ask for its checksum, also with the heap
 * limited. The fixtures change process-wide state, namely the store, the current directory and the
 * heap limit, so each test's teardown puts back what the next one relies on.
 */
#include "report/crc32.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "index/name_list.h"
#include "platform/drives.h"
#include "platform/memory.h"
#include "report/file_crc.h"
#include "run/start_run.h"
#include "run_state/run_state.h"
#include "store/dir_records.h"
#include "store/file_records.h"
#include "store/node_arena.h"

namespace {

using namespace qorl;
using store::vaddr;

// The whole string goes through one update. Empty input gives 0, since the start value is then
// complemented straight away: 0xFFFFFFFF ^ 0xFFFFFFFF.
std::uint32_t crc32_of(const std::string& bytes) {
  return report::crc32_end(report::crc32_update(
      report::crc32_start, reinterpret_cast<const std::uint8_t*>(bytes.data()),
      bytes.size()));
}

TEST(Crc32, GivesTheStandardCheckValues) {
  const struct {
    const char* input;
    std::uint32_t crc;
  } rows[] = {
      {"123456789", 0xCBF43926},
      {"abc", 0x352441C2},
      {"", 0},
      {"a", 0xE8B7BE43},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.crc, crc32_of(row.input)) << '"' << row.input << '"';
  }
}

// The reference: the usual 256-entry table, one byte a step.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) {
      // Entry n is the register after the eight bits of n are shifted out, lowest first. For n =
      // 128 seven shifts bring the set bit down to 1, and the eighth gives 0xEDB88320, so that is
      // entry 128.
      c = c & 1 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
    }
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> crc_table = make_crc_table();

std::uint32_t table_crc32_update(std::uint32_t crc, const std::uint8_t* data,
                                 std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    // The low byte of the register, combined with the data byte, picks the entry; the upper 24
    // bits move down. With size 0 the register comes back unchanged.
    crc = crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  }
  return crc;
}

// The seed is fixed and std::mt19937 is fully specified, so a failing length or offset fails again
// on the next run.
std::vector<std::uint8_t> random_bytes(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> bytes(size);
  std::mt19937 draw(seed);
  for (std::uint8_t& b : bytes) {
    b = static_cast<std::uint8_t>(draw());
  }
  return bytes;
}

TEST(Crc32, AgreesWithTheTableOnEveryLengthUpTo4096) {
  const std::vector<std::uint8_t> bytes = random_bytes(4096, 1);
  // Both ends count: length 0 must leave the register as it was, and 4096 takes the whole buffer.
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    ASSERT_EQ(table_crc32_update(report::crc32_start, bytes.data(), length),
              report::crc32_update(report::crc32_start, bytes.data(), length))
        << "length " << length;
  }
}

TEST(Crc32, AgreesWithTheTableOnPiecesOfEveryAlignment) {
  // Pieces that start at every offset from an aligned address, of lengths
  // around the sizes a vector step handles, continuing a running value.
  const std::vector<std::uint8_t> bytes = random_bytes(4096 + 64, 2);
  const std::size_t lengths[] = {0,  1,  7,  15,  16,  17,  31,  32,  33,
                                 63, 64, 65, 127, 128, 129, 255, 256, 1000};
  for (std::size_t offset = 0; offset < 64; ++offset) {
    for (std::size_t length : lengths) {
      const std::uint8_t* piece = bytes.data() + offset;
      // The table computes the running value for both sides, so a mismatch comes from this piece
      // alone. It covers 0 to 12 bytes: offset 14 continues from one byte, offset 13 from the bare
      // start value.
      std::uint32_t before =
          table_crc32_update(report::crc32_start, bytes.data(), offset % 13);
      ASSERT_EQ(table_crc32_update(before, piece, length),
                report::crc32_update(before, piece, length))
          << "offset " << offset << ", length " << length;
    }
  }
}

TEST(Crc32, PiecesGiveTheSameValueAsTheWhole) {
  const std::string input = "123456789";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
  // Cuts at 0 and 9 make one of the pieces empty, which must not change the result.
  for (std::size_t cut = 0; cut <= input.size(); ++cut) {
    std::uint32_t crc = report::crc32_update(report::crc32_start, bytes, cut);
    crc = report::crc32_update(crc, bytes + cut, input.size() - cut);
    EXPECT_EQ(0xCBF43926u, report::crc32_end(crc)) << "cut at " << cut;
  }
}

// file_crc of one indexed file in directory "C:", which is the current
// directory.
class FileCrc : public testing::Test {
 protected:
  void SetUp() override {
    run::start_run();
    store::add_dir_record("C:", 3);
  }
  void TearDown() override {
    // The limit is a global; left in place it would carry over into later tests.
    platform::heap_refuse_above = static_cast<std::size_t>(-1);
    store::release_pages();
  }

  // A node and its record for the file name in the current directory.
  static vaddr add_node(const char* name) {
    vaddr v = store::node_alloc(index::node_size(0));
    std::memcpy(index::node_at(v)->name, name, std::strlen(name));
    store::append_record(store::current_dir, 0, 0, 0);
    // Counted by hand, as the closing "1 files" message of the out-of-memory test needs it.
    ++run_state::stats.file_count;
    return v;
  }

  static std::uint32_t crc_of(vaddr v) {
    return report::file_crc(index::node_at(v), v);
  }
};

// With real files, in a scratch directory made the current directory.
class FileCrcOfFiles : public FileCrc {
 protected:
  void SetUp() override {
    FileCrc::SetUp();
    ASSERT_NE(nullptr, getcwd(old_dir, sizeof old_dir));
    scratch = testing::TempDir() + "qorl_crc_XXXXXX";
    // mkdtemp replaces the X's in place, so scratch holds the real name from here on, for chdir
    // and for the removal in TearDown.
    ASSERT_NE(nullptr, mkdtemp(scratch.data()));
    ASSERT_EQ(0, chdir(scratch.c_str()));
    unsetenv(platform::drive_table_variable);  // C: is the current directory
    platform::read_drive_table();
  }
  // Order matters: the names in made are relative, so they are unlinked while scratch is still the
  // current directory, and rmdir needs it empty.
  void TearDown() override {
    for (const std::string& name : made) {
      unlink(name.c_str());
    }
    EXPECT_EQ(0, chdir(old_dir));
    rmdir(scratch.c_str());
    FileCrc::TearDown();
  }

  void make_file(const char* name, const std::string& bytes) {
    std::FILE* file = std::fopen(name, "wb");
    ASSERT_NE(nullptr, file);
    ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), file));
    ASSERT_EQ(0, std::fclose(file));
    made.push_back(name);
  }

  char old_dir[4096];
  std::string scratch;
  std::vector<std::string> made;
};

TEST_F(FileCrcOfFiles, GivesTheCrcOfTheWholeFile) {
  make_file("ABC.TXT", "abc");
  make_file("EMPTY.TXT", "");
  EXPECT_EQ(0x352441C2u, crc_of(add_node("ABC.TXT")));
  EXPECT_EQ(0u, crc_of(add_node("EMPTY.TXT")));
}

// The largest request the heap grants, and so the read buffer file_crc
// ends up with.
struct buffer_case {
  const char* name;
  std::size_t heap_limit;
};

// googletest finds this overload by the argument's namespace; without it a case would be printed
// as the raw bytes of the struct.
void PrintTo(const buffer_case& c, std::ostream* os) {
  *os << c.name;
}

// Each limit from the second to the ninth is one byte short of the buffer named in the row above:
// 131071 refuses 131072 bytes and still grants 32768. The test compares only checksums, not the
// buffer size reached.
const buffer_case buffer_cases[] = {
    {"Buffer131072", static_cast<std::size_t>(-1)},
    {"Buffer32768", 131071},
    {"Buffer8192", 32767},
    {"Buffer2048", 8191},
    {"Buffer512", 2047},
    {"Buffer128", 511},
    {"Buffer32", 127},
    {"Buffer8", 31},
    {"Buffer2", 7},
    {"Buffer2Exactly", 2},
};

class FileCrcBuffer : public FileCrcOfFiles,
                      public testing::WithParamInterface<buffer_case> {};

TEST_P(FileCrcBuffer, RefusedBufferShrinksAndTheCrcStaysRight) {
  // Odd-sized and longer than the largest buffer, so that every buffer
  // size ends with a part-filled read.
  std::string bytes(report::read_buffer_size + 8001, '\0');
  std::mt19937 draw(3);
  for (char& b : bytes) {
    b = static_cast<char>(draw());
  }
  make_file("DATA.BIN", bytes);
  vaddr v = add_node("DATA.BIN");
  // Set only once the file and node exist, so that just the checksum runs under the limit.
  platform::heap_refuse_above = GetParam().heap_limit;
  EXPECT_EQ(crc32_of(bytes), crc_of(v));
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(HeapLimits, FileCrcBuffer,
                         testing::ValuesIn(buffer_cases),
                         [](const auto& row) { return row.param.name; });

TEST_F(FileCrc, NoBufferAtAllIsOutOfMemory) {
  vaddr v = add_node("ANY.TXT");
  run_state::stats.dir_count = 1;
  // One byte is less than the smallest buffer of 2. The test creates no ANY.TXT, yet expects the
  // memory message and not one about opening the file.
  platform::heap_refuse_above = 1;
  EXPECT_EXIT(crc_of(v), testing::ExitedWithCode(255),
              testing::StrEq("Sorry, out of memory!!!\r\n"
                             "Processed 1 directories, 1 files.\n"));
}

}  // namespace
