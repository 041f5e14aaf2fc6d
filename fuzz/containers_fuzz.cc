// Fuzz target: arbitrary bytes as an image in any of the containers of the
// table of formats, read through each one.
//
// The input is written to a file and read as a host image. Every
// container of the table but the raw image is given it (not only the
// first that knows it, so that each reader meets every input). Checked for
// each that knows it:
//  - it says a problem, or gives a disk, not both;
//  - the disk's extents are well formed (none empty, in order, their
//    lengths adding up to its size) and as many as the image could
//    describe: what a disk costs is bounded by its image;
//  - reads of the disk never give more than asked, nor anything past its
//    size, and a read within it of a disk whose bytes all lie in the
//    input or are fill reads all it asks;
// then the image is found as the walk of -m finds it (find_image_tree),
// and each volume found is read: its root and the directories below it two
// deep, and every file's contents there, through the volume's own calls.
// Anything else (a crash, a hang, a read out of bounds, memory past the
// limits run_fuzzers.sh sets) is a finding.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "dosfs/formats.h"
#include "dosfs/image_tree.h"
#include "dosfs/volume.h"
#include "harness.h"
#include "platform/code_page.h"

namespace {

void set_up() {
  fuzz::start_harness();
  platform::read_code_page();
}

constexpr std::size_t chunk = 1 << 16;

void check_disk(const dosfs::byte_source& image,
                const dosfs::byte_source& disk) {
  std::uint64_t total = 0;
  bool all_held = true;  // every byte of the disk lies in the input or is fill
  for (const dosfs::extent& e : disk.extents) {
    if (e.length == 0) {
      fuzz::fail("an empty extent", 0);
    }
    total += e.length;
    if (e.kind == dosfs::host_bytes && e.offset + e.length > image.size) {
      all_held = false;
    }
    if (e.kind == dosfs::strided_bytes) {
      all_held = false;  // its last run may lie past the input's end
    }
  }
  if (total != disk.size) {
    fuzz::fail("extents that add up to other than the disk's size", 0);
  }
  // A disk is built of runs of the image's bytes, fill and memory decoded
  // from it, each named by entries of the image's tables, which take two
  // bytes at the least (a floppy's sector of one fill byte; a compressed
  // cluster's entry, 8 bytes, gives two): never more extents than half
  // the image's bytes.
  if (disk.extents.size() > image.size / 2 + 64) {
    fuzz::fail("more extents than the image could describe", 0);
  }
  std::vector<std::uint8_t> buffer(chunk + 16);
  auto read_at = [&](std::uint64_t offset, std::size_t count) {
    std::size_t got = dosfs::read_bytes(disk, offset, buffer.data(), count);
    std::uint64_t held = offset >= disk.size ? 0
                                             : std::min<std::uint64_t>(
                                                   count, disk.size - offset);
    if (got > held) {
      fuzz::fail("a read that gives more than the disk holds", 0);
    }
    if (all_held && got < held) {
      fuzz::fail("a read of bytes the disk holds that gives fewer", 0);
    }
  };
  // The first MiB, then 64 reads spread over the rest, the end included.
  for (std::uint64_t at = 0; at < std::min<std::uint64_t>(disk.size, 1 << 20);
       at += chunk) {
    read_at(at, chunk);
  }
  for (std::uint64_t k = 0; k <= 64 && disk.size > 0; ++k) {
    read_at(disk.size / 64 * k, 4096);
    read_at(disk.size - std::min<std::uint64_t>(disk.size, 7), 16);
  }
}

void read_tree(const dosfs::volume& vol, const dosfs::dir_entry& dir,
               int depth) {
  dosfs::directory d = dosfs::read_directory(vol, dir);
  std::vector<std::uint8_t> buffer(chunk);
  for (const dosfs::dir_entry& e : d.entries) {
    if (e.kind == dosfs::entry_file) {
      dosfs::file_data data = dosfs::file_contents(vol, e);
      for (std::uint64_t at = 0;
           at < std::min<std::uint64_t>(data.bytes.size, 1 << 20);
           at += chunk) {
        dosfs::read_bytes(data.bytes, at, buffer.data(), chunk);
      }
    } else if (e.kind == dosfs::entry_volume) {
      if (std::shared_ptr<const dosfs::volume> inner =
              dosfs::inner_image(vol, e)) {
        read_tree(*inner, dosfs::root_of(*inner), depth);
      }
    } else if (depth > 0) {
      read_tree(vol, e, depth - 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::set_up_once(set_up);
  fuzz::write_input("image.img", data, size);
  int fd = open("image.img", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fuzz::fail("the input's file can't be opened", 0);
  }
  dosfs::byte_source image =
      dosfs::whole_file(std::make_shared<const dosfs::host_file>(fd), size);
  for (const dosfs::format& f : dosfs::formats()) {
    if (f.unwrap == nullptr || std::strcmp(f.name, "raw image") == 0) {
      continue;
    }
    dosfs::unwrapped out;
    if (!f.unwrap(image, out)) {
      continue;
    }
    if (!out.problem.empty()) {
      if (out.disk.size != 0 || !out.disk.extents.empty()) {
        fuzz::fail("a container that says a problem and gives a disk", 0);
      }
      continue;
    }
    check_disk(image, out.disk);
  }
  dosfs::found_volume found = dosfs::find_image_tree(image);
  if ((found.vol == nullptr) == found.problem.empty()) {
    fuzz::fail("a volume and its problem disagree", 0);
  }
  if (found.vol != nullptr) {
    read_tree(*found.vol, dosfs::root_of(*found.vol), 2);
  }
  return 0;
}
