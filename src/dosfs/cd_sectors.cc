// A CD's raw sectors, as a .BIN holds them: 2352 bytes each, a 12-byte sync
// pattern and a header first, then in mode 1 the 2048 bytes of user data
// after the header, in mode 2 form 1 after the header and an 8-byte
// subheader. The disk is the user data of every sector, read where it lies
// (a strided extent), which costs nothing beyond the image.
#include <cstring>

#include "dosfs/readers.h"

namespace dosfs {

namespace {

constexpr std::uint64_t raw_sector = 2352;
constexpr std::uint32_t user_data = 2048;
constexpr std::uint64_t descriptor_sector = 16;  // ISO 9660's first
constexpr std::uint8_t form_2 = 0x20;            // in mode 2's submode byte

bool sync_at(const byte_source& image, std::uint64_t sector) {
  static const char sync[] = "\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x00";
  return holds_at(image, sector * raw_sector, sync, 12);
}

}  // namespace

bool unwrap_raw_cd(const byte_source& image, unwrapped& out) {
  if (image.size < (descriptor_sector + 1) * raw_sector || !sync_at(image, 0) ||
      !sync_at(image, descriptor_sector)) {
    return false;
  }
  // The mode of the sector of the first volume descriptor says where the
  // user data lies in every sector.
  std::uint8_t header[24];
  if (read_bytes(image, descriptor_sector * raw_sector, header, sizeof header) <
      sizeof header) {
    return false;
  }
  std::uint32_t data_at = 0;
  if (header[15] == 1) {
    data_at = 16;
  } else if (header[15] == 2 && (header[18] & form_2) == 0) {
    data_at = 24;
  } else {
    return not_read(out, "raw CD",
                    header[15] == 2
                        ? " of mode 2 form 2 sectors, which hold no file system"
                        : " of sectors of mode " + std::to_string(header[15]));
  }
  return raw_cd_track(image, 0, image.size / raw_sector, data_at, out);
}

bool raw_cd_track(const byte_source& bin, std::uint64_t offset,
                  std::uint64_t sectors, std::uint32_t data_at,
                  unwrapped& out) {
  byte_source& disk = out.disk;
  if (bin.extents.size() == 1 && bin.extents[0].kind == host_bytes) {
    extent e{bin.extents[0].offset + offset + data_at, sectors * user_data,
             strided_bytes};
    e.stride = raw_sector;
    e.run = user_data;
    disk.file = bin.file;
    disk.extents = {e};
    disk.size = e.length;
    disk.nesting = bin.nesting;
    return true;
  }
  // An image in pieces (a file inside another image): sector by sector.
  disk_builder pieces{bin, "sector"};
  for (std::uint64_t k = 0; k < sectors; ++k) {
    pieces.add_image_bytes(offset + k * raw_sector + data_at, user_data);
  }
  return pieces.finish(out);
}

}  // namespace dosfs
