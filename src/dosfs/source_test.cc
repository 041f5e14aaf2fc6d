// Byte sources of every kind of extent: host ranges, fill bytes and
// decoded memory, read whole and in parts, and cut from one another.
#include "dosfs/source.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dosfs/formats.h"
#include "gtest/gtest.h"
#include "support/disk_images.h"
#include "support/scratch_dir.h"

namespace {

using dosfs::byte_source;
using dosfs::extent;

std::string read_all(const byte_source& s, std::uint64_t offset,
                     std::size_t count) {
  std::string bytes(count, '?');
  bytes.resize(dosfs::read_bytes(s, offset, bytes.data(), count));
  return bytes;
}

// A source of four extents: host bytes "0123456789" at 2..5, three fill
// bytes 'f', memory "abcdef" at 1..4, and four zeros.
class MixedSource : public testing::Test {
 protected:
  void SetUp() override {
    scratch.write_file("host", "0123456789");
    int fd = open(scratch.path_of("host").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    source.file = std::make_shared<const dosfs::host_file>(fd);
    source.memory = std::make_shared<const std::vector<std::uint8_t>>(
        std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'e', 'f'});
    source.extents = {extent{2, 4}, dosfs::fill_extent(3, 'f'),
                      dosfs::memory_extent(1, 4), dosfs::fill_extent(4)};
    source.size = 15;
  }
  test_support::scratch_dir scratch;
  byte_source source;
};

TEST_F(MixedSource, ReadsEachKindWhereItLies) {
  struct read_case {
    std::uint64_t offset;
    std::size_t count;
    std::string bytes;
  };
  const read_case cases[] = {
      {0, 15, std::string("2345fffbcde") + std::string(4, '\0')},
      {0, 100, std::string("2345fffbcde") + std::string(4, '\0')},
      {3, 3, "5ff"},
      {6, 3, "fbc"},
      {10, 2, std::string("e\0", 2)},
      {14, 5, std::string(1, '\0')},
      {15, 1, ""},
      {1000, 1, ""},
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(c.bytes, read_all(source, c.offset, c.count));
  }
}

TEST_F(MixedSource, PartsKeepTheirKindsAndJoinWhatIsContiguous) {
  // "45" of the host file (4 in it), one 'f', "cd" of memory (2 in it),
  // and the last part cut to the two zeros left.
  byte_source part =
      dosfs::part_of(source, {extent{2, 3}, extent{8, 2}, extent{13, 9}});
  EXPECT_EQ(7u, part.size);
  EXPECT_EQ(std::string("45fcd") + std::string(2, '\0'),
            read_all(part, 0, 100));
  struct want {
    dosfs::extent_kind kind;
    std::uint64_t offset, length;
    std::uint8_t fill;
  };
  const want wanted[] = {{dosfs::host_bytes, 4, 2, 0},
                         {dosfs::fill_bytes, 0, 1, 'f'},
                         {dosfs::memory_bytes, 2, 2, 0},
                         {dosfs::fill_bytes, 0, 2, 0}};
  ASSERT_EQ(std::size(wanted), part.extents.size());
  for (std::size_t i = 0; i < std::size(wanted); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(wanted[i].kind, part.extents[i].kind);
    EXPECT_EQ(wanted[i].offset, part.extents[i].offset);
    EXPECT_EQ(wanted[i].length, part.extents[i].length);
    EXPECT_EQ(wanted[i].fill, part.extents[i].fill);
  }
  // Parts that meet in memory, or in one fill run, make one extent.
  byte_source joined =
      dosfs::part_of(source, {extent{4, 1}, extent{5, 3}, extent{8, 2}});
  ASSERT_EQ(2u, joined.extents.size());
  EXPECT_EQ(3u, joined.extents[0].length);
  EXPECT_EQ(1u, joined.extents[1].offset);
  EXPECT_EQ(3u, joined.extents[1].length);
  EXPECT_EQ("fffbcd", read_all(joined, 0, 100));
}

TEST(ByteSources, OfFillAndMemoryAloneNeedNoHostFile) {
  byte_source s;
  s.memory = std::make_shared<const std::vector<std::uint8_t>>(
      std::vector<std::uint8_t>{'x', 'y'});
  s.extents = {dosfs::fill_extent(2, 0xE5), dosfs::memory_extent(0, 2)};
  s.size = 4;
  EXPECT_EQ("\xE5\xE5xy", read_all(s, 0, 4));
  // A memory extent that claims more than the memory holds reads short.
  s.extents = {dosfs::memory_extent(1, 3)};
  s.size = 3;
  EXPECT_EQ("y", read_all(s, 0, 3));
}

// Runs of 3 bytes every 5 of "0123456789ABCDE" (the user data of raw
// sectors): "123", "678", "BCD"; read across runs, cut, and searched
// among many extents.
TEST(ByteSources, StridedRunsReadOneAfterTheOther) {
  test_support::scratch_dir scratch;
  scratch.write_file("host", "0123456789ABCDE");
  int fd = open(scratch.path_of("host").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  byte_source s;
  s.file = std::make_shared<const dosfs::host_file>(fd);
  extent e{1, 9, dosfs::strided_bytes};
  e.stride = 5;
  e.run = 3;
  s.extents = {e};
  s.size = 9;
  EXPECT_EQ("123678BCD", read_all(s, 0, 100));
  EXPECT_EQ("3678B", read_all(s, 2, 5));
  byte_source part = dosfs::part_of(s, {extent{4, 4}});
  EXPECT_EQ("78BC", read_all(part, 0, 100));
  EXPECT_EQ("8B", read_all(part, 1, 2));
  // Many strided pieces, found by a binary search of their starts.
  std::vector<extent> pieces;
  for (std::uint64_t i = 0; i < 9; ++i) {
    pieces.push_back(extent{8 - i, 1});
  }
  byte_source reversed = dosfs::part_of(s, pieces);
  ASSERT_EQ(9u, reversed.extents.size());
  EXPECT_EQ(9u, reversed.starts.size());
  EXPECT_EQ("DCB876321", read_all(reversed, 0, 100));
  EXPECT_EQ("76", read_all(reversed, 4, 2));
}

// The disk of a compressed qcow2 of 4 KiB clusters, read by several
// threads at once, each in its own order, through the one cache of
// decoded blocks: with room for all of them, and with room for a few,
// where blocks are dropped while others read them. Every read is the raw
// disk's bytes. (Its name is of those the ThreadSanitizer runs.)
TEST(ByteSources, DecodedBlocksAreSharedByThreadsReadingAtOnce) {
  test_support::scratch_dir scratch;
  std::string raw(1 << 20, '\0');
  for (std::size_t i = 0; i < raw.size(); ++i) {
    raw[i] = static_cast<char>(i % 4096 < 2048 ? i / 4096 : i * 31 >> 7);
  }
  scratch.write_file("disk.raw", raw);
  test_support::run_tool(
      "qemu-img", {"convert", "-q", "-f", "raw", "-O", "qcow2", "-c", "-o",
                   "cluster_size=4096", scratch.path_of("disk.raw"),
                   scratch.path_of("disk.qcow2")});
  int fd = open(scratch.path_of("disk.qcow2").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto file = std::make_shared<const dosfs::host_file>(fd);
  std::uint64_t size = static_cast<std::uint64_t>(lseek(fd, 0, SEEK_END));
  dosfs::unwrapped out;
  for (const dosfs::format& f : dosfs::formats()) {
    if (std::string(f.name) == "qcow2") {
      ASSERT_TRUE(f.unwrap(dosfs::whole_file(file, size), out));
    }
  }
  ASSERT_EQ("", out.problem);
  ASSERT_EQ("", out.damage);
  ASSERT_EQ(raw.size(), out.disk.size);
  std::size_t budget = dosfs::decoded_block_budget;
  for (std::size_t room : {budget, std::size_t{5} * 4096}) {
    SCOPED_TRACE(room);
    dosfs::decoded_block_budget = room;
    constexpr int threads = 6;
    std::vector<int> wrong(threads, 0);
    std::vector<std::thread> readers;
    for (int t = 0; t < threads; ++t) {
      readers.emplace_back([&, t] {
        // Pieces of 1,000 bytes, which straddle clusters, in a stride of
        // its own for each thread.
        std::size_t pieces = raw.size() / 1000;
        for (std::size_t k = 0; k < pieces; ++k) {
          std::size_t at = (k * (2 * t + 1) * 7919) % pieces * 1000;
          if (read_all(out.disk, at, 1000) != raw.substr(at, 1000)) {
            ++wrong[static_cast<std::size_t>(t)];
          }
        }
      });
    }
    for (std::thread& r : readers) {
      r.join();
    }
    EXPECT_EQ(std::vector<int>(threads, 0), wrong);
  }
  dosfs::decoded_block_budget = budget;
}

}  // namespace

// The window over a file's first and last bytes: while it is open, reads
// of those bytes are its copies of them, made when it opened (a file
// changed since reads as it was), and reads elsewhere go to the file; a
// source that claims more than its file holds reads short there as
// without a window; once the window is closed, every read goes to the file.
class ProbeWindow : public testing::Test {
 protected:
  static constexpr std::size_t size = 3 * 8192;

  void SetUp() override {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<char>('a' + i % 26);
    }
    scratch.write_file("image", bytes);
    fd = open(scratch.path_of("image").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    file = std::make_shared<const dosfs::host_file>(fd);
  }

  // Writes count bytes of c at offset of the file, behind the window.
  void overwrite(std::uint64_t offset, std::size_t count, char c) {
    std::string bytes(count, c);
    ASSERT_EQ(static_cast<ssize_t>(count),
              pwrite(fd, bytes.data(), count, static_cast<off_t>(offset)));
  }

  test_support::scratch_dir scratch;
  int fd = -1;
  std::shared_ptr<const dosfs::host_file> file;
};

TEST_F(ProbeWindow, ReadsItsCopiesOfTheFirstAndLastBytesAndTheFileElsewhere) {
  byte_source image = dosfs::whole_file(file, size);
  constexpr std::size_t head = dosfs::probe_window::head_bytes;
  constexpr std::size_t tail = dosfs::probe_window::tail_bytes;
  ASSERT_GT(size, head + tail);  // so that some bytes lie between
  struct read_case {
    const char* what;
    std::uint64_t offset;
    std::size_t count;
    char seen;  // each byte, while the window is open
  };
  const read_case cases[] = {
      {"the first bytes", 0, 16, 'a'},
      {"the last bytes of the head", head - 16, 16, 'a'},
      {"across the head's end", head - 8, 16, 'X'},
      {"between head and tail", head + 100, 16, 'X'},
      {"the tail's first bytes", size - tail, 16, 'a'},
      {"the file's last bytes", size - 16, 16, 'a'},
  };
  {
    dosfs::probe_window window(image);
    overwrite(0, size, 'X');  // behind the window's back
    for (const read_case& c : cases) {
      std::string got = read_all(image, c.offset, c.count);
      ASSERT_EQ(c.count, got.size()) << c.what;
      bool from_window = got[0] != 'X';
      EXPECT_EQ(c.seen != 'X', from_window) << c.what;
      if (from_window) {
        EXPECT_EQ(static_cast<char>('a' + c.offset % 26), got[0]) << c.what;
      } else {
        EXPECT_EQ(std::string(c.count, 'X'), got) << c.what;
      }
    }
  }
  // Closed: the file as it is now.
  EXPECT_EQ(std::string(16, 'X'), read_all(image, 0, 16));
  EXPECT_EQ(std::string(16, 'X'), read_all(image, size - 16, 16));
}

TEST_F(ProbeWindow, ASourceLargerThanItsFileReadsShortAsWithoutOne) {
  // A container's size may claim more than its file holds.
  byte_source claims_more = dosfs::whole_file(file, size + 4096);
  std::string without = read_all(claims_more, size - 10, 100);
  std::string small_without = read_all(claims_more, size + 10, 10);
  dosfs::probe_window window(claims_more);
  EXPECT_EQ(without, read_all(claims_more, size - 10, 100));
  EXPECT_EQ(10u, without.size());
  EXPECT_EQ(small_without, read_all(claims_more, size + 10, 10));
  EXPECT_EQ("", small_without);
}

TEST_F(ProbeWindow, AFileSmallerThanBothIsReadWholeAndAnInnerWindowHidesIt) {
  scratch.write_file("small", "0123456789");
  int small_fd = open(scratch.path_of("small").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(small_fd, 0);
  auto small_file = std::make_shared<const dosfs::host_file>(small_fd);
  byte_source small = dosfs::whole_file(small_file, 10);
  byte_source image = dosfs::whole_file(file, size);
  dosfs::probe_window outer(small);
  ASSERT_EQ(1, pwrite(small_fd, "X", 1, 5));
  EXPECT_EQ("0123456789", read_all(small, 0, 10));
  {
    dosfs::probe_window inner(image);
    EXPECT_EQ("01234X6789", read_all(small, 0, 10));  // the outer is hidden
  }
  EXPECT_EQ("0123456789", read_all(small, 0, 10));  // and back
  // A part of the file, as a partition is, reads from the window too.
  byte_source part = dosfs::part_of(small, {extent{2, 5}});
  EXPECT_EQ("23456", read_all(part, 0, 5));
}
