// VMware's VMDK, as one file of a hosted sparse extent: a header, a grain
// directory naming grain tables, and grain tables naming the grains of the
// disk; a grain never written reads as zeros. A descriptor that names
// extent files of its own, an old COWD sparse disk and a stream-optimized
// (compressed) one are named, not read.
#include <algorithm>
#include <vector>

#include "dosfs/readers.h"

namespace dosfs {

namespace {

constexpr std::uint64_t sector = 512;
constexpr std::uint32_t compressed_grains = 1 << 16;
constexpr std::uint64_t max_grain_sectors = 1 << 12;
constexpr std::uint32_t max_table_entries = 1 << 16;
constexpr std::uint32_t zero_grain = 1;  // with the zeroed-grain flag

const char convert_hint[] =
    "; convert it to a raw image (qemu-img convert -O raw)";

}  // namespace

bool unwrap_vmdk(const byte_source& image, unwrapped& out) {
  if (holds_at(image, 0, "COWD", 4)) {
    return not_read(out, "VMDK",
                    std::string(" of an old sparse disk") + convert_hint);
  }
  if (holds_at(image, 0, "# Disk DescriptorFile", 21)) {
    return not_read(out, "VMDK",
                    std::string(" descriptor, whose extents are files of "
                                "their own") +
                        convert_hint);
  }
  if (!holds_at(image, 0, "KDMV", 4)) {
    return false;
  }
  std::uint8_t header[80];
  if (read_bytes(image, 0, header, sizeof header) < sizeof header) {
    return not_read(out, "VMDK", " whose header is cut short");
  }
  std::uint32_t flags = le32(header + 8);
  std::uint64_t capacity = le64(header + 12);  // in sectors
  std::uint64_t grain_sectors = le64(header + 20);
  std::uint32_t table_entries = le32(header + 44);
  std::uint64_t directory_at = le64(header + 56);  // in sectors
  if ((flags & compressed_grains) != 0) {
    return not_read(
        out, "stream-optimized VMDK",
        std::string(", whose grains are compressed") + convert_hint);
  }
  if (grain_sectors == 0 || grain_sectors > max_grain_sectors ||
      table_entries == 0 || table_entries > max_table_entries) {
    return not_read(out, "VMDK", " whose grain tables can't be laid out");
  }
  std::uint64_t grain = grain_sectors * sector;
  std::uint64_t table_span = grain * table_entries;
  std::uint64_t disk_size = capacity > ~std::uint64_t{0} / sector
                                ? ~std::uint64_t{0} / sector * sector
                                : capacity * sector;
  disk_builder disk{image, "grain"};
  // The grain directory, as much of it as the image holds.
  std::uint64_t tables = disk_size / table_span + (disk_size % table_span != 0);
  std::uint64_t directory_bytes =
      std::min(tables, (image.size + 3) / 4 + 1) * 4;
  std::vector<std::uint8_t> directory(
      static_cast<std::size_t>(directory_bytes));
  directory.resize(read_bytes(image, directory_at * sector, directory.data(),
                              directory.size()) /
                   4 * 4);
  disk.tables_read += directory.size();
  if (directory.size() < tables * 4) {
    disk.add_damage("its grain directory runs off the image; read as zeros");
  }
  std::vector<std::uint8_t> table(std::size_t{table_entries} * 4);
  for (std::size_t i = 0; i * 4 < directory.size() && disk.size < disk_size;
       ++i) {
    std::uint64_t table_at = le32(&directory[4 * i]);
    std::uint64_t span = std::min(table_span, disk_size - disk.size);
    if (table_at == 0 || disk.read_table(table_at * sector, table.data(),
                                         table.size()) < table.size()) {
      disk.add_zeros(span);
      continue;
    }
    for (std::uint32_t j = 0; j < table_entries && disk.size < disk_size; ++j) {
      std::uint64_t at = le32(&table[4 * j]);
      std::uint64_t length = std::min(grain, disk_size - disk.size);
      if (at == 0 || at == zero_grain) {
        disk.add_zeros(length);
      } else {
        disk.add_image_bytes(at * sector, length);
      }
    }
  }
  disk.add_zeros(disk_size - disk.size);  // past the directory: unwritten
  return disk.finish(out);
}

}  // namespace dosfs
