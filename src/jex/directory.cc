#include "jex/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "dosfs/image_tree.h"
#include "jex/descriptors.h"
#include "jex/fatal.h"
#include "jex/output.h"
#include "jex/printable.h"
#include "jex/progress.h"
#include "jex/walk.h"
#include "listing/listing_format.h"
#include "platform/code_page.h"
#include "platform/dos_names.h"

namespace jex {

bool look_inside_images = false;

std::shared_ptr<walked_volume> new_walked_volume(const dosfs::volume& vol) {
  auto walked = std::make_shared<walked_volume>();
  walked->units = dosfs::new_unit_marks(vol);
  return walked;
}

namespace {

enum entry_kind : unsigned char {
  kind_file,
  kind_dir,
  kind_link,
  kind_special,
  kind_unknown,  // the directory did not say; fstatat will
  kind_skipped,  // passed over already
  kind_image,    // an image file, walked as a directory (-m)
};

struct entry {
  std::uint64_t key[2];  // dos_name as a big-endian number, zero-padded:
                         //   keys compare as the names' bytes do
  char dos_name[dos_name_size];
  std::uint32_t host_at;  // where its host name begins in host_names
  entry_kind kind;
  bool have_stat;  // the three fields below hold the entry's status
  mode_t mode;
  off_t size;
  time_t mtime;                                // last write, seconds since 1970
  std::shared_ptr<const dosfs::volume> image;  // kind_image: the volume its
                                               //   probe found, when kept
};

// Each thread's entry list and buffer of directory entries, reused from
// directory to directory, so that a thread allocates only while it first
// grows them.
thread_local std::vector<entry> entries;
thread_local std::vector<char> entry_bytes;
// The host names of the entries, each ended by a zero byte.
thread_local std::string host_names;
constexpr std::size_t entry_bytes_size = 1 << 16;

const char* host_name_of(const entry& e) {
  return host_names.data() + e.host_at;
}

entry_kind kind_of_type(unsigned char type) {
  switch (type) {
  case DT_REG:
    return kind_file;
  case DT_DIR:
    return kind_dir;
  case DT_LNK:
    return kind_link;
  case DT_UNKNOWN:
    return kind_unknown;
  default:
    return kind_special;
  }
}

entry_kind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) {
    return kind_file;
  }
  if (S_ISDIR(mode)) {
    return kind_dir;
  }
  return S_ISLNK(mode) ? kind_link : kind_special;
}

void set_key(entry& e) {
  static_assert(dos_name_size <= sizeof e.key);
  unsigned char bytes[sizeof e.key] = {};
  std::memcpy(bytes, e.dos_name, std::strlen(e.dos_name));
  for (int half = 0; half < 2; ++half) {
    std::uint64_t k = 0;
    for (int i = 0; i < 8; ++i) {
      k = k << 8 | bytes[half * 8 + i];
    }
    e.key[half] = k;
  }
}

bool same_dos_name(const entry& a, const entry& b) {
  return a.key[0] == b.key[0] && a.key[1] == b.key[1];
}

bool by_dos_name(const entry& a, const entry& b) {
  if (a.key[0] != b.key[0]) {
    return a.key[0] < b.key[0];
  }
  return a.key[1] < b.key[1];
}

void pass(directory& dir, pass_kind kind, const char* host_name,
          int error = 0) {
  dir.passed.push_back({kind, host_name, error});
}

// Reads the directory's entries, straight from getdents64 into the
// thread's buffer, each with its plain DOS name when it has one; false,
// with errno set, when reading fails. *aliases is set when some name has
// none, so that the directory's names need aliases (give_dos_names).
bool read_entries(int fd, bool* aliases) {
  if (entry_bytes.empty()) {
    entry_bytes.resize(entry_bytes_size);
  }
  while (true) {
    ssize_t n = getdents64(fd, entry_bytes.data(), entry_bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return n == 0;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(&entry_bytes[at]);
      at += d->d_reclen;
      const char* name = d->d_name;
      if ((name[0] == '.' &&
           (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) ||
          is_own_temporary(fd, name)) {
        continue;
      }
      entry& e = entries.emplace_back();
      if (!to_dos_name(name, e.dos_name)) {
        e.dos_name[0] = '\0';
        *aliases = true;
      }
      e.host_at = static_cast<std::uint32_t>(host_names.size());
      host_names += name;
      host_names += '\0';
      e.kind = kind_of_type(d->d_type);
      e.have_stat = false;
    }
  }
}

// Gives every entry its DOS name, aliases included (platform/dos_names.h),
// in order of their DOS names; an entry that no DOS name can carry is
// passed over. Only a directory with a name that is no DOS name, or with
// two names of one DOS name, costs more than the sort.
void name_entries(directory& dir, bool aliases) {
  if (!aliases) {
    for (entry& e : entries) {
      set_key(e);
    }
    std::sort(entries.begin(), entries.end(), by_dos_name);
    for (std::size_t i = 1; i < entries.size() && !aliases; ++i) {
      aliases = same_dos_name(entries[i - 1], entries[i]);
    }
    if (!aliases) {
      return;
    }
  }
  std::vector<platform::named_entry> named(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    named[i].host_name = host_name_of(entries[i]);
  }
  platform::give_dos_names(named);
  // Those passed over in the order of their host names, as the host lists
  // a directory in an order of its own.
  std::vector<const char*> unnamed;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (named[i].dos_name[0] == '\0') {
      unnamed.push_back(named[i].host_name);
      continue;
    }
    entry& e = entries[kept++];
    e = entries[i];
    std::memcpy(e.dos_name, named[i].dos_name, sizeof e.dos_name);
    set_key(e);
  }
  std::sort(unnamed.begin(), unnamed.end(),
            [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
  for (const char* name : unnamed) {
    pass(dir, pass_bad_name, name);
  }
  entries.resize(kept);
  std::sort(entries.begin(), entries.end(), by_dos_name);
}

// Fills in the status of an entry; false when it can't be had.
bool examine(int dir_fd, entry& e) {
  if (!e.have_stat) {
    struct stat st;
    if (fstatat(dir_fd, host_name_of(e), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return false;
    }
    e.have_stat = true;
    e.mode = st.st_mode;
    e.size = st.st_size;
    e.mtime = st.st_mtim.tv_sec;
  }
  return true;
}

bool fits_below(const directory& dir, const char* dos_name) {
  return dir.dos_path.size() + 1 + std::strlen(dos_name) <=
         listing_format::max_path;
}

// What a probe of a host file for a volume found.
enum probe_result : unsigned char {
  probe_image,      // the file holds a volume the reader knows
  probe_not_image,  // it holds none: a plain file
  probe_failed,     // it could not be opened: errno says why
};

// Probes a regular file for a volume (-m), within the walk's descriptors
// (descriptors.h). The volume found is kept for the image's own read when
// the walk has room for one more open volume (take_volume_slot), so that
// it is not opened and looked for twice; otherwise the file is open only
// while it is probed, so that the image files of a directory cost no
// descriptor until their turn comes to be read. A file that can't be
// opened is never taken for a plain file: what it holds is unknown. A file
// in a format the reader knows and can't read is one, with unread saying
// why.
probe_result probe_host_file(int dir_fd, entry& e, bool may_keep,
                             std::string& unread) {
  int fd = open_file_below(dir_fd, host_name_of(e));
  if (fd < 0) {
    return probe_failed;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int error = errno;
    close_descriptor(fd);
    errno = S_ISREG(st.st_mode) ? error : ENOENT;  // changed since examined
    return probe_failed;
  }
  auto file = std::make_shared<dosfs::host_file>(fd);
  dosfs::found_volume found;
  {
    // A CD's BIN files, which its sheet names, are opened and given back
    // as the walk's other files are.
    dosfs::sibling_scope siblings(
        {dir_fd, open_file_beneath, close_descriptor});
    found = dosfs::file_image_tree(
        dosfs::whole_file(file, static_cast<std::uint64_t>(st.st_size)), st);
  }
  if (found.format_unread) {
    unread = found.problem;
  }
  if (found.vol != nullptr && may_keep && take_volume_slot()) {
    // The volume keeps the descriptor, and the slot, until the image's
    // tree is put or let go.
    keep_descriptor();
    e.image = std::move(found.vol);
    return probe_image;
  }
  bool is_image = found.vol != nullptr;
  // Once the volume is gone only file holds the descriptor, which goes
  // back to the walk.
  found = {};
  file->fd = -1;
  close_descriptor(fd);
  return is_image ? probe_image : probe_not_image;
}

// The host names of the files that the cue sheets and VMDK descriptors of
// the directory name (-m): their disk is walked as the sheet's directory,
// and they are left to it, listed as the files they are.
std::set<std::string> files_of_sheets(int dir_fd) {
  std::set<std::string> named;
  for (const entry& e : entries) {
    const char* dot = std::strrchr(host_name_of(e), '.');
    if (e.kind != kind_file || dot == nullptr ||
        !(dosfs::same_dos_name(dot + 1, "CUE") ||
          dosfs::same_dos_name(dot + 1, "VMDK") ||
          dosfs::same_dos_name(dot + 1, "VMD"))) {
      continue;
    }
    int fd = open_file_below(dir_fd, host_name_of(e));
    struct stat st;
    if (fd < 0) {
      continue;  // said when it is probed
    }
    auto file = std::make_shared<dosfs::host_file>(fd);
    file->close_fd = close_descriptor;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      for (std::string& name : dosfs::named_files(dosfs::whole_file(
               file, static_cast<std::uint64_t>(st.st_size)))) {
        named.insert(std::move(name));
      }
    }
  }
  return named;
}

void note_files(int dir_fd, directory& dir, const pattern_set& patterns,
                local_time_cache& times) {
  std::set<std::string> of_sheets;
  if (look_inside_images) {
    of_sheets = files_of_sheets(dir_fd);
  }
  for (entry& e : entries) {
    if (e.kind == kind_link) {
      pass(dir, pass_link, host_name_of(e));
    } else if (e.kind == kind_special) {
      pass(dir, pass_special, host_name_of(e));
    }
    if (e.kind == kind_file && look_inside_images &&
        dosfs::has_image_extension(host_name_of(e)) &&
        of_sheets.count(host_name_of(e)) == 0) {
      if (!examine(dir_fd, e)) {
        pass(dir, pass_unexamined, host_name_of(e), errno);
        continue;
      }
      if (S_ISREG(e.mode)) {
        std::string unread;
        probe_result probe =
            probe_host_file(dir_fd, e, fits_below(dir, e.dos_name), unread);
        if (!unread.empty()) {
          dir.damage.push_back(std::string(e.dos_name) + " " + unread +
                               "; listed as a file");
        }
        if (probe == probe_image && fits_below(dir, e.dos_name)) {
          e.kind = kind_image;
          continue;
        }
        if (probe == probe_image) {
          // No directory record could hold its path; it is still a file.
          dir.damage.push_back(std::string(e.dos_name) +
                               " is an image too deep for a DOS path to "
                               "enter; listed as a file");
        }
        if (probe == probe_failed) {
          int error = errno;
          bool gone = classify_dir_error(error) == dir_vanished;
          pass(dir, gone ? pass_unexamined : pass_unreadable, host_name_of(e),
               error);
          continue;
        }
      }
    }
    if (e.kind != kind_file || !matches(patterns, e.dos_name)) {
      continue;
    }
    if (!examine(dir_fd, e)) {
      pass(dir, pass_unexamined, host_name_of(e), errno);
      continue;
    }
    if (!S_ISREG(e.mode)) {
      pass(dir, pass_unexamined, host_name_of(e));
      continue;
    }
    if (e.size > 0xFFFFFFFF) {
      pass(dir, pass_too_large, host_name_of(e));
      continue;
    }
    found_file& f = dir.files.emplace_back();
    std::memcpy(f.dos_name, e.dos_name, sizeof f.dos_name);
    f.stamp = to_dos_stamp(e.mtime, times);
    f.size = static_cast<std::uint32_t>(e.size);
  }
}

void note_subdirectories(directory& dir) {
  for (entry& e : entries) {
    if (e.kind != kind_dir && e.kind != kind_image) {
      continue;
    }
    subdirectory& sub = dir.subdirs.emplace_back();
    std::memcpy(sub.dos_name, e.dos_name, sizeof sub.dos_name);
    sub.host_name = host_name_of(e);
    sub.entered = fits_below(dir, e.dos_name);
    sub.source = e.kind == kind_image ? source_host_image : source_host;
    sub.vol = std::move(e.image);
    sub.entry = dosfs::dir_entry{};
    sub.volume_root = false;
  }
}

void read_host_directory(directory& dir, int start_fd,
                         const pattern_set& patterns, local_time_cache& times) {
  int fd = open_below(start_fd, dir.host_path);
  if (fd < 0) {
    dir.error = errno;
    bool gone = classify_dir_error(dir.error) == dir_vanished;
    dir.result = gone && !dir.host_path.empty() ? read_gone : read_refused;
    return;
  }
  entries.clear();
  host_names.clear();
  bool aliases = false;
  if (!read_entries(fd, &aliases)) {
    dir.error = errno;
    close_descriptor(fd);
    dir.result = read_refused;
    return;
  }
  name_entries(dir, aliases);
  for (entry& e : entries) {
    if (e.kind == kind_unknown) {
      if (examine(fd, e)) {
        e.kind = kind_of_mode(e.mode);
      } else {
        pass(dir, pass_unexamined, host_name_of(e), errno);
        e.kind = kind_skipped;
      }
    }
  }
  note_files(fd, dir, patterns, times);
  note_subdirectories(dir);
  close_descriptor(fd);
}

void add_volume_subdirectory(directory& dir,
                             std::shared_ptr<const dosfs::volume> vol,
                             const dosfs::dir_entry& e, bool volume_root) {
  subdirectory& sub = dir.subdirs.emplace_back();
  std::memcpy(sub.dos_name, e.name, sizeof sub.dos_name);
  std::string shown = platform::to_host_text(e.name);
  sub.host_name = std::move(shown);
  sub.entered = fits_below(dir, e.name);
  sub.source = source_volume;
  sub.entry = volume_root ? dosfs::root_of(*vol) : e;
  sub.vol = std::move(vol);
  sub.volume_root = volume_root;
  sub.walked = volume_root ? new_walked_volume(*sub.vol) : dir.walked;
}

// A directory of a volume, in directory order: its files that match, then
// its subdirectories and, with -m, the image files on it.
void read_volume_directory(directory& dir, const pattern_set& patterns) {
  const dosfs::volume& vol = *dir.vol;
  dosfs::directory d =
      dosfs::read_directory(vol, dir.entry, dir.walked->units.get());
  dir.units = std::move(d.units);
  if (!d.damage.empty()) {
    dir.damage.push_back(std::move(d.damage));
  }
  for (const std::string& name : d.unfit_names) {
    pass(dir, pass_bad_name, platform::to_host_text(name).c_str());
  }
  for (const std::string& name : d.too_large) {
    pass(dir, pass_too_large, platform::to_host_text(name).c_str());
  }
  for (const dosfs::dir_entry& e : d.entries) {
    if (e.kind == dosfs::entry_dir) {
      add_volume_subdirectory(dir, dir.vol, e, false);
      continue;
    }
    if (e.kind == dosfs::entry_volume ||
        (look_inside_images && dosfs::has_image_extension(e.name))) {
      std::string problem;
      if (std::shared_ptr<const dosfs::volume> inner =
              dosfs::inner_image(vol, e, &problem)) {
        add_volume_subdirectory(dir, std::move(inner), e, true);
        continue;
      }
      if (!problem.empty()) {
        dir.damage.push_back(std::string(e.name) + " " + problem);
      }
    }
    if (e.kind == dosfs::entry_file && matches(patterns, e.name)) {
      found_file& f = dir.files.emplace_back();
      std::memcpy(f.dos_name, e.name, sizeof f.dos_name);
      f.stamp = dos_stamp{e.time, e.date};
      f.size = e.size;
    }
  }
}

// Opens a file below a directory that a volume keeps open, out of the
// walk's count, as the volume's own descriptor is.
int open_kept_file(int dir_fd, const char* path) {
  int fd = open_file_beneath(dir_fd, path);
  if (fd >= 0) {
    keep_descriptor();
  }
  return fd;
}

// An image file in a host directory: its volume opened, then its root
// read. The probe found a volume in it when its directory was read; one
// that is gone or holds none now has changed since.
void read_host_image(directory& dir, int start_fd,
                     const pattern_set& patterns) {
  if (dir.vol != nullptr) {
    // Kept from the probe.
    dir.source = source_volume;
    dir.entry = dosfs::root_of(*dir.vol);
    dir.volume_root = true;
    dir.walked = new_walked_volume(*dir.vol);
    read_volume_directory(dir, patterns);
    return;
  }
  std::size_t slash = dir.host_path.rfind('/');
  std::string parent =
      slash == std::string::npos ? "" : dir.host_path.substr(0, slash);
  std::string name = slash == std::string::npos
                         ? dir.host_path
                         : dir.host_path.substr(slash + 1);
  // The type is checked before the open as well as after it, so that a
  // device or a FIFO put in the image's place is never opened.
  int parent_fd = open_below(start_fd, parent);
  struct stat st;
  int fd = -1;
  if (parent_fd >= 0) {
    if (fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      fd = -1;
    } else if (!S_ISREG(st.st_mode)) {
      errno = ENOENT;
    } else {
      fd = open_file_below(parent_fd, name.c_str());
    }
  }
  int error = errno;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close_descriptor(fd);
    fd = -1;
    error = ENOENT;
  }
  if (fd < 0) {
    if (parent_fd >= 0) {
      close_descriptor(parent_fd);
    }
    dir.error = error;
    dir.result =
        classify_dir_error(error) == dir_vanished ? read_gone : read_refused;
    return;
  }
  // The volume keeps the descriptor for as long as its tree is walked, and
  // the descriptors of the files its image names (a CD's BIN) too.
  keep_descriptor();
  auto file = std::make_shared<const dosfs::host_file>(fd);
  dosfs::found_volume found;
  {
    dosfs::sibling_scope siblings({parent_fd, open_kept_file, nullptr});
    found = dosfs::file_image_tree(
        dosfs::whole_file(std::move(file),
                          static_cast<std::uint64_t>(st.st_size)),
        st);
  }
  close_descriptor(parent_fd);
  if (found.vol == nullptr) {
    dir.error = ENOENT;
    dir.result = read_gone;
    return;
  }
  dir.source = source_volume;
  dir.vol = std::move(found.vol);
  dir.entry = dosfs::root_of(*dir.vol);
  dir.volume_root = true;
  dir.walked = new_walked_volume(*dir.vol);
  read_volume_directory(dir, patterns);
}

}  // namespace

void read_directory(directory& dir, int start_fd, const pattern_set& patterns,
                    local_time_cache& times) {
  switch (dir.source) {
  case source_host:
    read_host_directory(dir, start_fd, patterns, times);
    break;
  case source_host_image:
    read_host_image(dir, start_fd, patterns);
    break;
  case source_volume:
    read_volume_directory(dir, patterns);
    break;
  }
}

directory directory_below(const directory& parent, const subdirectory& sub) {
  directory dir;
  dir.dos_path = parent.dos_path + '\\' + sub.dos_name;
  dir.source = sub.source;
  dir.vol = sub.vol;  // for source_host_image, the volume its probe kept
  if (sub.source == source_volume) {
    dir.entry = sub.entry;
    dir.volume_root = sub.volume_root;
    dir.walked = sub.walked;
  } else {
    dir.host_path = parent.host_path.empty()
                        ? sub.host_name
                        : parent.host_path + '/' + sub.host_name;
  }
  return dir;
}

void put_directory_records(directory& dir) {
  if (dir.result == read_done) {
    put_directory(dir.dos_path);
    ++dirs_visited;
    show_progress(dirs_visited, files_found);
  }
  for (const std::string& damage : dir.damage) {
    warn("%s: %s\n", platform::to_host_text(dir.dos_path).c_str(),
         damage.c_str());
  }
  for (const passed_entry& p : dir.passed) {
    if (p.error != 0 && classify_dir_error(p.error) == dir_fatal) {
      fatal(exit_walk_failed, "can't examine %s\\%s: %s\n",
            platform::to_host_text(dir.dos_path).c_str(),
            printable(p.host_name).c_str(), std::strerror(p.error));
    }
    if (p.kind == pass_unreadable) {
      warn("can't read %s\\%s: %s\n",
           platform::to_host_text(dir.dos_path).c_str(),
           printable(p.host_name).c_str(), std::strerror(p.error));
    }
    pass_over(p.kind, dir.dos_path, p.host_name.c_str());
  }
  if (dir.result == read_gone) {
    pass_over_path(pass_unexamined, dir.dos_path);
  } else if (dir.result == read_refused) {
    directory_failed(dir.dos_path, dir.error);
  }
  for (const found_file& f : dir.files) {
    put_file(dir.dos_path, f.dos_name, f.stamp, f.size);
    ++files_found;
  }
  dir.passed = {};
  dir.files = {};
  dir.damage = {};
}

dir_error_class classify_dir_error(int error) {
  switch (error) {
  case EACCES:
  case EPERM:
    return dir_denied;
  case ENOENT:
  case ENOTDIR:
  case ELOOP:
    return dir_vanished;
  default:
    return dir_fatal;
  }
}

void directory_failed(const std::string& dos_path, int error) {
  switch (classify_dir_error(error)) {
  case dir_denied:
    warn("can't read %s: %s\n", platform::to_host_text(dos_path).c_str(),
         std::strerror(error));
    pass_over_path(pass_unreadable, dos_path);
    break;
  case dir_vanished:
    pass_over_path(pass_unexamined, dos_path);
    break;
  case dir_fatal:
    fatal(exit_walk_failed, "can't read %s: %s\n",
          platform::to_host_text(dos_path).c_str(), std::strerror(error));
  }
}

void put_passed_subdirectory(const directory& parent, const subdirectory& sub) {
  pass_over(pass_too_deep, parent.dos_path, sub.host_name.c_str());
}

}  // namespace jex
