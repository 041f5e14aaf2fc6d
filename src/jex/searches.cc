#include "jex/searches.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "jex/directory.h"
#include "jex/fatal.h"
#include "jex/printable.h"
#include "platform/code_page.h"
#include "platform/dos_lookup.h"
#include "platform/drives.h"

namespace jex {

namespace {

constexpr char table_help[] =
    "set JEXDRIVES to LETTER=HOSTPATH entries separated by ';', for example\n"
    "JEXDRIVES='C=/srv/dos/c;D=/media/cdrom' (drive C: is the current "
    "directory unless the table maps it)\n";

// The host directory a search starts in, opened O_PATH, or -1 when its
// names lead to no directory or to one in a disk image (which has no host
// directory of its own).
int open_start(const search_root& root) {
  dosfs::dos_dir at = dosfs::walk_down(open_search_drive(root.drive), root.dirs,
                                       look_inside_images, O_PATH);
  return at.fd;
}

// True when the directory names lead to a directory on the drive.
bool is_directory_on(char drive, const std::vector<std::string>& dirs) {
  dosfs::dos_dir at = dosfs::walk_down(open_search_drive(drive), dirs,
                                       look_inside_images, O_PATH);
  if (!dosfs::reached(at)) {
    return false;
  }
  if (at.fd >= 0) {
    close(at.fd);
  }
  return true;
}

struct file_id {
  dev_t dev;
  ino_t ino;
  bool operator==(const file_id&) const = default;
};

// The host directory a search starts in, then each directory above it up
// to the host's root; empty when the start directory is missing.
std::vector<file_id> start_and_parents(const search_root& root) {
  std::vector<file_id> chain;
  struct stat st;
  for (int fd = open_start(root); fd >= 0;) {
    bool known = fstat(fd, &st) == 0;
    file_id id{st.st_dev, st.st_ino};
    if (!known || (!chain.empty() && chain.back() == id)) {
      close(fd);  // the root is its own parent
      break;
    }
    chain.push_back(id);
    int parent = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = parent;
  }
  return chain;
}

// True when the directory names of inner start with all those of outer.
bool lies_in(const search_root& inner, const search_root& outer) {
  return inner.drive == outer.drive && inner.dirs.size() >= outer.dirs.size() &&
         std::equal(outer.dirs.begin(), outer.dirs.end(), inner.dirs.begin());
}

// Keeps the first of equal roots and the outermost of nested ones, in the
// order given.
std::vector<search_root> outermost_roots(const std::vector<search_root>& all) {
  std::vector<search_root> kept;
  for (std::size_t i = 0; i < all.size(); ++i) {
    bool covered = false;
    for (std::size_t j = 0; j < all.size() && !covered; ++j) {
      covered = j != i && lies_in(all[i], all[j]) &&
                (all[i].dirs.size() > all[j].dirs.size() || j < i);
    }
    if (!covered) {
      kept.push_back(all[i]);
    }
  }
  return kept;
}

}  // namespace

dosfs::dos_dir open_search_drive(char drive) {
  if (!platform::drives.well_formed) {
    fatal(exit_parameter, "the drive table JEXDRIVES is malformed: %s;\n%s",
          printable(platform::drives.problem).c_str(), table_help);
  }
  const char* root = platform::drive_root(drive);
  if (root == nullptr) {
    fatal(exit_parameter, "drive %c: is not in the drive table JEXDRIVES;\n%s",
          drive, table_help);
  }
  dosfs::dos_dir at;
  dosfs::drive_image image = dosfs::image_of_drive(drive);
  if (image.is_image) {
    if (image.found.vol == nullptr) {
      fatal(exit_parameter, "drive %c: is `%s', which %s\n", drive,
            printable(root).c_str(), image.found.problem.c_str());
    }
    at.vol = image.found.vol;
    at.dir = dosfs::root_of(*at.vol);
    return at;
  }
  at.fd = platform::open_drive(drive);
  if (at.fd < 0) {
    const char* reason = std::strerror(errno);
    fatal(exit_parameter, "drive %c: is `%s', which can't be opened: %s\n",
          drive, printable(root).c_str(), reason);
  }
  return at;
}

search_plan plan_searches(const command_line& command) {
  search_plan plan;
  const path_parameter* filespec_dir =
      nullptr;  // the file specification naming a start dir
  for (const path_parameter& spec : command.specs) {
    if (!spec.dirs.empty()) {
      if (filespec_dir != nullptr) {
        fatal(exit_parameter, "more than one start directory: `%s'\n",
              printable(spec.text).c_str());
      }
      filespec_dir = &spec;
    }
    if (!spec.last.empty()) {
      add_pattern(plan.patterns, spec.last);
    }
  }
  std::vector<path_parameter> disks = command.disks;
  if (disks.empty()) {
    path_parameter drive_c{};
    drive_c.drives = "C";
    disks.push_back(drive_c);
  }
  for (path_parameter& disk : disks) {
    for (char drive : disk.drives) {
      dosfs::dos_dir at = open_search_drive(drive);
      if (at.fd >= 0) {
        close(at.fd);
      }
    }
    if (!disk.last.empty() && !disk.last_is_pattern) {
      std::vector<std::string> whole = disk.dirs;
      whole.push_back(disk.last);
      for (char drive : disk.drives) {
        if (is_directory_on(drive, whole)) {
          // A start directory, so it must be one DOS could name.
          dos_directory_name(disk, platform::to_host_text(disk.last));
          check_path_length(disk, whole);
          disk.dirs = whole;
          disk.last.clear();
          break;
        }
      }
    }
    if (!disk.last.empty()) {
      add_pattern(plan.patterns, disk.last);
    }
    if (filespec_dir != nullptr && !disk.dirs.empty()) {
      fatal(exit_parameter, "`%s' and `%s' both name a start directory\n",
            printable(disk.text).c_str(),
            printable(filespec_dir->text).c_str());
    }
    const std::vector<std::string>& dirs =
        filespec_dir != nullptr ? filespec_dir->dirs : disk.dirs;
    for (char drive : disk.drives) {
      plan.roots.push_back(search_root{drive, dirs});
    }
  }
  plan.roots = outermost_roots(plan.roots);
  return plan;
}

void warn_overlapping_searches(const search_plan& plan) {
  std::vector<std::vector<file_id>> chains;
  for (const search_root& root : plan.roots) {
    chains.push_back(start_and_parents(root));
  }
  for (std::size_t i = 0; i < chains.size(); ++i) {
    for (std::size_t j = 0; j < chains.size(); ++j) {
      if (i == j || chains[i].empty() || chains[j].empty()) {
        continue;
      }
      const std::string inner = platform::to_host_text(
          dos_path_of(plan.roots[i].drive, plan.roots[i].dirs));
      const std::string outer = platform::to_host_text(
          dos_path_of(plan.roots[j].drive, plan.roots[j].dirs));
      if (chains[i][0] == chains[j][0]) {
        if (i < j) {
          warn(
              "%s and %s are the same directory, so its files are listed "
              "twice\n",
              inner.c_str(), outer.c_str());
        }
      } else if (std::find(chains[i].begin(), chains[i].end(), chains[j][0]) !=
                 chains[i].end()) {
        warn("%s lies inside %s, so its files are listed twice\n",
             inner.c_str(), outer.c_str());
      }
    }
  }
}

std::string dos_path_of(char drive, std::span<const std::string> dirs) {
  std::string path(1, drive);
  path += ':';
  for (const std::string& name : dirs) {
    path += '\\';
    path += name;
  }
  return path;
}

}  // namespace jex
