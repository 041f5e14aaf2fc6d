// ImageDisk's .IMD: a text header ending in 0x1A, then each track as a
// header (mode, cylinder, head and its flags, sector count, size code), its
// sector numbering map, the optional cylinder and head maps, and each
// sector's record: its data, one fill byte for a sector of one byte value,
// or nothing for one that could not be read.
//
// The disk is the tracks in the order of (cylinder, head), each track's
// sectors in the order of their numbers, whatever the order they were read
// in (lay_out_floppy). A sector that could not be read, or was read with a
// data error, reads as zeros and is damage.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dosfs/readers.h"

namespace dosfs {

namespace {

constexpr std::size_t max_comment = 1 << 16;
constexpr std::uint8_t cylinder_map_flag = 0x80;
constexpr std::uint8_t head_map_flag = 0x40;
constexpr std::uint8_t max_size_code = 6;  // sectors of 8 KiB

// Record types 1 to 8: odd ones hold the sector's data, even ones its fill
// byte; 5 to 8 were read with a data error. 0: the sector could not be
// read.
constexpr std::uint8_t unavailable = 0;
constexpr std::uint8_t max_record_type = 8;

}  // namespace

bool unwrap_imd(const byte_source& image, unwrapped& out) {
  if (!holds_at(image, 0, "IMD ", 4)) {
    return false;
  }
  // The header and comment, up to the 0x1A that ends them.
  std::vector<std::uint8_t> head(static_cast<std::size_t>(
      std::min<std::uint64_t>(max_comment, image.size)));
  head.resize(read_bytes(image, 0, head.data(), head.size()));
  auto end = std::find(head.begin(), head.end(), std::uint8_t{0x1A});
  if (end == head.end()) {
    return not_read(out, "ImageDisk", " whose comment has no end");
  }
  std::uint64_t at = static_cast<std::uint64_t>(end - head.begin()) + 1;
  std::vector<floppy_sector> sectors;
  std::string cut;  // what ended the tracks early
  while (at < image.size && cut.empty()) {
    std::uint8_t h[5];
    if (read_bytes(image, at, h, sizeof h) < sizeof h) {
      cut = "a track header runs off the image";
      break;
    }
    if (h[4] > max_size_code) {
      cut = "a track gives sectors of size code " + std::to_string(h[4]);
      break;
    }
    std::uint32_t size = std::uint32_t{128} << h[4];
    std::size_t count = h[3];
    at += sizeof h;
    std::uint8_t numbers[256];
    if (read_bytes(image, at, numbers, count) < count) {
      cut = "a track's sector map runs off the image";
      break;
    }
    // The cylinder and head maps give the numbers in each sector's ID,
    // which say nothing of where it lies.
    at += count;
    at += (h[2] & cylinder_map_flag) != 0 ? count : 0;
    at += (h[2] & head_map_flag) != 0 ? count : 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (sectors.size() == max_floppy_sectors) {
        cut = "it holds more sectors than a floppy";
        break;
      }
      std::uint8_t type = 0;
      if (read_bytes(image, at, &type, 1) < 1 || type > max_record_type) {
        cut = type > max_record_type
                  ? "a sector record of type " + std::to_string(type)
                  : "a sector runs off the image";
        break;
      }
      ++at;
      floppy_sector s{h[1],
                      static_cast<std::uint8_t>(h[2] & 0x0F),
                      numbers[i],
                      size,
                      floppy_sector::data,
                      0,
                      at};
      if (type == unavailable || type >= 5) {
        s.kind = floppy_sector::unread;
      } else if (type % 2 == 0) {
        s.kind = floppy_sector::fill;
        if (read_bytes(image, at, &s.fill_byte, 1) < 1) {
          cut = "a sector runs off the image";
          break;
        }
      }
      at += type == unavailable ? 0 : type % 2 == 1 ? size : 1;
      sectors.push_back(s);
    }
  }
  if (sectors.empty()) {
    return not_read(out, "ImageDisk", " that holds no sector");
  }
  disk_builder disk{image, "sector"};
  lay_out_floppy(sectors, disk);
  if (!cut.empty()) {
    disk.add_damage(cut);
  }
  return disk.finish(out);
}

}  // namespace dosfs
