// Fuzz target: arbitrary bytes as a disk image, through the image reader.
//
// The input is the image. Its first two DOS volumes are looked for; each
// one found is walked whole, every file on it read, and every file whose
// name ends in an image extension looked into as an image of its own.
// Checked on the way:
//  - a volume found has no problem said, and no volume none unsaid;
//  - every entry's name is one a DOS path can carry (1 to 12 bytes, no
//    control byte, no '\' or '/');
//  - a file's contents are never longer than its size, read whole to the
//    length the source gives, and nothing is read past that length;
//  - a source's extents add up to its size.
// The walk marks each directory it has read by where it lies, as the
// file-finder's does, so a tree that points back into itself ends. Anything
// else (a crash, a hang, a read out of bounds) is a finding.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "dosfs/volume.h"
#include "harness.h"

namespace {

constexpr int max_depth = 32;  // a 66-byte DOS path holds no deeper one
constexpr int max_nesting = 3;
constexpr int max_inner_volumes = 8;  // looked into per input

int inner_volumes = 0;

void set_up() {
  fuzz::start_harness();
}

void check_source(const dosfs::byte_source& source) {
  std::uint64_t sum = 0;
  for (const dosfs::extent& e : source.extents) {
    if (e.length == 0) {
      fuzz::fail("an empty extent", 0);
    }
    sum += e.length;
  }
  if (sum != source.size) {
    fuzz::fail("extents that do not add up to the source's size", 0);
  }
}

void read_whole(const dosfs::byte_source& source, std::uint32_t size) {
  check_source(source);
  if (source.size > size) {
    fuzz::fail("contents longer than the file", 0);
  }
  static char buffer[4096];
  std::uint64_t at = 0;
  while (at < source.size) {
    std::size_t n = dosfs::read_bytes(source, at, buffer, sizeof buffer);
    if (n == 0) {
      break;  // the host file is shorter than the source: not here
    }
    at += n;
  }
  if (at != source.size ||
      dosfs::read_bytes(source, source.size, buffer, 1) != 0) {
    fuzz::fail("a source that reads other than its size", 0);
  }
}

bool is_image_name(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) {
    return false;
  }
  for (const char* ext :
       {".IMG", ".IMA", ".VFD", ".DSK", ".FLP", ".ISO", ".VHD"}) {
    if (std::strcmp(dot, ext) == 0) {
      return true;
    }
  }
  return false;
}

using place = std::pair<const void*, std::uint64_t>;

void walk_volume(const dosfs::volume& vol, int nesting, std::set<place>& seen);

void walk(const dosfs::volume& vol, const dosfs::dir_entry& dir, int depth,
          int nesting, std::set<place>& seen) {
  std::uint64_t where = dir.first;
  if (!seen.insert(place{&vol, where}).second || depth > max_depth) {
    return;
  }
  dosfs::directory d = dosfs::read_directory(vol, dir);
  for (const dosfs::dir_entry& e : d.entries) {
    std::size_t n = strnlen(e.name, dosfs::name_size);
    if (n == 0 || n >= dosfs::name_size) {
      fuzz::fail("an entry without a terminated name", 0);
    }
    for (std::size_t i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(e.name[i]);
      if (c < 0x20 || c == '\\' || c == '/') {
        fuzz::fail("a name no DOS path can carry", 0);
      }
    }
    if (e.kind == dosfs::entry_dir) {
      walk(vol, e, depth + 1, nesting, seen);
      continue;
    }
    dosfs::file_data data = dosfs::file_contents(vol, e);
    read_whole(data.bytes, e.size);
    if (nesting < max_nesting && inner_volumes < max_inner_volumes &&
        is_image_name(e.name)) {
      ++inner_volumes;
      dosfs::found_volume inner = dosfs::find_volume(data.bytes, 1);
      if ((inner.vol == nullptr) == inner.problem.empty()) {
        fuzz::fail("a nested volume and its problem disagree", 0);
      }
      if (inner.vol != nullptr) {
        walk_volume(*inner.vol, nesting + 1, seen);
      }
    }
  }
}

void walk_volume(const dosfs::volume& vol, int nesting, std::set<place>& seen) {
  check_source(vol.bytes);
  walk(vol, dosfs::root_of(vol), 0, nesting, seen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::set_up_once(set_up);
  fuzz::write_file("image.img",
                   std::string_view(reinterpret_cast<const char*>(data), size));
  inner_volumes = 0;
  for (int number = 1; number <= 2; ++number) {
    dosfs::found_volume found = dosfs::open_image("image.img", number);
    if ((found.vol == nullptr) == found.problem.empty()) {
      fuzz::fail("a volume and its problem disagree", 0);
    }
    if (found.vol != nullptr) {
      std::set<place> seen;
      walk_volume(*found.vol, 0, seen);
    }
  }
  return 0;
}
