#include "platform/drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

drive_table drives;

namespace {

bool drives_read = false;  // drives holds the environment's table

// The names that are never looked up, whatever the directory holds.
bool is_unsafe_name(const char* name) {
  return name[0] == '\0' || std::strcmp(name, ".") == 0 ||
         std::strcmp(name, "..") == 0 || std::strchr(name, '/') != nullptr;
}

}  // namespace

int drive_index(char letter) {
  char upper = ascii_upper(letter);
  return upper >= 'A' && upper <= 'Z' ? upper - 'A' : -1;
}

drive_table parse_drive_table(const char* text) {
  drive_table table{};
  table.well_formed = true;
  const char* p = text != nullptr ? text : "";
  while (true) {
    const char* end = std::strchr(p, ';');
    std::string entry(
        p, end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p));
    if (!entry.empty()) {
      int drive =
          entry.size() >= 2 && entry[1] == '=' ? drive_index(entry[0]) : -1;
      if (drive < 0 || entry.size() == 2) {
        return drive_table{false, "`" + entry + "' is not LETTER=HOSTPATH", {}};
      }
      if (!table.root[drive].empty()) {
        return drive_table{
            false,
            std::string("drive ") + ascii_upper(entry[0]) + ": is given twice",
            {}};
      }
      table.root[drive] = entry.substr(2);
    }
    if (end == nullptr) {
      break;
    }
    p = end + 1;
  }
  int c = drive_index('C');
  if (table.root[c].empty()) {
    table.root[c] = ".";
  }
  return table;
}

void read_drive_table() {
  drives = parse_drive_table(std::getenv(drive_table_variable));
  drives_read = true;
}

const char* drive_root(char letter) {
  if (!drives_read) {
    read_drive_table();
  }
  int drive = drive_index(letter);
  if (!drives.well_formed || drive < 0 || drives.root[drive].empty()) {
    return nullptr;
  }
  return drives.root[drive].c_str();
}

int open_drive(char letter) {
  const char* root = drive_root(letter);
  if (root == nullptr) {
    errno = ENOENT;
    return -1;
  }
  return open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
