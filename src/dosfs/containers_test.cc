// The containers' readers on images built in memory whose tables claim
// more than the image holds: each is read as far as it holds, with the
// damage said, at a cost bounded by the image, however large the disk its
// header gives. And differencing VHDs, read over their parents.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dosfs/formats.h"
#include "gtest/gtest.h"
#include "support/disk_images.h"
#include "support/floppy_writers.h"
#include "support/scratch_dir.h"
#include "support/vhd_writer.h"

namespace {

using dosfs::byte_source;

void put_be(std::vector<std::uint8_t>& image, std::size_t at, std::uint64_t v,
            int n) {
  for (int i = 0; i < n; ++i) {
    image[at + i] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
  }
}

void put_le(std::vector<std::uint8_t>& image, std::size_t at, std::uint64_t v,
            int n) {
  for (int i = 0; i < n; ++i) {
    image[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

byte_source in_memory(std::vector<std::uint8_t> bytes) {
  byte_source s;
  s.size = bytes.size();
  s.extents.push_back(dosfs::memory_extent(0, bytes.size()));
  s.memory =
      std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  return s;
}

// True when a container of the table other than the raw image knows the
// image, with what it made of it.
bool unwrap_known(const byte_source& image, dosfs::unwrapped& out) {
  for (const dosfs::format& f : dosfs::formats()) {
    if (f.unwrap != nullptr && std::strcmp(f.name, "raw image") != 0 &&
        f.unwrap(image, out)) {
      return true;
    }
  }
  return false;
}

// A dynamic VHD of 2^50 bytes whose table of 2^31 entries runs off an
// image of 8 KiB after its first block.
std::vector<std::uint8_t> vhd_table_cut_short() {
  std::vector<std::uint8_t> image(8192);
  std::memcpy(image.data(), "conectix", 8);
  put_be(image, 16, 512, 8);                     // the dynamic header
  put_be(image, 48, std::uint64_t{1} << 50, 8);  // the disk's size
  put_be(image, 60, 3, 4);                       // dynamic
  std::memcpy(&image[512], "cxsparse", 8);
  put_be(image, 512 + 16, 7680, 8);  // the table: its last 512 bytes
  put_be(image, 512 + 28, 0x80000000, 4);
  put_be(image, 512 + 32, 4096, 4);  // blocks of 4 KiB
  for (std::size_t i = 7680; i < 8192; i += 4) {
    put_be(image, i, 0xFFFFFFFF, 4);
  }
  put_be(image, 7680, 2, 4);  // block 0 at sector 2, its bitmap first
  return image;
}

// A qcow2 of 2^40 bytes whose 1024 L1 entries all name one L2 table, each
// entry of it naming one cluster.
std::vector<std::uint8_t> qcow2_one_table_everywhere() {
  std::vector<std::uint8_t> image(4 * 512);
  std::memcpy(image.data(), "QFI\xfb", 4);
  put_be(image, 4, 2, 4);
  put_be(image, 20, 9, 4);  // clusters of 512 bytes, 64 entries a table
  put_be(image, 24, std::uint64_t{1} << 40, 8);
  put_be(image, 36, 1024, 4);
  put_be(image, 40, 512, 8);  // L1 at cluster 1 (and on: 8 KiB of it)
  std::vector<std::uint8_t> grown(image.size() + 8192);
  std::copy(image.begin(), image.end(), grown.begin());
  for (std::size_t i = 0; i < 1024; ++i) {
    put_be(grown, 512 + 8 * i, grown.size() - 512, 8);
  }
  std::size_t l2 = grown.size() - 512;
  for (std::size_t i = 0; i < 64; ++i) {
    put_be(grown, l2 + 8 * i, 1536, 8);
  }
  return grown;
}

// A VDI of 8 MiB whose map places every one of its 2048 blocks at block
// 0.
std::vector<std::uint8_t> vdi_one_block_everywhere() {
  std::vector<std::uint8_t> image(0x400 + 8192 + 4096);
  put_le(image, 0x40, 0xBEDA107F, 4);
  put_le(image, 0x44, 0x00010001, 4);
  put_le(image, 0x154, 0x400, 4);         // the map
  put_le(image, 0x158, 0x400 + 8192, 4);  // the blocks
  put_le(image, 0x170, 2048 * 4096, 8);
  put_le(image, 0x178, 4096, 4);
  put_le(image, 0x180, 2048, 4);
  return image;  // the map's entries are all block 0
}

struct claim_case {
  const char* name;
  std::vector<std::uint8_t> (*image)();
  std::uint64_t disk_size;
  const char* damage;
};

TEST(Containers, TablesThatClaimMoreThanTheImageHoldsAreDamage) {
  const claim_case cases[] = {
      {"VHD", vhd_table_cut_short, std::uint64_t{1} << 50,
       "its block table runs off the image; read as zeros"},
      {"qcow2", qcow2_one_table_everywhere, std::uint64_t{1} << 40,
       "its table maps more clusters than the image holds; read as zeros; "
       "its tables claim more than the image holds; read as zeros"},
      {"VDI", vdi_one_block_everywhere, 2048 * 4096,
       "its table maps more blocks than the image holds; read as zeros"},
  };
  for (const claim_case& c : cases) {
    SCOPED_TRACE(c.name);
    byte_source image = in_memory(c.image());
    dosfs::unwrapped out;
    ASSERT_TRUE(unwrap_known(image, out));
    EXPECT_EQ("", out.problem);
    EXPECT_EQ(c.disk_size, out.disk.size);
    EXPECT_EQ(c.damage, out.damage);
    // What the disk costs is bounded by the image: no more extents than
    // the image has sectors, however large the disk.
    EXPECT_LE(out.disk.extents.size(), image.size / 512 + 2);
    std::uint8_t first[16];
    EXPECT_EQ(sizeof first, dosfs::read_bytes(out.disk, 0, first, 16));
    std::uint8_t last[16];
    EXPECT_EQ(sizeof last,
              dosfs::read_bytes(out.disk, c.disk_size - 16, last, 16));
    EXPECT_EQ(std::vector<std::uint8_t>(16, 0),
              std::vector<std::uint8_t>(last, last + 16));
  }
}

// Floppy images of more sector records than a floppy has places, or whose
// compressed body decodes to more than a floppy holds: read up to the
// bound, the rest damage, whatever their tracks go on to say.
std::string td0_track(int sectors, int cylinder, int head) {
  return {static_cast<char>(sectors), static_cast<char>(cylinder),
          static_cast<char>(head), '\0'};
}

std::vector<std::uint8_t> td0_of_records_without_data() {
  std::string body;
  for (int t = 0; t < 600; ++t) {
    body += td0_track(254, t % 256, t / 256 % 2);
    for (int s = 0; s < 254; ++s) {
      body += {static_cast<char>(t % 256),
               static_cast<char>(t / 256 % 2),
               static_cast<char>(s),
               '\x02',
               '\x20',
               '\0'};
    }
  }
  body += '\xFF';
  std::string image = test_support::td0_with_body(body, 2, {});
  return {image.begin(), image.end()};
}

std::vector<std::uint8_t> td0_decoding_past_a_floppy() {
  std::string body = td0_track(1, 0, 0);
  body += std::string("\0\0\x01\x02\0\0", 6);
  body += std::string("\x01\x02\0", 3);  // 513 bytes: the method, then data
  body += std::string(512, 'x');
  body += std::string(24 << 20, '\0');  // tracks of no sector, without end
  std::string image = test_support::td0_with_body(body, 1, {true});
  return {image.begin(), image.end()};
}

std::vector<std::uint8_t> imd_of_unread_records() {
  std::string image = "IMD 1.18: hostile\r\n\x1A";
  for (int t = 0; t < 520; ++t) {
    image += {'\x05', static_cast<char>(t % 256),
              static_cast<char>(t / 256 % 2), '\xFF', '\x02'};
    for (int s = 0; s < 255; ++s) {
      image += static_cast<char>(s);
    }
    image += std::string(255, '\0');  // none could be read
  }
  return {image.begin(), image.end()};
}

struct floppy_bound_case {
  const char* name;
  std::vector<std::uint8_t> (*image)();
  std::size_t most_image;  // bytes the image may take, at most
  const char* damage;      // what the damage must say, among the rest
};

TEST(Containers, FloppyImagesAreReadNoFurtherThanAFloppyHolds) {
  const floppy_bound_case cases[] = {
      {"TeleDiskRecordsWithoutData", td0_of_records_without_data, 1 << 20,
       "it holds more sectors than a floppy"},
      {"TeleDiskCompressed", td0_decoding_past_a_floppy, 1 << 20,
       "it decodes to more than a floppy holds"},
      {"ImageDiskUnreadRecords", imd_of_unread_records, 1 << 20,
       "it holds more sectors than a floppy"},
  };
  for (const floppy_bound_case& c : cases) {
    SCOPED_TRACE(c.name);
    byte_source image = in_memory(c.image());
    ASSERT_LE(image.size, c.most_image);
    dosfs::unwrapped out;
    ASSERT_TRUE(unwrap_known(image, out));
    EXPECT_EQ("", out.problem);
    EXPECT_NE(std::string::npos, out.damage.find(c.damage)) << out.damage;
    EXPECT_LE(out.disk.size,
              std::uint64_t{256} * 2 * 256 * 8192);  // a floppy's places
  }
}

// A disk of 1.25 MiB and a sector: runs of bytes that differ from sector
// to sector, and stretches of zeros (blocks a dynamic VHD never writes).
std::string patterned_disk() {
  std::string raw((5 << 18) + 512, '\0');
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (i / (96 << 10) % 3 != 1) {
      raw[i] = static_cast<char>(i * 7 + i / 512);
    }
  }
  return raw;
}

// A dynamic or differencing VHD's disk as the table's containers read it,
// with the image's directory the one its files are opened in.
std::string disk_of(const std::string& path, std::string& problem) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_LE(0, fd) << path;
  auto file = std::make_shared<const dosfs::host_file>(fd);
  dosfs::path_sibling_scope siblings(AT_FDCWD, path.c_str());
  std::uint64_t size = static_cast<std::uint64_t>(lseek(fd, 0, SEEK_END));
  dosfs::unwrapped out;
  EXPECT_TRUE(unwrap_known(dosfs::whole_file(file, size), out));
  problem = out.problem;
  // An image that can't be read gives no disk.
  EXPECT_TRUE(out.problem.empty() || out.disk.size == 0) << out.problem;
  std::string disk(static_cast<std::size_t>(out.disk.size), '\0');
  disk.resize(dosfs::read_bytes(out.disk, 0, disk.data(), disk.size()));
  return disk;
}

void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The writer's dynamic VHD is what qemu-img reads too; a chain of
// differencing ones (the top one's parent in a folder below, whose parent
// in turn is named by a path that climbs back up to the top's folder)
// reads each sector from the newest image that wrote it, whether its block
// is unwritten or its bit in the block's bitmap is clear.
TEST(Containers, DifferencingVhdsReadTheirParentsWhereTheyNeverWrote) {
  test_support::scratch_dir scratch;
  std::string base = patterned_disk();
  const std::uint32_t block = 256 << 10;
  const std::string base_id(16, '\x11');
  scratch.make_dir("older");
  write(scratch.path_of("base.vhd"),
        test_support::dynamic_vhd_of(base, block, base_id));
  test_support::run_tool(
      "qemu-img", {"convert", "-q", "-f", "vpc", "-O", "raw",
                   scratch.path_of("base.vhd"), scratch.path_of("base.raw")});
  // Compared as truths: a megabyte is not printed.
  ASSERT_TRUE(base == test_support::read_bytes_of(scratch.path_of("base.raw")));
  std::string problem;
  EXPECT_TRUE(base == disk_of(scratch.path_of("base.vhd"), problem));
  EXPECT_EQ("", problem);

  // The middle disk changes a sector in the first block, and the whole of
  // a block of zeros; the top one a sector of each of them again, the
  // disk's last sector, and one its parent changed.
  std::string middle = base;
  middle.replace(512 * 3, 512, std::string(512, 'm'));
  middle.replace(block * 2, block, std::string(block, 'M'));
  const std::string middle_id(16, '\x22');
  write(scratch.path_of("older/middle.vhd"),
        test_support::differencing_vhd_of(
            middle, base, block, middle_id,
            {base_id, "..\\base.vhd", "C:\\vm\\base.vhd", "base.vhd"}));
  std::string top = middle;
  top.replace(512 * 3, 512, std::string(512, 't'));
  top.replace(block * 2 + 512 * 9, 512, std::string(512, 'T'));
  top.replace(top.size() - 512, 512, std::string(512, 'e'));
  top.replace(block * 3 + 512, 1024, std::string(1024, 'u'));
  write(scratch.path_of("top.vhd"),
        test_support::differencing_vhd_of(
            top, middle, block, std::string(16, '\x33'),
            {middle_id, ".\\older/middle.vhd", "", "middle.vhd"}));
  std::string read = disk_of(scratch.path_of("top.vhd"), problem);
  EXPECT_EQ("", problem);
  ASSERT_EQ(top.size(), read.size());
  EXPECT_TRUE(top == read);

  // Parents that can't be had, each said with the parent's recorded name.
  write(scratch.path_of("loop-a.vhd"),
        test_support::differencing_vhd_of(
            base, base, block, std::string(16, 'a'),
            {std::string(16, 'b'), "loop-b.vhd", "", "loop-b.vhd"}));
  write(scratch.path_of("loop-b.vhd"),
        test_support::differencing_vhd_of(
            base, base, block, std::string(16, 'b'),
            {std::string(16, 'a'), "loop-a.vhd", "", "loop-a.vhd"}));
  write(scratch.path_of("self.vhd"),
        test_support::differencing_vhd_of(
            base, base, block, std::string(16, 's'),
            {std::string(16, 's'), "older\\..\\self.vhd", "", "self.vhd"}));
  write(scratch.path_of("absolute.vhd"),
        test_support::differencing_vhd_of(
            base, base, block, std::string(16, 'x'),
            {base_id, "", "C:\\vm\\base.vhd", "base.vhd"}));
  write(scratch.path_of("older/above.vhd"),
        test_support::differencing_vhd_of(
            base, base, block, std::string(16, 'x'),
            {base_id, "..\\base.vhd", "", "base.vhd"}));
  write(
      scratch.path_of("raw-parent.vhd"),
      test_support::differencing_vhd_of(base, base, block, std::string(16, 'x'),
                                        {base_id, "base.raw", "", "base"}));
  const std::pair<const char*, const char*> refused[] = {
      {"loop-a.vhd",
       "is a differencing VHD image whose parent loop-b.vhd is a "
       "differencing VHD image whose parent loop-a.vhd is the image itself, "
       "or an image it backs: the chain of backing files loops"},
      {"self.vhd",
       "is a differencing VHD image whose parent older\\..\\self.vhd is the "
       "image itself, or an image it backs: the chain of backing files "
       "loops"},
      {"absolute.vhd",
       "is a differencing VHD image whose parent base.vhd is named by an "
       "absolute path only, which is not followed; merge it with its parent "
       "(qemu-img convert -O raw)"},
      {"older/above.vhd",
       "is a differencing VHD image whose parent ..\\base.vhd lies outside "
       "the image's directory, where it is not read"},
      {"raw-parent.vhd",
       "is a differencing VHD image whose parent base.raw is no VHD image"},
  };
  for (const auto& [name, want] : refused) {
    SCOPED_TRACE(name);
    disk_of(scratch.path_of(name), problem);
    EXPECT_EQ(want, problem);
  }
}

// Where no opener is set (an image read from memory, as the fuzzer reads
// one), a differencing VHD's parent can't be had, and that is said.
TEST(Containers, DifferencingVhdWithNoDirectoryNamesItsParent) {
  std::string base(4096, 'b');
  std::string image = test_support::differencing_vhd_of(
      base, base, 4096, std::string(16, 'c'),
      {std::string(16, 'p'), ".\\PARENT.VHD", "", "PARENT.VHD"});
  dosfs::unwrapped out;
  ASSERT_TRUE(unwrap_known(
      in_memory(std::vector<std::uint8_t>(image.begin(), image.end())), out));
  EXPECT_EQ(
      "is a differencing VHD image whose parent .\\PARENT.VHD can't be had: "
      "the image lies inside another image or an archive",
      out.problem);
  EXPECT_EQ(0u, out.disk.size);
}

}  // namespace
