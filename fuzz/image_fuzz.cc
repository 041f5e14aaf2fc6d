// Fuzz target: arbitrary bytes as a disk image, through the file-finder's
// own walk and the opening of files by DOS path.
//
// The input is the image. Its first two DOS volumes are looked for, and
// each one found is drive C: of the drive table ("C=image.img",
// "C=image.img@2"). jex's walk lists the drive with -m, as a run of jex
// -upp would, on one thread or two (by the input's last byte), into the
// listing; every file the listing holds is then opened by its DOS path, as
// qorl -ii opens it, and read to its end. Checked on the way:
//  - a volume found has no problem said, and no volume none unsaid;
//  - the walk ends, by its end or by a fatal end of the program, and the
//    listing it wrote is well formed: directory records of 2 to 66 bytes
//    that begin with "C:", file records of 1 to 12 bytes of name holding
//    no control byte, no '\' or '/';
//  - every file listed opens by its DOS path (unless a directory of the
//    same path was listed too, which the path can't tell from it), never
//    reads more than its size, and reads all of it unless the read fails
//    where the image holds less.
// Anything else (a crash, a hang, a read out of bounds, memory past the
// limits run_fuzzers.sh sets) is a finding.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/volume.h"
#include "drive/dos_path.h"
#include "harness.h"
#include "jex/directory.h"
#include "jex/output.h"
#include "jex/passed_over.h"
#include "jex/walk.h"
#include "listing/listing_format.h"
#include "platform/code_page.h"
#include "platform/drives.h"
#include "platform/little_endian.h"

namespace {

void set_up() {
  fuzz::start_harness();
  platform::read_code_page();
}

struct listed_file {
  std::string path;  // "C:\\GAMES\\DOOM.EXE"
  std::uint32_t size;
};

bool fits_dos_name(std::string_view name) {
  if (name.empty() || name.size() > listing_format::max_name) {
    return false;
  }
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '\\' || c == '/') {
      return false;
    }
  }
  return true;
}

// The files of the listing the walk wrote, checking its records; the
// directories' paths into dirs.
std::vector<listed_file> read_listing(std::set<std::string>& dirs) {
  std::ifstream in(listing_format::file_name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)),
                    std::istreambuf_iterator<char>());
  std::remove(listing_format::file_name);
  std::vector<listed_file> files;
  std::string dir;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (std::size_t at = 0; at < bytes.size();) {
    std::uint8_t head = p[at++];
    std::size_t length = head & listing_format::length_mask;
    bool is_file = (head & listing_format::file_flag) != 0;
    std::size_t fixed = is_file ? listing_format::file_fixed_size : 0;
    if (at + fixed + length > bytes.size()) {
      fuzz::fail("a record cut short in the listing", 0);
    }
    std::string_view text(bytes.data() + at + fixed, length);
    if (is_file) {
      if (dir.empty() || !fits_dos_name(text)) {
        fuzz::fail("a file record no DOS path can carry", 0);
      }
      files.push_back(
          {dir + '\\' + std::string(text), platform::le32(p + at + 4)});
    } else {
      if (length < 2 || length > listing_format::max_path ||
          text.substr(0, 2) != "C:") {
        fuzz::fail("a directory record no DOS path can be", 0);
      }
      dir = text;
      dirs.insert(dir);
    }
    at += fixed + length;
  }
  return files;
}

// Opens a file by its DOS path and reads it to its end.
void check_open(const listed_file& f) {
  drive::dos_file file = drive::open_dos_file(f.path.c_str());
  if (!drive::is_open(file)) {
    fuzz::fail("a file the walk listed that its DOS path does not open", 0);
  }
  std::uint64_t read = 0;
  char buffer[4096];
  ssize_t n;
  while ((n = drive::read_dos_file(file, buffer, sizeof buffer)) > 0) {
    read += static_cast<std::uint64_t>(n);
  }
  drive::close_dos_file(file);
  if (read > f.size || (n == 0 && read != f.size)) {
    fuzz::fail("a file that reads other than its size", 0);
  }
}

void walk_drive(int threads) {
  jex::look_inside_images = true;
  jex::walk_threads = threads;
  jex::init_walk();
  jex::init_passed_over();
  fuzz::clear_output();
  try {
    jex::start_output(true);
    jex::walk_search(jex::search_root{'C', {}}, jex::pattern_set{});
    jex::finish_output();
  } catch (const fuzz::program_end&) {
    jex::remove_temporary();
    return;  // a fatal end: said, and the listing not written
  }
  std::set<std::string> dirs;
  for (const listed_file& f : read_listing(dirs)) {
    if (dirs.count(f.path) == 0) {
      check_open(f);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::set_up_once(set_up);
  fuzz::write_input("image.img", data, size);
  int threads = size > 0 && (data[size - 1] & 1) != 0 ? 2 : 1;
  for (int number = 1; number <= 2; ++number) {
    dosfs::found_volume found = dosfs::open_image("image.img", number);
    if ((found.vol == nullptr) == found.problem.empty()) {
      fuzz::fail("a volume and its problem disagree", 0);
    }
    if (found.vol != nullptr) {
      setenv(platform::drive_table_variable,
             number == 1 ? "C=image.img" : "C=image.img@2", 1);
      platform::read_drive_table();
      walk_drive(threads);
    }
  }
  return 0;
}
