// QEMU's qcow2, versions 2 and 3: a header, a table of L1 entries each
// naming an L2 table, and L2 entries each naming a cluster of the disk; a
// cluster never written, or marked as zeros, reads as zeros. A compressed
// cluster (raw deflate) is decoded when it is read. A cluster this image
// never wrote reads from its backing file, when it has one: a file of its
// own directory or below it (open_backing), in any container the table
// knows.
#include <algorithm>
#include <vector>

#include "dosfs/readers.h"

namespace dosfs {

namespace {

constexpr std::uint64_t offset_mask = 0x00FFFFFFFFFFFE00;  // bits 9 to 55
constexpr std::uint64_t compressed_cluster = std::uint64_t{1} << 62;
constexpr std::uint64_t zero_cluster = 1;  // version 3
constexpr std::uint32_t min_cluster_bits = 9;
constexpr std::uint32_t max_cluster_bits = 21;
// Version 3's incompatible features this reader can't read past: an
// external data file, and L2 entries of 128 bits. A dirty image (bit 0)
// is read as it lies; one marked corrupt (bit 1) too, as damage.
constexpr std::uint64_t external_data = 1 << 2;
constexpr std::uint64_t extended_l2 = 1 << 4;
constexpr std::uint64_t marked_corrupt = 1 << 1;

}  // namespace

bool unwrap_qcow2(const byte_source& image, unwrapped& out) {
  if (!holds_at(image, 0, "QFI\xfb", 4)) {
    return false;
  }
  std::uint8_t header[104] = {};
  std::size_t got = read_bytes(image, 0, header, sizeof header);
  std::uint32_t version = be32(header + 4);
  if (got < 72 || (version == 3 && got < sizeof header)) {
    return not_read(out, "qcow2", " whose header is cut short");
  }
  if (version != 2 && version != 3) {
    return not_read(out, "qcow", " of version " + std::to_string(version));
  }
  std::uint64_t features = version == 3 ? be64(header + 72) : 0;
  std::uint32_t cluster_bits = be32(header + 20);
  std::uint64_t disk_size = be64(header + 24);
  std::uint32_t l1_size = be32(header + 36);
  std::uint64_t l1_at = be64(header + 40);
  // The backing file: its disk is read where this one never wrote.
  std::uint64_t backing_at = be64(header + 8);
  std::uint32_t backing_length = be32(header + 16);
  byte_source backing;
  bool backed = backing_at != 0;
  if (backed) {
    std::string name(std::min<std::uint32_t>(backing_length, 1023), '\0');
    name.resize(read_bytes(image, backing_at, name.data(), name.size()));
    std::string why;
    backing_file file;
    if (!open_backing(image, name, file, why) ||
        !backing_disk(image, file, backing, why)) {
      return not_read(out, "qcow2", " whose backing file " + name + " " + why);
    }
  }
  if (be32(header + 32) != 0) {
    return not_read(out, "qcow2", " that is encrypted");
  }
  if ((features & (external_data | extended_l2)) != 0) {
    return not_read(out, "qcow2",
                    " with features this reader lacks; convert it to a raw "
                    "image (qemu-img convert -O raw)");
  }
  if (cluster_bits < min_cluster_bits || cluster_bits > max_cluster_bits) {
    return not_read(
        out, "qcow2",
        " of clusters of 2^" + std::to_string(cluster_bits) + " bytes");
  }
  std::uint64_t cluster = std::uint64_t{1} << cluster_bits;
  std::uint64_t l2_entries = cluster / 8;
  disk_builder disk{image, "cluster"};
  std::size_t below = backed ? disk.add_source(std::move(backing)) : 0;
  // What this image never wrote: its backing file's bytes there, as far
  // as that disk goes, else zeros.
  auto unwritten = [&](std::uint64_t length) {
    std::uint64_t held = 0;
    if (backed && disk.size < disk.pieces[below].size) {
      held = std::min(length, disk.pieces[below].size - disk.size);
      disk.add_piece(below, disk.size, held);
    }
    disk.add_zeros(length - held);
  };
  if ((features & marked_corrupt) != 0) {
    disk.add_damage("qemu marked it corrupt");
  }
  // The L1 table, as much of it as the image holds.
  std::uint64_t l1_bytes = std::uint64_t{l1_size} * 8;
  std::vector<std::uint8_t> l1(
      static_cast<std::size_t>(std::min(l1_bytes, image.size)));
  l1.resize(read_bytes(image, l1_at, l1.data(), l1.size()) / 8 * 8);
  disk.tables_read += l1.size();
  if (l1.size() < l1_bytes) {
    disk.add_damage("its cluster table runs off the image; read as zeros");
  }
  std::vector<std::uint8_t> l2(static_cast<std::size_t>(cluster));
  for (std::size_t i = 0; i * 8 < l1.size() && disk.size < disk_size; ++i) {
    std::uint64_t table_at = be64(&l1[8 * i]) & offset_mask;
    std::uint64_t span = std::min(cluster * l2_entries, disk_size - disk.size);
    if (table_at == 0) {
      unwritten(span);
      continue;
    }
    if (disk.read_table(table_at, l2.data(), l2.size()) < l2.size()) {
      disk.add_zeros(span);
      continue;
    }
    for (std::uint64_t j = 0; j < l2_entries && disk.size < disk_size; ++j) {
      std::uint64_t entry = be64(&l2[8 * j]);
      std::uint64_t length = std::min(cluster, disk_size - disk.size);
      if ((entry & compressed_cluster) != 0) {
        // Where its deflated bytes begin, in the low bits, and how many
        // sectors they take beyond the first, in the bits above them.
        std::uint32_t offset_bits = 62 - (cluster_bits - 8);
        std::uint64_t at = entry & ((std::uint64_t{1} << offset_bits) - 1);
        std::uint64_t sectors =
            (entry >> offset_bits &
             ((std::uint64_t{1} << (cluster_bits - 8)) - 1)) +
            1;
        // The length is in whole sectors from the one the bytes begin in,
        // so it runs up to 511 bytes past them, into the next cluster's:
        // the cluster surely holds only what is left.
        std::uint64_t packed = sectors * 512 - (at & 511);
        disk.add_deflated(at, packed, packed > 511 ? packed - 511 : 1,
                          static_cast<std::uint32_t>(cluster), length, false);
        continue;
      }
      std::uint64_t at = entry & offset_mask;
      if (version == 3 && (entry & zero_cluster) != 0) {
        disk.add_zeros(length);
      } else if (at == 0) {
        unwritten(length);
      } else {
        disk.add_image_bytes(at, length);
      }
    }
  }
  unwritten(disk_size - disk.size);  // past the table: never written
  return disk.finish(out);
}

}  // namespace dosfs
