// The containers of the table of formats: images that hold a disk in some
// other form than raw sectors. A fixed VHD is read; the others are named,
// with the way to convert them.
#include <cstring>

#include "dosfs/readers.h"

namespace dosfs {

namespace {

constexpr char convert_hint[] =
    "; convert it to a raw image (qemu-img convert -O raw)";

constexpr std::size_t vhd_footer_size = 512;

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 |
         static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// True when the image begins with magic.
bool begins_with(const byte_source& image, const char* magic) {
  std::uint8_t head[32] = {};
  std::size_t n = std::strlen(magic);
  return read_bytes(image, 0, head, n) == n && std::memcmp(head, magic, n) == 0;
}

bool named(std::string& problem, const char* what) {
  problem = std::string("is a ") + what + " image" + convert_hint;
  return true;
}

}  // namespace

bool unwrap_qcow2(const byte_source& image, byte_source&,
                  std::string& problem) {
  return begins_with(image, "QFI\xfb") && named(problem, "qcow2");
}

bool unwrap_vmdk(const byte_source& image, byte_source&, std::string& problem) {
  return (begins_with(image, "KDMV") || begins_with(image, "COWD") ||
          begins_with(image, "# Disk DescriptorFile")) &&
         named(problem, "VMDK");
}

// A fixed VHD is the raw disk followed by a 512-byte footer that begins
// "conectix"; a dynamic or differencing one begins with a copy of its
// footer, and its type (big-endian, at 60) says which.
bool unwrap_vhd(const byte_source& image, byte_source& disk,
                std::string& problem) {
  if (begins_with(image, "conectix")) {
    return named(problem, "dynamic VHD");
  }
  std::uint8_t footer[vhd_footer_size];
  if (image.size < sizeof footer ||
      read_bytes(image, image.size - sizeof footer, footer, sizeof footer) <
          sizeof footer ||
      std::memcmp(footer, "conectix", 8) != 0) {
    return false;
  }
  std::uint32_t type = be32(footer + 60);
  if (type != 2) {
    return named(problem, type == 4 ? "differencing VHD" : "dynamic VHD");
  }
  disk = part_of(image, {extent{0, image.size - sizeof footer}});
  return true;
}

bool unwrap_raw(const byte_source& image, byte_source& disk, std::string&) {
  disk = image;
  return true;
}

}  // namespace dosfs
