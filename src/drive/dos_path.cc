#include "drive/dos_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "dosfs/image_tree.h"
#include "drive/drive_entry.h"
#include "platform/beneath.h"
#include "platform/code_page.h"
#include "platform/dos_lookup.h"
#include "platform/drives.h"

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
  if (!platform::find_dos_entry(dir_fd, dos_name, host_name) ||
      fstatat(dir_fd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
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

// The last component, in the directory at: a regular file on the host, or
// a file in an image.
dos_file open_last(const dosfs::dos_dir& at, const char* dos_name) {
  dos_file file;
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

// Walks down the path one component at a time from the drive's root, each
// found exactly or ignoring case, none of them a symbolic link; an image
// file on the way is entered as its volume's root.
dos_file open_component_by_component(const dosfs::dos_dir& root,
                                     const char* p) {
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

}  // namespace

dos_file open_dos_file(const char* dos_path) {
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
    root.vol = entry.vol;
    root.dir = dosfs::root_of(*root.vol);
    return open_component_by_component(root, p);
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
  if (host_spelling(p, relative)) {
    dos_file file;
    file.fd = open_as_spelled(root.fd, relative.c_str());
    // ENOTDIR: a component may be an image file, gone into below.
    if (file.fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) {
      return file;
    }
  }
  return open_component_by_component(root, p);
}

}  // namespace drive
