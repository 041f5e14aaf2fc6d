#include "platform/dos_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// The names that are never looked up, whatever the directory holds.
bool is_unsafe_name(const char* name) {
  return name[0] == '\0' || std::strcmp(name, ".") == 0 ||
         std::strcmp(name, "..") == 0 || std::strchr(name, '/') != nullptr;
}

}  // namespace

int walk_down(int dir_fd, std::span<const std::string> names, int flags,
              std::size_t* passed) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    int next = open_dos_entry(dir_fd, names[i].c_str(), flags);
    int error = errno;
    close(dir_fd);
    if (next < 0) {
      if (passed != nullptr) {
        *passed = i;
      }
      errno = error;
      return -1;
    }
    dir_fd = next;
  }
  return dir_fd;
}

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    c = ascii_upper(c);
  }
  return upper;
}

bool equal_ignoring_case(const char* a, const char* b) {
  for (; *a != '\0' && ascii_upper(*a) == ascii_upper(*b); ++a, ++b) {
  }
  return *a == '\0' && *b == '\0';
}

bool find_dos_entry(int dir_fd, const char* dos_name, std::string& host_name) {
  if (is_unsafe_name(dos_name)) {
    return false;
  }
  struct stat st;
  if (fstatat(dir_fd, dos_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    host_name = dos_name;
    return true;
  }
  // No entry of that exact spelling: scan the directory for the one entry
  // that differs only in case. Reading it through its own descriptor leaves
  // dir_fd's position alone.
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
  while (const dirent* entry = readdir(dir)) {
    if (equal_ignoring_case(entry->d_name, dos_name) &&
        !is_unsafe_name(entry->d_name)) {
      host_name = entry->d_name;
      ++found;
    }
  }
  closedir(dir);
  return found == 1;
}

int open_dos_entry(int dir_fd, const char* dos_name, int flags) {
  std::string host_name;
  if (!find_dos_entry(dir_fd, dos_name, host_name)) {
    errno = ENOENT;
    return -1;
  }
  return openat(dir_fd, host_name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace platform
