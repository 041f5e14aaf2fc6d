/*
 * Builds VHD images in memory from the bytes of a raw disk. The two public functions cut the disk
 * into blocks, leave a block empty when it need not be stored, and pass the list to vhd_of, which
 * lays out the image and fills in its offsets and checksums. A dynamic image stores the blocks
 * that hold a nonzero byte; a differencing one stores those with a sector unlike the parent's, and
 * marks such sectors in the block's bitmap.
 */
#include "support/vhd_writer.h"

#include <algorithm>
#include <vector>

namespace test_support {

namespace {

constexpr std::uint64_t sector = 512;

// Writes the low n bytes of v, highest first: 0x10000 in 4 bytes is 00 01 00 00. The string must
// already reach to at + n, as it is not grown here.
void put_be(std::string& bytes, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) {
    bytes[at + i] = static_cast<char>(v >> (8 * (n - 1 - i)));
  }
}

// Ones' complement of the sum of the bytes, as the footer and the dynamic
// header keep it (with their own checksum field zero).
std::uint32_t checksum_of(const std::string& bytes) {
  std::uint32_t sum = 0;
  for (char c : bytes) {
    sum += static_cast<unsigned char>(c);
  }
  return ~sum;
}

// Up to a whole sector: 0 stays 0, 1 and 512 both give 512.
std::uint64_t round_up(std::uint64_t n) {
  return (n + sector - 1) / sector * sector;
}

// The cylinders, heads and sectors a VHD's footer gives for a disk's size,
// by the format's own rule.
std::uint32_t geometry_of(std::uint64_t size) {
  // A 10 MiB disk has 20480 sectors; at 17 a track that is 1204 tracks, for which 4 heads, the
  // minimum, are enough, and so 301 cylinders. Larger disks move on to 31, 63 and then 255 sectors
  // a track.
  std::uint64_t total =
      std::min<std::uint64_t>(size / sector, 65535 * 16 * 255);
  std::uint64_t per_track = 0;
  std::uint64_t heads = 0;
  std::uint64_t cylinder_heads = 0;
  if (total >= 65535 * 16 * 63) {
    per_track = 255;
    heads = 16;
    cylinder_heads = total / per_track;
  } else {
    per_track = 17;
    cylinder_heads = total / per_track;
    heads = std::max<std::uint64_t>((cylinder_heads + 1023) / 1024, 4);
    if (cylinder_heads >= heads * 1024 || heads > 16) {
      per_track = 31;
      heads = 16;
      cylinder_heads = total / per_track;
    }
    if (cylinder_heads >= heads * 1024) {
      per_track = 63;
      heads = 16;
      cylinder_heads = total / per_track;
    }
  }
  // Cylinders take the upper 16 bits, heads the next 8, sectors per track the lowest 8.
  return static_cast<std::uint32_t>((cylinder_heads / heads) << 16 |
                                    heads << 8 | per_track);
}

std::string footer_of(std::uint64_t size, std::uint32_t type,
                      const std::string& unique_id) {
  std::string f(512, '\0');
  f.replace(0, 8, "conectix");
  put_be(f, 8, 2, 4);            // features: reserved bit
  put_be(f, 12, 0x10000, 4);     // version 1.0
  put_be(f, 16, 512, 8);         // the dynamic header
  put_be(f, 24, 0x2B000000, 4);  // written in 2022
  f.replace(28, 4, "win ");  // whose size is the footer's, not its geometry's
  put_be(f, 32, 0x000A0000, 4);
  f.replace(36, 4, "Wi2k");
  put_be(f, 40, size, 8);
  put_be(f, 48, size, 8);
  put_be(f, 56, geometry_of(size), 4);
  put_be(f, 60, type, 4);
  // unique_id must hold at least 16 bytes: a shorter one would make replace shrink the footer
  // below 512.
  f.replace(68, 16, unique_id.substr(0, 16));
  // Comes last, because a field set later would be missing from the sum.
  put_be(f, 64, checksum_of(f), 4);
  return f;
}

// For ASCII only, where the high byte is zero: "A" is 00 41 when big, else 41 00.
std::string utf16(const std::string& ascii, bool big) {
  std::string out;
  for (char c : ascii) {
    out += big ? '\0' : c;
    out += big ? c : '\0';
  }
  return out;
}

// The image: footer copy, header, table, locators' data, blocks, footer.
// written[i] is, for each block, the bitmap and data to write, or empty
// for a block never written.
std::string vhd_of(std::uint64_t size, std::uint32_t type,
                   std::uint32_t block_size, const std::string& unique_id,
                   const vhd_parent* parent,
                   const std::vector<std::string>& blocks) {
  std::string footer = footer_of(size, type, unique_id);
  std::string header(1024, '\0');
  header.replace(0, 8, "cxsparse");
  put_be(header, 8, ~std::uint64_t{0}, 8);
  // Right after the footer copy (512) and the header (1024).
  std::uint64_t table_at = 1536;
  put_be(header, 16, table_at, 8);
  put_be(header, 24, 0x10000, 4);
  put_be(header, 28, blocks.size(), 4);
  put_be(header, 32, block_size, 4);
  std::string image = footer + header;
  // Entries start as all ones, the mark of a block that is not stored. Three blocks need 12 bytes,
  // rounded up to 512, so what follows the table begins at 2048.
  image.resize(table_at + round_up(4 * blocks.size()), '\xff');
  if (parent != nullptr) {
    image.replace(512 + 40, 16, parent->unique_id.substr(0, 16));
    // The name takes two bytes a character from header offset 64, and the locators begin at 576,
    // so 256 characters is the most that fits.
    image.replace(512 + 64, 2 * parent->name.size(), utf16(parent->name, true));
    int entry = 0;
    for (const auto& [code, path] :
         {std::pair<const char*, std::string>{"W2ku", parent->absolute},
          {"W2ru", parent->relative}}) {
      if (path.empty()) {
        continue;
      }
      std::string data = utf16(path, false);
      // entry moves on only for a path that is there, so with no absolute path the relative one
      // gets the first slot.
      std::size_t at = 512 + 576 + 24 * entry++;
      image.replace(at, 4, code);
      put_be(image, at + 4, round_up(data.size()), 4);
      put_be(image, at + 8, data.size(), 4);
      put_be(image, at + 16, image.size(), 8);
      image += data;
      image.resize(round_up(image.size()), '\0');
    }
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].empty()) {
      continue;
    }
    // The entry counts sectors, not bytes, so a block at byte 2048 gets 4. This works because each
    // part before it fills whole sectors.
    put_be(image, table_at + 4 * i, image.size() / sector, 4);
    image += blocks[i];
  }
  // Only now are the parent's fields and the locators in place, so only now can the header be
  // summed.
  std::string with_sum = image.substr(512, 1024);
  put_be(with_sum, 36, checksum_of(with_sum), 4);
  image.replace(512, 1024, with_sum);
  return image + footer;
}

std::uint64_t bitmap_bytes(std::uint32_t block_size) {
  // One bit a sector: a 2 MiB block has 4096 sectors and so 512 bytes of bitmap; a smaller block
  // still takes a full sector.
  return round_up((block_size / sector + 7) / 8);
}

}  // namespace

std::string dynamic_vhd_of(const std::string& raw, std::uint32_t block_size,
                           const std::string& unique_id) {
  // Rounded up, so a disk that ends inside a block gets an entry for it. block_size must not be
  // zero.
  std::vector<std::string> blocks((raw.size() + block_size - 1) / block_size);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::string data = raw.substr(i * block_size, block_size);
    if (data.find_first_not_of('\0') == std::string::npos) {
      continue;
    }
    // The last block may be cut short by the end of the disk, but is stored at full length.
    data.resize(block_size, '\0');
    blocks[i] = std::string(bitmap_bytes(block_size), '\xff') + data;
  }
  return vhd_of(raw.size(), 3, block_size, unique_id, nullptr, blocks);
}

std::string differencing_vhd_of(const std::string& raw,
                                const std::string& parent_raw,
                                std::uint32_t block_size,
                                const std::string& unique_id,
                                const vhd_parent& parent) {
  std::vector<std::string> blocks((raw.size() + block_size - 1) / block_size);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::string bitmap(bitmap_bytes(block_size), '\0');
    // Sectors not marked in the bitmap keep this filler, so a reader that takes them from here and
    // not from the parent returns wrong bytes.
    std::string data(block_size, '\xee');
    bool differs = false;
    for (std::uint64_t s = 0; s < block_size / sector; ++s) {
      std::uint64_t at = i * block_size + s * sector;
      if (at >= raw.size()) {
        break;
      }
      // parent_raw should be at least as long as raw, since substr throws for a start beyond the
      // end.
      std::string mine = raw.substr(at, sector);
      if (mine != parent_raw.substr(at, sector)) {
        differs = true;
        // The highest bit of a byte stands for its first sector: sector 10 sets 0x20 in bitmap[1].
        bitmap[s / 8] = static_cast<char>(bitmap[s / 8] | 0x80 >> s % 8);
        data.replace(s * sector, mine.size(), mine);
      }
    }
    if (differs) {
      blocks[i] = bitmap + data;
    }
  }
  return vhd_of(raw.size(), 4, block_size, unique_id, &parent, blocks);
}

}  // namespace test_support
