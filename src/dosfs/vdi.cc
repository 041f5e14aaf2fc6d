// VirtualBox's VDI: a header, a map of the disk's blocks, and the blocks
// written, each after its own extra bytes; a block never written, or
// written as zeros, reads as zeros.
#include <algorithm>
#include <vector>

#include "dosfs/readers.h"

namespace dosfs {

namespace {

constexpr std::uint64_t signature_at = 0x40;
constexpr std::uint32_t unallocated_block = 0xFFFFFFFF;
constexpr std::uint32_t zero_block = 0xFFFFFFFE;
constexpr std::uint32_t max_block_size = 1 << 28;

}  // namespace

bool unwrap_vdi(const byte_source& image, unwrapped& out) {
  if (!holds_at(image, signature_at, "\x7f\x10\xda\xbe", 4)) {
    return false;
  }
  std::uint8_t header[0x190];
  if (read_bytes(image, 0, header, sizeof header) < sizeof header) {
    return not_read(out, "VDI", " whose header is cut short");
  }
  std::uint32_t version = le32(header + 0x44);
  if (version >> 16 != 1) {
    return not_read(out, "VDI", " of version " + std::to_string(version >> 16));
  }
  std::uint64_t map_at = le32(header + 0x154);
  std::uint64_t data_at = le32(header + 0x158);
  std::uint64_t disk_size = le64(header + 0x170);
  std::uint32_t block_size = le32(header + 0x178);
  std::uint64_t block_extra = le32(header + 0x17C);
  std::uint32_t blocks = le32(header + 0x180);
  if (block_size == 0 || block_size % 512 != 0 || block_size > max_block_size ||
      block_extra > max_block_size) {
    return not_read(
        out, "VDI",
        " whose blocks are of " + std::to_string(block_size) + " bytes");
  }
  disk_builder disk{image, "block"};
  disk.add_table_blocks(
      map_at, blocks, block_size, disk_size, [&](const std::uint8_t* entry) {
        std::uint32_t block = le32(entry);
        return block == unallocated_block || block == zero_block
                   ? no_block
                   : data_at + block * (block_size + block_extra) + block_extra;
      });
  return disk.finish(out);
}

}  // namespace dosfs
