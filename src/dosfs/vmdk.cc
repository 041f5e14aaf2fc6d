// VMware's VMDK, as one file of a hosted sparse extent: a header, a grain
// directory naming grain tables, and grain tables naming the grains of the
// disk; a grain never written reads as zeros. A stream-optimized one's
// grains are compressed (zlib), each after a marker, and its tables found
// through the footer at its end; a grain is decoded when it is read. An
// old COWD sparse disk is named, not read. A descriptor's extents are files
// of its own directory or below it (open_named): flat ones read where they
// lie, sparse ones as above, one after the other; a snapshot's descriptor,
// which has a parent, is named, not read.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dosfs/readers.h"

namespace dosfs {

namespace {

constexpr std::uint64_t sector = 512;
constexpr std::uint32_t compressed_grains = 1 << 16;
constexpr std::uint64_t max_grain_sectors = 1 << 12;
constexpr std::uint32_t max_table_entries = 1 << 16;
constexpr std::uint32_t zero_grain = 1;  // with the zeroed-grain flag
constexpr std::uint16_t deflate_algorithm = 1;

const char convert_hint[] =
    "; convert it to a raw image (qemu-img convert -O raw)";

}  // namespace

namespace {

constexpr std::size_t max_descriptor = 1 << 16;

// A descriptor's extent lines ("RW 2880 FLAT "disk-flat.vmdk" 0"): each
// extent's sectors, its kind, and its file and offset there, in order;
// and the parent it names, if any. False when the text is no descriptor.
struct descriptor_extent {
  std::uint64_t sectors;
  std::string kind;  // FLAT, SPARSE, ZERO, ...
  std::string file;
  std::uint64_t offset;  // in sectors, FLAT only
};

bool parse_descriptor(const std::string& text,
                      std::vector<descriptor_extent>& extents,
                      bool& has_parent) {
  has_parent = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end;
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.rfind("parentCID=", 0) == 0) {
      has_parent = line.compare(10, std::string::npos, "ffffffff") != 0;
      continue;
    }
    std::size_t q1 = line.find('"');
    std::size_t q2 = q1 == std::string::npos ? q1 : line.find('"', q1 + 1);
    if ((line.rfind("RW ", 0) != 0 && line.rfind("RDONLY ", 0) != 0 &&
         line.rfind("NOACCESS ", 0) != 0)) {
      continue;
    }
    descriptor_extent e{};
    char kind[16] = {};
    unsigned long long sectors = 0;
    if (std::sscanf(line.c_str(), "%*s %llu %15s", &sectors, kind) != 2) {
      return false;
    }
    e.sectors = sectors;
    e.kind = kind;
    if (q2 != std::string::npos) {
      e.file = line.substr(q1 + 1, q2 - q1 - 1);
      unsigned long long offset = 0;
      if (std::sscanf(line.c_str() + q2 + 1, "%llu", &offset) == 1) {
        e.offset = offset;
      }
    }
    extents.push_back(std::move(e));
  }
  return !extents.empty();
}

bool read_descriptor(const byte_source& image, std::string& text) {
  if (!holds_at(image, 0, "# Disk DescriptorFile", 21) ||
      image.size > max_descriptor) {
    return false;
  }
  text.resize(static_cast<std::size_t>(image.size));
  text.resize(read_bytes(image, 0, text.data(), text.size()));
  return true;
}

// The disk of a descriptor's extents, each opened beside it.
bool unwrap_descriptor(const byte_source& image, unwrapped& out) {
  std::string text;
  std::vector<descriptor_extent> extents;
  bool has_parent = false;
  if (!read_descriptor(image, text) ||
      !parse_descriptor(text, extents, has_parent)) {
    return not_read(
        out, "VMDK",
        std::string(" descriptor that names no extent") + convert_hint);
  }
  if (has_parent) {
    return not_read(out, "VMDK",
                    std::string(" descriptor of a snapshot, whose parent is "
                                "not read") +
                        convert_hint);
  }
  disk_builder disk{image, "grain"};
  for (const descriptor_extent& e : extents) {
    std::uint64_t length = e.sectors > ~std::uint64_t{0} / sector
                               ? ~std::uint64_t{0} / sector * sector
                               : e.sectors * sector;
    if (e.kind == "ZERO") {
      disk.add_zeros(length);
      continue;
    }
    if (e.kind != "FLAT" && e.kind != "SPARSE") {
      return not_read(out, "VMDK",
                      " descriptor of extents of kind " + e.kind +
                          ", which this reader lacks" + convert_hint);
    }
    byte_source file;
    std::string why;
    if (!open_named(e.file, image.nesting, file, why)) {
      return not_read(out, "VMDK",
                      " descriptor that names " + e.file + ", which " + why);
    }
    if (e.kind == "FLAT") {
      disk.add_piece(disk.add_source(std::move(file)), e.offset * sector,
                     length);
      continue;
    }
    unwrapped sparse;
    if (!holds_at(file, 0, "KDMV", 4) || !unwrap_vmdk(file, sparse) ||
        !sparse.problem.empty()) {
      return not_read(out, "VMDK",
                      " descriptor whose extent " + e.file +
                          " is no sparse extent the reader knows" +
                          convert_hint);
    }
    if (!sparse.damage.empty()) {
      disk.add_damage(e.file + ": " + sparse.damage);
    }
    disk.add_piece(disk.add_source(std::move(sparse.disk)), 0, length);
  }
  return disk.finish(out);
}

}  // namespace

std::vector<std::string> descriptor_files(const byte_source& image) {
  std::string text;
  std::vector<descriptor_extent> extents;
  bool has_parent = false;
  std::vector<std::string> files;
  if (read_descriptor(image, text) &&
      parse_descriptor(text, extents, has_parent)) {
    for (descriptor_extent& e : extents) {
      if (!e.file.empty()) {
        files.push_back(std::move(e.file));
      }
    }
  }
  return files;
}

bool unwrap_vmdk(const byte_source& image, unwrapped& out) {
  if (holds_at(image, 0, "COWD", 4)) {
    return not_read(out, "VMDK",
                    std::string(" of an old sparse disk") + convert_hint);
  }
  if (holds_at(image, 0, "# Disk DescriptorFile", 21)) {
    return unwrap_descriptor(image, out);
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
  bool compressed = (flags & compressed_grains) != 0;
  if (compressed && directory_at == ~std::uint64_t{0}) {
    // Written as a stream: the tables come last, and the footer before the
    // end-of-stream marker, a copy of the header, says where.
    if (image.size < 1024 ||
        read_bytes(image, image.size - 1024, header, sizeof header) <
            sizeof header ||
        std::memcmp(header, "KDMV", 4) != 0) {
      return not_read(out, "stream-optimized VMDK",
                      " whose footer is missing" + std::string(convert_hint));
    }
    table_entries = le32(header + 44);
    directory_at = le64(header + 56);
  }
  if (compressed && le16(header + 77) != deflate_algorithm) {
    return not_read(
        out, "stream-optimized VMDK",
        " compressed other than by deflate" + std::string(convert_hint));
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
      std::uint8_t marker[12];
      if (at == 0 || at == zero_grain) {
        disk.add_zeros(length);
      } else if (!compressed) {
        disk.add_image_bytes(at * sector, length);
      } else if (read_bytes(image, at * sector, marker, sizeof marker) <
                 sizeof marker) {
        disk.add_image_bytes(at * sector, length);  // damage: outside
      } else {
        // A grain marker (its sector on the disk, and the length of what
        // follows), then the grain in zlib's wrapping.
        std::uint32_t packed = le32(marker + 8);
        disk.add_deflated(at * sector + sizeof marker, packed, packed,
                          static_cast<std::uint32_t>(grain), length, true);
      }
    }
  }
  disk.add_zeros(disk_size - disk.size);  // past the directory: unwritten
  return disk.finish(out);
}

}  // namespace dosfs
