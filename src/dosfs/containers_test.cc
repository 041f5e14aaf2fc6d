// The containers' readers on images built in memory whose tables claim
// more than the image holds: each is read as far as it holds, with the
// damage said, at a cost bounded by the image, however large the disk its
// header gives.
#include <cstring>
#include <string>
#include <vector>

#include "dosfs/formats.h"
#include "gtest/gtest.h"
#include "support/floppy_writers.h"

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

}  // namespace
