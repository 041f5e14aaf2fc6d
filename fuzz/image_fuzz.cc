// Fuzz target: arbitrary bytes as a disk image, through the image reader
// and the opening of files by DOS path.
//
// The input is the image. Its first two DOS volumes are looked for; each
// one found is walked whole, every file on it read, and every file whose
// name ends in an image extension looked into as an image of its own. The
// image is also drive C: of the drive table ("C=image.img", "C=image.img@2"),
// and every file the walk meets is opened by its DOS path, as qorl -ii
// opens it, and read to its end. Checked on the way:
//  - a volume found has no problem said, and no volume none unsaid;
//  - every entry's name is one a DOS path can carry (1 to 12 bytes, no
//    control byte, no '\' or '/');
//  - a file's contents are never longer than its size, read whole to the
//    length the source gives, and nothing is read past that length;
//  - a source's extents add up to its size;
//  - a file opened by its DOS path reads the very bytes the walk read, and
//    fails to read where the image holds less of it than its size (checked
//    where the path names it alone: each name on the way the first of its
//    spelling in its directory, the path within what DOS can spell).
// The walk marks each directory it has read by where it lies, as the
// file-finder's does, so a tree that points back into itself ends. Anything
// else (a crash, a hang, a read out of bounds) is a finding.
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "dosfs/image_tree.h"
#include "dosfs/volume.h"
#include "harness.h"
#include "platform/dos_path.h"
#include "platform/drives.h"

namespace {

constexpr int max_depth = 32;  // a 66-byte DOS path holds no deeper one
constexpr std::size_t max_dos_path = 66 + 1 + 12;  // a directory and a name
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

std::string read_whole(const dosfs::byte_source& source, std::uint32_t size) {
  check_source(source);
  if (source.size > size) {
    fuzz::fail("contents longer than the file", 0);
  }
  std::string bytes;
  char buffer[4096];
  std::uint64_t at = 0;
  while (at < source.size) {
    std::size_t n = dosfs::read_bytes(source, at, buffer, sizeof buffer);
    if (n == 0) {
      break;  // the host file is shorter than the source: not here
    }
    bytes.append(buffer, n);
    at += n;
  }
  if (at != source.size ||
      dosfs::read_bytes(source, source.size, buffer, 1) != 0) {
    fuzz::fail("a source that reads other than its size", 0);
  }
  return bytes;
}

// Opens a file by its DOS path and checks that it reads as the walk read
// it: contents, then the end (when all of it was found) or a read error.
void check_open(const std::string& dos_path, const std::string& contents,
                std::uint32_t size) {
  platform::dos_file file = platform::open_dos_file(dos_path.c_str());
  if (!platform::is_open(file)) {
    fuzz::fail("a file the walk met that its DOS path does not open", 0);
  }
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  while ((n = platform::read_dos_file(file, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  platform::close_dos_file(file);
  if (bytes != contents) {
    fuzz::fail("a file read by its DOS path other than the walk read it", 0);
  }
  if ((n < 0) != (contents.size() < size)) {
    fuzz::fail("a file whose end reads other than the image holds it", 0);
  }
}

// True when e is the first entry of its spelling in d.
bool first_of_its_name(const dosfs::directory& d, const dosfs::dir_entry& e) {
  for (const dosfs::dir_entry& other : d.entries) {
    if (std::strcmp(other.name, e.name) == 0) {
      return &other == &e;
    }
  }
  return false;
}

using place = std::pair<const void*, std::uint64_t>;

// What the walk knows of the DOS path of the directory it is in.
struct path_so_far {
  std::string text;  // "C:\GAMES"
  bool alone;        // every name on the way the first of its spelling
};

void walk_volume(const dosfs::volume& vol, int nesting, std::set<place>& seen,
                 const path_so_far& path);

void walk(const dosfs::volume& vol, const dosfs::dir_entry& dir, int depth,
          int nesting, std::set<place>& seen, const path_so_far& path) {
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
    path_so_far below{path.text + '\\' + e.name,
                      path.alone && first_of_its_name(d, e)};
    if (e.kind == dosfs::entry_dir) {
      walk(vol, e, depth + 1, nesting, seen, below);
      continue;
    }
    dosfs::file_data data = dosfs::file_contents(vol, e);
    std::string contents = read_whole(data.bytes, e.size);
    if (below.alone && below.text.size() <= max_dos_path) {
      check_open(below.text, contents, e.size);
    }
    if (nesting < max_nesting && inner_volumes < max_inner_volumes &&
        dosfs::has_image_extension(e.name)) {
      ++inner_volumes;
      dosfs::found_volume inner = dosfs::find_volume(data.bytes, 1);
      if ((inner.vol == nullptr) == inner.problem.empty()) {
        fuzz::fail("a nested volume and its problem disagree", 0);
      }
      if (inner.vol != nullptr) {
        walk_volume(*inner.vol, nesting + 1, seen, below);
      }
    }
  }
}

void walk_volume(const dosfs::volume& vol, int nesting, std::set<place>& seen,
                 const path_so_far& path) {
  check_source(vol.bytes);
  walk(vol, dosfs::root_of(vol), 0, nesting, seen, path);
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
      setenv(platform::drive_table_variable,
             number == 1 ? "C=image.img" : "C=image.img@2", 1);
      platform::read_drive_table();
      std::set<place> seen;
      walk_volume(*found.vol, 0, seen, path_so_far{"C:", true});
    }
  }
  return 0;
}
