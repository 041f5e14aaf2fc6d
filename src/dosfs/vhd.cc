// Virtual PC's and Hyper-V's VHD: a fixed disk (the raw sectors followed by
// a 512-byte footer), a dynamic one (a copy of the footer first, a dynamic
// header, and a block allocation table of the blocks written), or a
// differencing one, a dynamic disk whose header names its parent: the disk
// it was made from, of which it holds only the sectors written since. The
// parent is found by the path relative to the child's directory that its
// header records, in the child's directory or below it (open_backing), and
// may be differencing too.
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

// The parent locator that names the parent by a path relative to the
// child's directory, in UTF-16LE.
constexpr char relative_locator[] = "W2ru";
constexpr char absolute_locator[] = "W2ku";
constexpr std::size_t locators = 8;
constexpr std::uint32_t max_locator_bytes = 1 << 16;

// UTF-16 (little- or big-endian) as UTF-8, to its first NUL; false when
// it holds a lone surrogate.
bool utf8_of_utf16(const std::uint8_t* p, std::size_t length, bool big,
                   std::string& text) {
  text.clear();
  auto unit = [&](std::size_t i) -> std::uint32_t {
    return big ? be16(p + 2 * i) : le16(p + 2 * i);
  };
  std::size_t units = length / 2;
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t c = unit(i);
    if (c == 0) {
      break;
    }
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(++i) - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      return false;
    }
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xC0 | c >> 6);
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text += static_cast<char>(0xE0 | c >> 12);
      text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | c >> 18);
      text += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return true;
}

// The footer of a VHD: at its end, or, for an image cut short, the copy
// a dynamic one has first; false when it has neither.
bool footer_of(const byte_source& image, std::uint8_t* footer) {
  if (image.size >= footer_size &&
      read_bytes(image, image.size - footer_size, footer, footer_size) ==
          footer_size &&
      std::memcmp(footer, "conectix", 8) == 0) {
    return true;
  }
  return read_bytes(image, 0, footer, footer_size) == footer_size &&
         std::memcmp(footer, "conectix", 8) == 0;
}

// The parent a differencing VHD's header names, opened and read: by the
// path of its relative locator, checked to be the disk the child was made
// from (its footer's identifier is the one the header records). False,
// with out's problem saying why, when it can't be.
bool parent_of(const byte_source& image, const std::uint8_t* header,
               byte_source& parent, unwrapped& out) {
  std::string name;
  std::string recorded;  // the parent's name in the header, for messages
  bool has_absolute = false;
  utf8_of_utf16(header + 64, 512, true, recorded);
  for (std::size_t i = 0; i < locators; ++i) {
    const std::uint8_t* entry = header + 576 + 24 * i;
    if (std::memcmp(entry, absolute_locator, 4) == 0) {
      has_absolute = true;
    }
    if (std::memcmp(entry, relative_locator, 4) != 0) {
      continue;
    }
    std::uint32_t length = std::min(be32(entry + 8), max_locator_bytes);
    std::vector<std::uint8_t> bytes(length);
    bytes.resize(read_bytes(image, be64(entry + 16), bytes.data(), length));
    if (bytes.size() < length ||
        !utf8_of_utf16(bytes.data(), bytes.size(), false, name)) {
      not_read(out, "differencing VHD", " whose parent locator can't be read");
      return false;
    }
    break;
  }
  if (name.empty()) {
    not_read(out, "differencing VHD",
             " whose parent " + recorded + " is named by " +
                 (has_absolute ? "an absolute path only, which is not followed"
                               : "no path the reader follows") +
                 "; merge it with its parent (qemu-img convert -O raw)");
    return false;
  }
  backing_file file;
  std::string why;
  if (open_backing(image, name, file, why)) {
    std::uint8_t footer[footer_size];
    if (!footer_of(file.file, footer)) {
      why = "is no VHD image";
    } else if (std::memcmp(footer + 68, header + 40, 16) != 0) {
      why = "is not the disk it was made from: its identifier differs";
    } else if (backing_disk(image, file, parent, why)) {
      return true;
    }
  }
  not_read(out, "differencing VHD", " whose parent " + name + " " + why);
  return false;
}

// The disk of a dynamic VHD: its blocks as the table places them, each
// after its sector bitmap; a block never written reads as zeros. Of a
// differencing one, a block never written reads from its parent, and so
// does each sector of a block whose bit in the block's bitmap is clear.
bool dynamic_disk_of(const byte_source& image, const std::uint8_t* footer,
                     bool differencing, unwrapped& out) {
  const char* what = differencing ? "differencing VHD" : "dynamic VHD";
  std::uint8_t header[header_size];
  std::uint64_t header_at = be64(footer + 16);
  if (read_bytes(image, header_at, header, sizeof header) < sizeof header ||
      std::memcmp(header, "cxsparse", 8) != 0) {
    return not_read(out, what, " whose dynamic header is lost");
  }
  std::uint64_t table_at = be64(header + 16);
  std::uint32_t entries = be32(header + 28);
  std::uint32_t block_size = be32(header + 32);
  if (block_size == 0 || block_size % sector != 0 ||
      block_size > max_block_size) {
    return not_read(
        out, what,
        " whose blocks are of " + std::to_string(block_size) + " bytes");
  }
  // The bitmap of a block's sectors, in whole sectors.
  std::uint32_t block_sectors = block_size / sector;
  std::uint64_t bitmap =
      (block_sectors + 8 * sector - 1) / (8 * sector) * sector;
  std::uint64_t disk_size = be64(footer + 48);
  if (!differencing) {
    disk_builder disk{image, "block"};
    disk.add_table_blocks(
        table_at, entries, block_size, disk_size,
        [&](const std::uint8_t* entry) {
          std::uint32_t block = be32(entry);
          return block == unused_block ? no_block : block * sector + bitmap;
        });
    return disk.finish(out);
  }
  byte_source parent;
  if (!parent_of(image, header, parent, out)) {
    return true;
  }
  disk_builder disk{image, "block"};
  std::size_t below = disk.add_source(std::move(parent));
  // What this image never wrote: its parent's bytes there, as far as that
  // disk goes, else zeros.
  auto unwritten = [&](std::uint64_t length) {
    std::uint64_t held = 0;
    if (disk.size < disk.pieces[below].size) {
      held = std::min(length, disk.pieces[below].size - disk.size);
      disk.add_piece(below, disk.size, held);
    }
    disk.add_zeros(length - held);
  };
  std::vector<std::uint8_t> table(64 << 10);
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(bitmap));
  std::uint64_t done = 0;  // entries of the table read
  while (disk.size < disk_size && done < entries) {
    std::size_t asked = static_cast<std::size_t>(
        std::min<std::uint64_t>(table.size() / 4, entries - done));
    std::size_t got =
        disk.read_table(table_at + 4 * done, table.data(), 4 * asked) / 4;
    for (std::size_t i = 0; i < got && disk.size < disk_size; ++i) {
      std::uint64_t length =
          std::min<std::uint64_t>(block_size, disk_size - disk.size);
      std::uint32_t block = be32(&table[4 * i]);
      if (block == unused_block) {
        unwritten(length);
        continue;
      }
      std::uint64_t at = std::uint64_t{block} * sector;
      if (disk.read_table(at, bits.data(), bits.size()) < bits.size()) {
        // Its bitmap is lost: the block as the image holds it, which is
        // damage already.
        disk.add_image_bytes(at + bitmap, length);
        continue;
      }
      // Runs of sectors of one source: set bits this image's, clear ones
      // the parent's.
      std::uint64_t sectors = (length + sector - 1) / sector;
      std::uint64_t run_start = 0;
      for (std::uint64_t k = 1; k <= sectors; ++k) {
        auto mine = [&](std::uint64_t n) {
          return (bits[n / 8] >> (7 - n % 8) & 1) != 0;
        };
        if (k < sectors && mine(k) == mine(run_start)) {
          continue;
        }
        std::uint64_t from = run_start * sector;
        std::uint64_t run = std::min(k * sector, length) - from;
        if (mine(run_start)) {
          disk.add_image_bytes(at + bitmap + from, run);
        } else {
          unwritten(run);
        }
        run_start = k;
      }
    }
    done += got;
    if (got < asked) {
      break;  // the table's lost entries read from the parent, below
    }
  }
  unwritten(disk_size - disk.size);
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
  if (type == dynamic_disk || type == differencing_disk) {
    return dynamic_disk_of(image, footer, type == differencing_disk, out);
  }
  if (type != fixed_disk || copy_first) {
    return not_read(out, "VHD", " of disk type " + std::to_string(type));
  }
  out.disk = part_of(image, {extent{0, image.size - sizeof footer}});
  return true;
}

}  // namespace dosfs
