#include "jex/searches.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "drive/drive_entry.h"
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

// A directory, by identity: a host directory by its device and inode; a
// directory on a volume by the host file that holds the image and where
// the directory lies in it.
struct file_id {
  dev_t dev;
  ino_t ino;
  std::uint64_t offset = ~std::uint64_t{0};  // on a volume: where it lies
  bool operator==(const file_id&) const = default;
};

// Appends a host directory, then each directory above it up to the host's
// root, to chain; takes fd and closes it.
void add_host_chain(int fd, std::vector<file_id>& chain) {
  struct stat st;
  std::size_t first = chain.size();
  while (fd >= 0) {
    bool known = fstat(fd, &st) == 0;
    file_id id{st.st_dev, st.st_ino};
    if (!known || (chain.size() > first && chain.back() == id)) {
      close(fd);  // the root is its own parent
      break;
    }
    chain.push_back(id);
    int parent = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = parent;
  }
}

// Where a directory of a volume lies, by identity; false when nowhere.
bool volume_id(const dosfs::dos_dir& at, file_id& id) {
  struct stat st;
  std::uint64_t offset = dosfs::directory_place(*at.vol, at.dir);
  if (offset == ~std::uint64_t{0} || at.vol->bytes.file == nullptr ||
      fstat(at.vol->bytes.file->fd, &st) != 0) {
    return false;
  }
  id = file_id{st.st_dev, st.st_ino, offset};
  return true;
}

// The directory a search starts in, then each directory above it up to
// the host's root; empty when the start directory is missing. A start on a
// volume has the volume's directories above it, then, with -m (when a
// search of the host directory that holds the image walks into it), the
// host directories that hold the image file.
std::vector<file_id> start_and_parents(const search_root& root) {
  std::vector<file_id> chain;
  for (std::size_t length = root.dirs.size() + 1; length-- > 0;) {
    dosfs::dos_dir at = dosfs::walk_down(open_search_drive(root.drive),
                                         std::span(root.dirs).first(length),
                                         look_inside_images, O_PATH);
    if (at.fd >= 0) {
      add_host_chain(at.fd, chain);  // the host directory an image lies in
      return chain;
    }
    file_id id;
    if (at.vol == nullptr || !volume_id(at, id)) {
      return chain;
    }
    chain.push_back(id);
  }
  // The root of an image drive: with -m, the host directories that hold
  // its image file.
  const char* image = platform::drive_root(root.drive);
  if (look_inside_images && image != nullptr) {
    std::string path = image;
    std::size_t at = path.rfind('@');
    struct stat st;
    if (at != std::string::npos && stat(path.c_str(), &st) != 0) {
      path.resize(at);  // "hd.img@2"
    }
    std::size_t slash = path.rfind('/');
    std::string parent = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : path.substr(0, slash);
    add_host_chain(open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC),
                   chain);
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
  const drive::drive_entry& entry = drive::entry_of(drive);
  if (entry.kind == drive::drive_kind::problem) {
    fatal(exit_parameter, "drive %c: is `%s', which %s\n", drive,
          printable(root).c_str(), entry.problem.c_str());
  }
  dosfs::dos_dir at;
  if (entry.kind == drive::drive_kind::image_volume) {
    at.vol = entry.vol;
    at.dir = dosfs::root_of(*at.vol);
    return at;
  }
  // The walk closes what it starts from; the entry keeps its own.
  at.fd = fcntl(entry.fd, F_DUPFD_CLOEXEC, 0);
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
      add_pattern(plan.patterns, spec.last, spec.last_excludes);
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
      add_pattern(plan.patterns, disk.last, disk.last_excludes);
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
