#include "platform/dos_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/code_page.h"
#include "platform/dos_names.h"

namespace platform {

namespace {

// The names that are never looked up, whatever the directory holds.
bool is_unsafe_name(const char* name) {
  return name[0] == '\0' || std::strcmp(name, ".") == 0 ||
         std::strcmp(name, "..") == 0 || std::strchr(name, '/') != nullptr;
}

// The DOS names of a directory's entries, to their host names.
using dos_name_map = std::unordered_map<std::string, std::string>;

// Directories whose names were given, by identity and the times that any
// change of their entries moves: opening files one after another by DOS
// path reads the same few directories again and again.
struct kept_names {
  dev_t dev;
  ino_t ino;
  timespec mtime;
  timespec ctime;
  dos_name_map names;
};

constexpr std::size_t kept_directories = 16;
std::mutex kept_lock;
std::deque<kept_names> kept;  // newest first; under kept_lock

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reads a directory's entries and gives them their DOS names, aliases
// included; null, with errno set, when it can't be read. Read through a
// descriptor of its own, which leaves dir_fd's position alone.
bool read_names(int dir_fd, dos_name_map& names) {
  int scan_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan_fd < 0) {
    return false;
  }
  DIR* dir = fdopendir(scan_fd);
  if (dir == nullptr) {
    int error = errno;
    close(scan_fd);
    errno = error;
    return false;
  }
  std::vector<std::string> host_names;
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    if (!is_unsafe_name(entry->d_name)) {
      host_names.emplace_back(entry->d_name);
    }
    errno = 0;
  }
  int error = errno;
  closedir(dir);
  if (error != 0) {
    errno = error;
    return false;
  }
  std::vector<named_entry> named(host_names.size());
  for (std::size_t i = 0; i < host_names.size(); ++i) {
    named[i].host_name = host_names[i].c_str();
  }
  give_dos_names(named);
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (named[i].dos_name[0] != '\0') {
      names.emplace(named[i].dos_name, std::move(host_names[i]));
    }
  }
  return true;
}

bool same_directory(const kept_names& k, const struct stat& st) {
  return k.dev == st.st_dev && k.ino == st.st_ino &&
         same_time(k.mtime, st.st_mtim) && same_time(k.ctime, st.st_ctim);
}

// Looks a DOS name up among the DOS names of a directory's entries,
// reading them unless they are kept; the host name is copied out under the
// lock, so nothing kept is shared beyond it.
bool find_among_names(int dir_fd, const std::string& dos_name,
                      std::string& host_name) {
  struct stat st;
  if (fstat(dir_fd, &st) != 0) {
    return false;
  }
  auto find_in = [&](const dos_name_map& names) {
    auto found = names.find(dos_name);
    if (found == names.end() || is_unsafe_name(found->second.c_str())) {
      errno = ENOENT;
      return false;
    }
    host_name = found->second;
    return true;
  };
  {
    std::lock_guard<std::mutex> guard(kept_lock);
    for (const kept_names& k : kept) {
      if (same_directory(k, st)) {
        return find_in(k.names);
      }
    }
  }
  // Read without the lock: two threads that read one directory at once
  // give the same names.
  kept_names read{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, {}};
  if (!read_names(dir_fd, read.names)) {
    return false;  // errno says why
  }
  bool found = find_in(read.names);
  int error = errno;
  std::lock_guard<std::mutex> guard(kept_lock);
  kept.push_front(std::move(read));
  if (kept.size() > kept_directories) {
    kept.pop_back();
  }
  errno = error;
  return found;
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
  // The entry spelled exactly as the name's UTF-8 spelling always keeps
  // its name (dos_names.h (3)), so it is found without reading the
  // directory.
  std::string spelled = to_host_text(dos_name);
  struct stat st;
  if (!is_unsafe_name(spelled.c_str()) &&
      fstatat(dir_fd, spelled.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    host_name = spelled;
    return true;
  }
  return find_among_names(dir_fd, dos_upper(dos_name), host_name);
}

int open_dos_entry(int dir_fd, const char* dos_name, int flags) {
  std::string host_name;
  if (!find_dos_entry(dir_fd, dos_name, host_name)) {
    return -1;
  }
  return openat(dir_fd, host_name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace platform
