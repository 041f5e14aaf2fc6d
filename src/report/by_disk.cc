#include "report/by_disk.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "drive/dos_path.h"
#include "index/name_list.h"
#include "report/records.h"
#include "run_state/run_state.h"
#include "store/dir_records.h"
#include "store/file_records.h"

namespace qorl::report {

bool by_disk = false;

namespace {

struct disk {
  std::string name;  // its DOS path: "C:", "C:\FLOPPY.IMG"
  store::dir_ref first_dir;
  std::uint32_t files = 0;
  std::uint32_t copied = 0;  // files with a copy on another disk
  // By disk index: how many of this disk's files have a copy there.
  std::unordered_map<std::uint32_t, std::uint32_t> copies_on;
};

std::vector<disk> disks;
std::unordered_map<std::string, std::uint32_t> disk_by_name;
// By dir_ref - 1: the disk of each directory, found once.
std::vector<std::uint32_t> disk_of_dir;
constexpr std::uint32_t unknown = ~std::uint32_t{0};

std::uint32_t disk_of(store::dir_ref dir) {
  if (disk_of_dir.size() < dir) {
    disk_of_dir.resize(dir, unknown);
  }
  std::uint32_t& known = disk_of_dir[dir - 1];
  if (known == unknown) {
    std::string name = drive::locate_dos_path(store::dir_path(dir),
                                              drive::dos_target::directory)
                           .disk;
    auto [at, added] =
        disk_by_name.emplace(name, static_cast<std::uint32_t>(disks.size()));
    if (added) {
      disks.push_back({name, dir, 0, 0, {}});
    }
    disk& d = disks[at->second];
    d.first_dir = std::min(d.first_dir, dir);
    known = at->second;
  }
  return known;
}

// Where a disk lies on the host: its drive's directory or image, or the
// image file itself (inside another image, that one and the path in it).
drive::dos_location host_place(const disk& d) {
  bool is_drive = d.name.size() == 2;
  drive::dos_location where = drive::locate_dos_path(
      d.name.c_str(),
      is_drive ? drive::dos_target::directory : drive::dos_target::file);
  if (where.inner_path == "\\") {
    where.inner_path.clear();  // a drive that is an image: the image itself
  }
  return where;
}

std::string plural(std::uint32_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

void count_copies(const std::vector<store::vaddr>& run_files,
                  const std::uint32_t* positions, std::size_t k) {
  // The disks of the class, each once, in the order first met.
  std::vector<std::uint32_t> on(k);
  std::vector<std::uint32_t> distinct;
  for (std::size_t i = 0; i < k; ++i) {
    store::vaddr v = run_files[positions[i]];
    on[i] = disk_of(index::record_of_node(index::node_at(v), v)->directory);
    if (std::find(distinct.begin(), distinct.end(), on[i]) == distinct.end()) {
      distinct.push_back(on[i]);
    }
  }
  for (std::size_t i = 0; i < k; ++i) {
    disk& d = disks[on[i]];
    ++d.files;
    if (distinct.size() > 1) {
      ++d.copied;
    }
    for (std::uint32_t other : distinct) {
      if (other != on[i]) {
        ++d.copies_on[other];
      }
    }
  }
}

void report_disks() {
  // Every directory's disk, so that a disk without files is shown too.
  for (store::dir_ref dir = 1; dir <= run_state::stats.dir_count; ++dir) {
    disk_of(dir);
  }
  std::vector<std::uint32_t> order(disks.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::sort(order.begin(), order.end(), [](std::uint32_t a, std::uint32_t b) {
    return disks[a].first_dir < disks[b].first_dir;
  });
  for (std::uint32_t i : order) {
    const disk& d = disks[i];
    disk_record record;
    record.disk = d.name;
    record.files = d.files;
    record.copied = d.copied;
    for (std::uint32_t other : order) {
      auto has = d.copies_on.find(other);
      if (d.files != 0 && has != d.copies_on.end() && has->second == d.files) {
        record.all_also_on.push_back(disks[other].name);
      }
    }
    if (format != report_format::dos) {
      drive::dos_location where = host_place(d);
      if (where.found) {
        record.host_path = where.host_path;
        record.inner_path = where.inner_path;
      }
      write_disk_record(record);
      continue;
    }
    std::string line = "disk " + d.name + " has " + plural(d.files, "file") +
                       ", " + std::to_string(d.copied) +
                       " with a copy elsewhere";
    for (std::size_t j = 0; j < record.all_also_on.size(); ++j) {
      line += (j == 0 ? "; all are also on " : ", ") + record.all_also_on[j];
    }
    std::printf("%s\n", line.c_str());
  }
  disks.clear();
  disk_by_name.clear();
  disk_of_dir.clear();
}

}  // namespace qorl::report
