#include "drive/dos_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dosfs/archive.h"
#include "dosfs/image_tree.h"
#include "drive/drive_entry.h"
#include "platform/beneath.h"
#include "platform/code_page.h"
#include "platform/dos_lookup.h"
#include "platform/dos_names.h"
#include "platform/drives.h"
#include "platform/process.h"

namespace drive {

namespace {

// 66 bytes of directory, the backslash, 12 of name and the terminator; a
// longer path is no DOS path.
constexpr std::size_t max_dos_path = 80;

// O_NONBLOCK: a FIFO put in place of the file between the type check and
// the open must not block the open. It changes nothing for a regular file,
// whose reads block briefly whatever the flag says, so it is left set.
constexpr int read_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// The open file, if it is still a regular file once open (the entry may
// have changed since its type was checked); else closes it.
int keep_if_regular(int fd) {
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    return -1;
  }
  return fd;
}

// Opens the last component, which must be a regular file. Its type is
// checked before the open, so that a FIFO or a device is never opened (an
// open can block or act on a device), and again after it.
int open_regular(int dir_fd, const char* dos_name) {
  std::string host_name;
  struct stat st;
  if (!platform::find_dos_entry(dir_fd, dos_name, host_name, &st) ||
      !S_ISREG(st.st_mode)) {
    return -1;
  }
  return keep_if_regular(openat(dir_fd, host_name.c_str(), read_flags));
}

// The common case, in one resolution: every component spelled on the host
// exactly as in the DOS path. relative is the path below the drive's root,
// its separators made '/', every component checked to be no "", "." or
// "..". open_beneath then refuses any symbolic link on the way and
// anything that would leave the drive. Returns the descriptor, or -1 with
// errno; ENOENT when some component is not spelled so on the host, and so may
// still be found ignoring case.
int open_as_spelled(int drive_fd, const char* relative) {
  struct stat st;
  // This type check may pass through a link to a directory; the open below
  // refuses that path.
  if (fstatat(drive_fd, relative, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  return keep_if_regular(
      platform::open_beneath(drive_fd, relative, read_flags));
}

// The last component in the directory at of an archive: the member found,
// and its CRC-32 (dosfs/archive.h), without its bytes, which may need
// decoding and are got when first read; or, when its checksum can't be
// had, why.
bool open_last_with_crc(const dosfs::dos_dir& at, const char* dos_name,
                        dos_file& file) {
  dosfs::dir_entry entry;
  if (at.vol == nullptr || at.vol->kind != dosfs::archive_volume ||
      !dosfs::find_entry(*at.vol, at.dir, dos_name, entry) ||
      entry.kind != dosfs::entry_file) {
    return false;
  }
  file.has_crc = dosfs::member_crc(*at.vol, entry, file.crc, file.no_checksum);
  if (!file.has_crc && file.no_checksum.empty()) {
    return false;
  }
  file.in_image = true;
  file.size = entry.size;
  file.vol = at.vol;
  file.entry = entry;
  return true;
}

// The last component, in the directory at: a regular file on the host, or
// a file in an image.
dos_file open_last(const dosfs::dos_dir& at, const char* dos_name) {
  dos_file file;
  if (open_last_with_crc(at, dos_name, file)) {
    return file;
  }
  if (at.vol == nullptr) {
    file.fd = open_regular(at.fd, dos_name);
    return file;
  }
  dosfs::dir_entry entry;
  dosfs::file_data data;
  if (dosfs::find_file(*at.vol, at.dir, dos_name, entry, data)) {
    file.in_image = true;
    file.contents = std::move(data.bytes);
    file.size = entry.size;
  }
  return file;
}

// A member of an archive whose tree is kept, found in that tree as
// open_dos_file says: the host directories down to the archive entered as
// the walk below enters them (an image among them ends the look), the
// archive's file examined, not followed, for the identity its tree is kept
// by, and the directories and the member looked up in the tree. False when
// the path is not that (or the member's CRC-32 is not kept), and nothing is
// found then: the walk below finds what the path names.
bool find_kept_member(const dosfs::dos_dir& root,
                      const std::vector<std::string>& dirs, const char* name,
                      dos_file& file) {
  std::size_t archive = 0;
  while (archive < dirs.size() &&
         !dosfs::has_image_extension(dirs[archive].c_str())) {
    ++archive;
  }
  if (archive == dirs.size()) {
    return false;
  }
  dosfs::dos_dir at = root;  // the drive's: stays open
  if (archive > 0) {
    if (!dosfs::enter(root, dirs[0].c_str(), false, O_PATH, at)) {
      return false;
    }
    at = dosfs::walk_down(
        std::move(at), std::span(dirs).subspan(1, archive - 1), false, O_PATH);
    if (at.fd < 0) {
      return false;  // not reached, or an image on the way
    }
  }
  std::string host_name;
  struct stat st;
  bool found =
      platform::find_dos_entry(at.fd, dirs[archive].c_str(), host_name, &st) &&
      dosfs::has_image_extension(host_name.c_str());
  if (at.fd != root.fd) {
    close(at.fd);
  }
  std::shared_ptr<const dosfs::volume> tree;
  if (!found || (tree = dosfs::kept_archive_tree(st)) == nullptr ||
      tree->members->compute_checksums != nullptr) {
    return false;
  }
  dosfs::dir_entry e = dosfs::root_of(*tree);
  for (std::size_t i = archive + 1; i < dirs.size(); ++i) {
    if (!dosfs::find_entry(*tree, e, dirs[i].c_str(), e) ||
        e.kind != dosfs::entry_dir) {
      return false;  // an image inside the archive, or nothing
    }
  }
  std::string why;
  if (!dosfs::find_entry(*tree, e, name, e) || e.kind != dosfs::entry_file ||
      !dosfs::member_crc(*tree, e, file.crc, why)) {
    return false;
  }
  file.in_image = true;
  file.has_crc = true;
  file.size = e.size;
  return true;
}

// Walks down the path one component at a time from the drive's root, each
// found exactly or ignoring case, none of them a symbolic link; an image
// file on the way is entered as its volume's root. With kept_first, a
// member of an archive whose tree is kept is looked for there first.
dos_file open_component_by_component(const dosfs::dos_dir& root, const char* p,
                                     bool kept_first) {
  // The directory names, then p at the file's name.
  std::vector<std::string> dirs;
  while (true) {
    const char* end = p;
    while (*end != '\0' && !is_separator(*end)) {
      ++end;
    }
    if (end == p) {
      return {};  // "C:\", "C:\DIR\" or a doubled separator: no file
    }
    if (*end == '\0') {
      break;
    }
    dirs.emplace_back(p, end);
    p = end + 1;
  }
  if (dirs.empty()) {
    return open_last(root, p);
  }
  if (kept_first && root.vol == nullptr) {
    dos_file file;
    if (find_kept_member(root, dirs, p, file)) {
      return file;
    }
  }
  // The drive's descriptor is kept for later paths: the first step leaves
  // it open, and the walk, which closes what it starts from, goes on from
  // there (so no copy of it costs a descriptor).
  dosfs::dos_dir at;
  if (!dosfs::enter(root, dirs[0].c_str(), true, O_PATH, at)) {
    return {};
  }
  at =
      dosfs::walk_down(std::move(at), std::span(dirs).subspan(1), true, O_PATH);
  if (!dosfs::reached(at)) {
    return {};
  }
  dos_file file = open_last(at, p);
  if (at.fd >= 0) {
    close(at.fd);
  }
  return file;
}

// The path below the drive's root in its UTF-8 spelling (code_page.h) with
// '/' separators, for open_as_spelled; false when a component is "", "."
// or "..", or the path is too long, so that only the component-by-component
// way can say what it names.
bool host_spelling(const char* p, std::string& spelled) {
  char relative[max_dos_path];
  std::size_t n = 0;
  const char* component = p;
  for (;; ++p) {
    if (*p == '\0' || is_separator(*p)) {
      std::size_t length = static_cast<std::size_t>(p - component);
      if (length == 0 || (length == 1 && component[0] == '.') ||
          (length == 2 && component[0] == '.' && component[1] == '.')) {
        return false;
      }
      if (*p == '\0') {
        break;
      }
      component = p + 1;
    }
    if (n + 1 >= sizeof relative) {
      return false;
    }
    relative[n++] = is_separator(*p) ? '/' : *p;
  }
  relative[n] = '\0';
  // UTF-8 puts no ASCII byte inside a character, so the separators and the
  // checks above hold for the spelling too.
  spelled = platform::to_host_text(relative);
  return true;
}

// True when a directory on the path is named as an image file is (an
// archive's member, a file in a floppy image): the path then can't be
// opened on the host as spelled, only by entering that image, and is not
// tried so first.
bool goes_into_image(const char* p) {
  char name[max_dos_path];
  while (true) {
    const char* end = p;
    while (*end != '\0' && !is_separator(*end)) {
      ++end;
    }
    if (*end == '\0') {
      return false;  // the file's own name
    }
    std::size_t length = static_cast<std::size_t>(end - p);
    if (length < sizeof name) {
      std::memcpy(name, p, length);
      name[length] = '\0';
      if (dosfs::has_image_extension(name)) {
        return true;
      }
    }
    p = end + 1;
  }
}

// open_dos_file, or, with kept_first false, the same but never through a
// kept tree only: a file that can be read.
dos_file open_path(const char* dos_path, bool kept_first) {
  char letter = 'C';
  const char* p = dos_path;
  if (p[0] != '\0' && p[1] == ':') {
    if (platform::drive_index(p[0]) < 0) {
      return {};
    }
    letter = p[0];
    p += 2;
  }
  if (is_separator(*p)) {
    ++p;
  }
  const drive_entry& entry = entry_of(letter);
  dosfs::dos_dir root;
  if (entry.kind == drive_kind::image_volume) {
    // The drive's volume is lent to the walk down, not shared: the drive
    // table holds it throughout, and the checksum workers that open file
    // after file on the drive would otherwise all count it up and down at
    // once, on one cache line. A file that keeps the volume itself (an
    // archive's member, read when first read) gets the table's share.
    root.vol = std::shared_ptr<const dosfs::volume>(
        std::shared_ptr<const dosfs::volume>(), entry.vol.get());
    root.dir = dosfs::root_of(*root.vol);
    dos_file file = open_component_by_component(root, p, false);
    if (file.vol != nullptr && file.vol.use_count() == 0) {
      file.vol = entry.vol;
    }
    return file;
  }
  if (entry.kind != drive_kind::host_directory) {
    errno = entry.error != 0 ? entry.error : ENOENT;
    return {};
  }
  root.fd = entry.fd;
  if (platform::current_code_page().number == 0) {
    errno = ENOENT;  // as find_dos_entry, which opens nothing either
    return {};
  }
  std::string relative;
  if (!goes_into_image(p) && host_spelling(p, relative)) {
    dos_file file;
    file.fd = open_as_spelled(root.fd, relative.c_str());
    // ENOTDIR: a component may be an image file, gone into below.
    if (file.fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) {
      return file;
    }
  }
  dos_file file = open_component_by_component(root, p, kept_first);
  if (file.in_image && file.has_crc && file.vol == nullptr) {
    // Found in a kept tree (find_kept_member): its bytes, when read, are
    // opened whole.
    file.open_whole = [](const char* path) { return open_path(path, false); };
    file.dos_path = dos_path;
  }
  return file;
}

}  // namespace

dos_file open_dos_file(const char* dos_path) {
  return open_path(dos_path, true);
}

namespace {

using platform::ascii_upper;
using platform::current_code_page;
using platform::dos_upper;
using platform::drive_index;
using platform::to_host_text;

// A host directory's entry that a DOS name found: its spelling on the
// host, and what it is.
struct host_entry {
  std::string name;
  unsigned char type;  // DT_DIR, DT_REG, ...: what fstatat says, unfollowed
};

using names_ptr = std::shared_ptr<const platform::dos_directory_names>;

}  // namespace

// A directory that a DOS path reached, and where it lies: set when it is
// made, and only read after. Its entries' DOS names are read by whichever
// thread first needs them, and kept with every directory's names
// (platform::dos_names_of), which may let them go when it keeps many;
// names finds them again while they are kept.
struct located_dir {
  dos_location where;
  std::shared_ptr<const dosfs::volume> vol;  // in an image: its volume
  dosfs::dir_entry dir{};                    //   and the directory on it
  std::mutex names_lock;                     // guards the two below
  bool listed = false;  // its names were read once: look them up there
  std::weak_ptr<const platform::dos_directory_names> names;
};

namespace {

std::mutex located_lock;  // guards the two below
unsigned located_table_read = 0;
// By the DOS path as it was asked for (the listing's spelling): a report
// asks for the same directories again and again.
std::unordered_map<std::string, std::unique_ptr<located_dir>> located;

std::string absolute_path(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    return "";
  }
  std::string absolute(real);
  std::free(real);
  return absolute;
}

unsigned char type_of(const struct stat& st) {
  return S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : 0;
}

// The names of a host directory's entries, each its plain DOS name or its
// alias, as the walk and find_dos_entry give them (dos_names.h): kept
// ones, else read now; null when it can't be read.
names_ptr list_host_dir(located_dir& d) {
  {
    std::lock_guard<std::mutex> lock(d.names_lock);
    if (names_ptr names = d.names.lock()) {
      return names;
    }
  }
  int fd = open(d.where.host_path.c_str(),
                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  names_ptr names;
  try {
    names = platform::dos_names_of(fd);
  } catch (...) {
    close(fd);  // memory refused to a thread that reads ahead
    throw;
  }
  close(fd);
  std::lock_guard<std::mutex> lock(d.names_lock);
  d.listed = true;
  d.names = names;
  return names;
}

bool was_listed(located_dir& d) {
  std::lock_guard<std::mutex> lock(d.names_lock);
  return d.listed;
}

// The entry a DOS name finds in a host directory, by find_dos_entry's
// rule and in its order (dos_lookup.h): the one spelled as the name's
// UTF-8 spelling, else the one whose DOS name or alias it is. The
// directory is only read when the spelling finds nothing.
bool find_host_entry(located_dir& d, const char* dos_name, host_entry& found) {
  if (!was_listed(d)) {
    std::string spelled = to_host_text(dos_name);
    struct stat st;
    if (fstatat(AT_FDCWD, (d.where.host_path + "/" + spelled).c_str(), &st,
                AT_SYMLINK_NOFOLLOW) == 0) {
      found = {spelled, type_of(st)};
      return true;
    }
  }
  names_ptr names = list_host_dir(d);
  if (names == nullptr) {
    return false;
  }
  const platform::dos_directory_names::entry* e =
      names->find(dos_upper(dos_name));
  if (e == nullptr) {
    return false;
  }
  found = {names->host_name_of(*e), e->type};
  return true;
}

// In an image: a path inside it, one name further.
std::string inner_below(const std::string& inner, const char* name) {
  return inner == "\\" ? inner + name : inner + "\\" + name;
}

// The root of a drive: its host directory, or the root of its image, as
// its entry in the drive table opened it (drive_entry.h).
std::unique_ptr<located_dir> locate_drive(char letter) {
  auto d = std::make_unique<located_dir>();
  d->where.disk = std::string(1, ascii_upper(letter)) + ":";
  const drive_entry& entry = entry_of(letter);
  if (entry.kind == drive_kind::image_volume) {
    d->vol = entry.vol;
    d->dir = dosfs::root_of(*d->vol);
    d->where.host_path = absolute_path(entry.image_path);
    if (entry.number != 1) {
      d->where.host_path += '@';
      d->where.host_path += std::to_string(entry.number);
    }
    // Assigned as a character: g++ 12 takes the inlined copy of a
    // one-byte literal for an overlapping memcpy (-Wrestrict).
    d->where.inner_path = '\\';
    d->where.found = !d->where.host_path.empty();
  } else if (entry.kind == drive_kind::host_directory &&
             current_code_page().number != 0) {
    d->where.host_path = absolute_path(platform::drive_root(letter));
    d->where.found = !d->where.host_path.empty();
  }
  return d;
}

bool is_unsafe_component(const char* name) {
  return name[0] == '\0' || std::strcmp(name, ".") == 0 ||
         std::strcmp(name, "..") == 0;
}

// Where the entry name of directory at leads: a subdirectory, or an image
// file entered as the root of its volume (as open_dos_file enters it).
// dos_path is the entry's DOS path.
std::unique_ptr<located_dir> locate_entry(located_dir& at, const char* name,
                                          const std::string& dos_path) {
  auto d = std::make_unique<located_dir>();
  d->where.disk = at.where.disk;
  if (!at.where.found || is_unsafe_component(name)) {
    return d;
  }
  if (at.vol == nullptr) {
    host_entry e;
    if (!find_host_entry(at, name, e)) {
      return d;
    }
    d->where.host_path = at.where.host_path + "/" + e.name;
    if (e.type == DT_DIR) {
      d->where.found = true;
    } else if (e.type == DT_REG && dosfs::has_image_extension(e.name.c_str())) {
      // Known by its host name's extension, as the walk and open_dos_file
      // know an image file, whatever its DOS name.
      d->vol = dosfs::host_image(AT_FDCWD, d->where.host_path.c_str());
      if (d->vol != nullptr) {
        d->dir = dosfs::root_of(*d->vol);
        d->where.inner_path = '\\';  // as above
        d->where.disk = dos_path;
        d->where.found = true;
      }
    }
    return d;
  }
  dosfs::dir_entry e;
  if (!dosfs::find_entry(*at.vol, at.dir, name, e)) {
    return d;
  }
  d->where.host_path = at.where.host_path;
  d->where.inner_path = inner_below(at.where.inner_path, e.name);
  if (e.kind == dosfs::entry_dir) {
    d->vol = at.vol;
    d->dir = e;
    d->where.found = true;
  } else if ((d->vol = dosfs::inner_image(*at.vol, e)) != nullptr) {
    d->dir = dosfs::root_of(*d->vol);
    d->where.disk = dos_path;
    d->where.found = true;
  }
  return d;
}

// Where the file name in directory at lies: a regular file on the host, or
// a file in an image. Files are not kept, only their directories: a report
// asks for each file once.
dos_location locate_file(located_dir& at, const char* name) {
  dos_location where;
  where.disk = at.where.disk;
  if (!at.where.found || is_unsafe_component(name)) {
    return where;
  }
  if (at.vol == nullptr) {
    host_entry e;
    if (find_host_entry(at, name, e)) {
      where.host_path.reserve(at.where.host_path.size() + 1 + e.name.size());
      where.host_path += at.where.host_path;
      where.host_path += '/';
      where.host_path += e.name;
      where.found = e.type == DT_REG;
    }
    return where;
  }
  dosfs::dir_entry e;
  if (dosfs::find_entry(*at.vol, at.dir, name, e)) {
    where.host_path = at.where.host_path;
    where.inner_path = inner_below(at.where.inner_path, e.name);
    where.found = e.kind == dosfs::entry_file;
  }
  return where;
}

// The directory at a DOS path such as "C:" or "C:\GAMES"; kept once found,
// or once found missing. Found without located_lock, so that threads find
// directories at once; two that find the same one keep the first.
located_dir& locate_dir(const std::string& dos_dir) {
  {
    std::lock_guard<std::mutex> lock(located_lock);
    auto kept = located.find(dos_dir);
    if (kept != located.end()) {
      return *kept->second;
    }
  }
  std::unique_ptr<located_dir> d;
  std::size_t slash = dos_dir.rfind('\\');
  if (slash == std::string::npos) {
    // A drive: "C:"; anything else reaches nothing, on no disk.
    if (dos_dir.size() == 2 && dos_dir[1] == ':' &&
        drive_index(dos_dir[0]) >= 0) {
      d = locate_drive(dos_dir[0]);
    } else {
      d = std::make_unique<located_dir>();
    }
  } else {
    located_dir& parent = locate_dir(dos_dir.substr(0, slash));
    d = locate_entry(parent, dos_dir.c_str() + slash + 1, dos_dir);
  }
  std::lock_guard<std::mutex> lock(located_lock);
  return *located.emplace(dos_dir, std::move(d)).first->second;
}

// Forgets what was found under an earlier reading of the drive table; the
// table is only read again while no lookup runs (drives.h).
void check_table_read() {
  unsigned reading = platform::table_reading();
  std::lock_guard<std::mutex> lock(located_lock);
  if (located_table_read != reading) {
    located.clear();
    located_table_read = reading;
  }
}

}  // namespace

namespace {

// The path as the listing spells its directories, "C:" and "\NAME" for
// each name below: read as open_dos_file reads it (no drive is C:, a
// separator after the drive may be left out, '/' separates too), every
// name kept, empty ones included, so that they find nothing. False for a
// drive that is no letter.
bool listing_spelling(const char* dos_path, std::string& path) {
  path = "C:";
  const char* p = dos_path;
  if (p[0] != '\0' && p[1] == ':') {
    if (drive_index(p[0]) < 0) {
      return false;
    }
    path[0] = ascii_upper(p[0]);
    p += 2;
  }
  if (is_separator(*p)) {
    ++p;
  }
  if (*p != '\0') {
    path += '\\';
    for (; *p != '\0'; ++p) {
      path += is_separator(*p) ? '\\' : *p;
    }
  }
  return true;
}

}  // namespace

dos_location locate_dos_path(const char* dos_path, dos_target target) {
  thread_local std::string path;  // its memory taken once per thread
  if (!listing_spelling(dos_path, path)) {
    return {};
  }
  check_table_read();
  std::size_t slash = path.rfind('\\');
  if (target == dos_target::directory) {
    return locate_dir(path).where;
  }
  if (slash == std::string::npos) {
    return {false, "", "", locate_dir(path).where.disk};  // a root: no file
  }
  // A file is not kept: its directory is, and its name is looked up there.
  thread_local std::string dir_path;
  dir_path.assign(path, 0, slash);
  return locate_file(locate_dir(dir_path), path.c_str() + slash + 1);
}

dos_dir_place locate_dos_dir_place(const char* dos_dir) {
  // Where locate_dos_path would look for a file of this directory: the
  // directory part of its path, split off the same way.
  std::string path;
  if (!listing_spelling((std::string(dos_dir) + "\\X").c_str(), path)) {
    return {};
  }
  check_table_read();
  path.resize(path.rfind('\\'));
  return {&locate_dir(path)};
}

dos_location locate_dos_file_in(dos_dir_place place, const char* dos_name) {
  if (place.dir == nullptr) {
    return {};
  }
  return locate_file(*place.dir, dos_name);
}

namespace {

void locate_and_list(const std::string& dos_dir) {
  located_dir& d = locate_dir(dos_dir);
  if (d.where.found && d.vol == nullptr) {
    list_host_dir(d);
  }
}

}  // namespace

void locate_dos_directory(const std::string& dos_dir) {
  check_table_read();
  locate_and_list(dos_dir);
}

void locate_dos_directories(const std::vector<std::string>& dos_dirs) {
  check_table_read();
  // Room to keep the names of them all, as far as the memory kept allows.
  platform::keep_dos_names_of(dos_dirs.size());
  std::atomic<std::size_t> next{0};
  auto locate_next = [&dos_dirs, &next] {
    for (std::size_t i; (i = next.fetch_add(1)) < dos_dirs.size();) {
      locate_and_list(dos_dirs[i]);
    }
  };
  // Enough directories for each thread to be worth its start.
  std::size_t threads = std::min<std::size_t>(
      {static_cast<std::size_t>(platform::usable_processors()), 16,
       dos_dirs.size() / 16 + 1});
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(locate_next);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: fewer do it
    }
  }
  locate_next();
  for (std::thread& helper : helpers) {
    helper.join();
  }
}

}  // namespace drive
