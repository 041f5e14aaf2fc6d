// Virtual PC's and Hyper-V's VHD: a fixed disk (the raw sectors followed by
// a 512-byte footer), or a dynamic one (a copy of the footer first, a
// dynamic header, and a block allocation table of the blocks written).
#include <algorithm>
#include <cstring>
#include <vector>

#include "dosfs/readers.h"

namespace dosfs {

namespace {

constexpr std::size_t footer_size = 512;
constexpr std::size_t header_size = 1024;
constexpr std::uint32_t fixed_disk = 2;
constexpr std::uint32_t dynamic_disk = 3;
constexpr std::uint32_t differencing_disk = 4;
constexpr std::uint32_t unused_block = 0xFFFFFFFF;
constexpr std::uint32_t max_block_size = 1 << 28;
constexpr std::uint64_t sector = 512;

// The disk of a dynamic VHD: its blocks as the table places them, each
// after its sector bitmap; a block never written reads as zeros.
bool dynamic_disk_of(const byte_source& image, const std::uint8_t* footer,
                     unwrapped& out) {
  std::uint8_t header[header_size];
  std::uint64_t header_at = be64(footer + 16);
  if (read_bytes(image, header_at, header, sizeof header) < sizeof header ||
      std::memcmp(header, "cxsparse", 8) != 0) {
    return not_read(out, "dynamic VHD", " whose dynamic header is lost");
  }
  std::uint64_t table_at = be64(header + 16);
  std::uint32_t entries = be32(header + 28);
  std::uint32_t block_size = be32(header + 32);
  if (block_size == 0 || block_size % sector != 0 ||
      block_size > max_block_size) {
    return not_read(
        out, "dynamic VHD",
        " whose blocks are of " + std::to_string(block_size) + " bytes");
  }
  // The bitmap of a block's sectors, in whole sectors.
  std::uint64_t bitmap =
      (block_size / sector + 8 * sector - 1) / (8 * sector) * sector;
  std::uint64_t disk_size = be64(footer + 48);
  disk_builder disk{image, "block"};
  disk.add_table_blocks(
      table_at, entries, block_size, disk_size, [&](const std::uint8_t* entry) {
        std::uint32_t block = be32(entry);
        return block == unused_block ? no_block : block * sector + bitmap;
      });
  return disk.finish(out);
}

}  // namespace

bool unwrap_vhd(const byte_source& image, unwrapped& out) {
  // A dynamic VHD begins with a copy of its footer; a fixed one has only
  // the footer at its end.
  std::uint8_t footer[footer_size];
  bool copy_first =
      read_bytes(image, 0, footer, sizeof footer) == sizeof footer &&
      std::memcmp(footer, "conectix", 8) == 0;
  if (!copy_first && (image.size < sizeof footer ||
                      read_bytes(image, image.size - sizeof footer, footer,
                                 sizeof footer) < sizeof footer ||
                      std::memcmp(footer, "conectix", 8) != 0)) {
    return false;
  }
  std::uint32_t type = be32(footer + 60);
  // An image of the footer alone is a fixed disk of no sectors: its
  // footer is at its end too.
  if (copy_first && image.size == sizeof footer && type == fixed_disk) {
    copy_first = false;
  }
  if (type == dynamic_disk) {
    return dynamic_disk_of(image, footer, out);
  }
  if (type == differencing_disk) {
    return not_read(out, "differencing VHD",
                    "; merge it with its parent (qemu-img convert -O raw)");
  }
  if (type != fixed_disk || copy_first) {
    return not_read(out, "VHD", " of disk type " + std::to_string(type));
  }
  out.disk = part_of(image, {extent{0, image.size - sizeof footer}});
  return true;
}

}  // namespace dosfs
