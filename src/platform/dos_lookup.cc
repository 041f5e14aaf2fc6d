#include "platform/dos_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/code_page.h"

namespace platform {

namespace {

// The names that are never looked up, whatever the directory holds.
bool is_unsafe_name(const char* name) {
  return name[0] == '\0' || std::strcmp(name, ".") == 0 ||
         std::strcmp(name, "..") == 0 || std::strchr(name, '/') != nullptr;
}

}  // namespace

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    c = ascii_upper(c);
  }
  return upper;
}

bool find_dos_entry(int dir_fd, const char* dos_name, std::string& host_name) {
  errno = ENOENT;
  if (is_unsafe_name(dos_name) || current_code_page().number == 0) {
    return false;
  }
  std::string spelled = to_host_text(dos_name);
  struct stat st;
  if (!is_unsafe_name(spelled.c_str()) &&
      fstatat(dir_fd, spelled.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    host_name = spelled;
    return true;
  }
  // No entry of that exact spelling: scan the directory for the one entry
  // whose DOS name is the same. Reading it through its own descriptor
  // leaves dir_fd's position alone.
  int scan_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan_fd < 0) {
    return false;
  }
  DIR* dir = fdopendir(scan_fd);
  if (dir == nullptr) {
    close(scan_fd);
    return false;
  }
  int found = 0;
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    if (has_dos_name(entry->d_name, dos_name) &&
        !is_unsafe_name(entry->d_name)) {
      host_name = entry->d_name;
      ++found;
    }
  }
  int error = errno != 0 ? errno : ENOENT;
  closedir(dir);
  errno = error;
  return found == 1 && error == ENOENT;
}

int open_dos_entry(int dir_fd, const char* dos_name, int flags) {
  std::string host_name;
  if (!find_dos_entry(dir_fd, dos_name, host_name)) {
    return -1;
  }
  return openat(dir_fd, host_name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace platform
