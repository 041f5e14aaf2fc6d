#include "platform/dos_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/dos_lookup.h"
#include "platform/drives.h"

namespace platform {

namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// Opens the last component, which must be a regular file. Its type is
// checked before the open, so that a FIFO or a device is never opened (an
// open can block or act on a device), and again after it, in case the entry
// changed in between.
std::FILE* open_regular(int dir_fd, const char* dos_name) {
  std::string host_name;
  struct stat st;
  if (!find_dos_entry(dir_fd, dos_name, host_name) ||
      fstatat(dir_fd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    return nullptr;
  }
  int fd = openat(dir_fd, host_name.c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  std::FILE* file = nullptr;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) {
    file = fdopen(fd, "rb");
  }
  if (file == nullptr) {
    close(fd);
  }
  return file;
}

}  // namespace

std::FILE* open_dos_file(const char* dos_path) {
  char drive = 'C';
  const char* p = dos_path;
  if (p[0] != '\0' && p[1] == ':') {
    if (drive_index(p[0]) < 0) {
      return nullptr;
    }
    drive = p[0];
    p += 2;
  }
  if (is_separator(*p)) {
    ++p;
  }
  int dir_fd = open_drive(drive);
  if (dir_fd < 0) {
    return nullptr;
  }
  std::FILE* file = nullptr;
  while (true) {
    const char* end = p;
    while (*end != '\0' && !is_separator(*end)) {
      ++end;
    }
    std::string component(p, end);
    if (component.empty()) {
      break;  // "C:\", "C:\DIR\" or a doubled separator: no file
    }
    if (*end == '\0') {
      file = open_regular(dir_fd, component.c_str());
      break;
    }
    int next_fd =
        open_dos_entry(dir_fd, component.c_str(), O_PATH | O_DIRECTORY);
    if (next_fd < 0) {
      break;
    }
    close(dir_fd);
    dir_fd = next_fd;
    p = end + 1;
  }
  close(dir_fd);
  return file;
}

}  // namespace platform
