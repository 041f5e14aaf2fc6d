#include "platform/dos_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/code_page.h"

namespace platform {

namespace {

// The names that are never looked up, whatever the directory holds.
bool is_unsafe_name(const char* name) {
  return name[0] == '\0' || std::strcmp(name, ".") == 0 ||
         std::strcmp(name, "..") == 0 || std::strchr(name, '/') != nullptr;
}

using names_ptr = std::shared_ptr<const dos_directory_names>;

bool by_dos_name(const dos_directory_names::entry& a,
                 const dos_directory_names::entry& b) {
  return std::memcmp(a.dos_name, b.dos_name, dos_name_bytes) < 0;
}

bool same_dos_name(const dos_directory_names::entry& a,
                   const dos_directory_names::entry& b) {
  return std::memcmp(a.dos_name, b.dos_name, dos_name_bytes) == 0;
}

unsigned char type_of(const struct stat& st) {
  return S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : 0;
}

// Each thread's buffer for getdents64: reading a directory takes no
// memory of its own but its names.
constexpr std::size_t dirent_buffer_size = 32768;
thread_local std::vector<char> dirent_bytes;

// Gives the entries the DOS names of give_dos_names, which they have only
// in part (the plain ones), leaving out those with none.
void give_aliases(dos_directory_names& d) {
  std::vector<named_entry> named(d.entries.size());
  for (std::size_t i = 0; i < named.size(); ++i) {
    named[i].host_name = d.host_name_of(d.entries[i]);
  }
  give_dos_names(named);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (named[i].dos_name[0] == '\0') {
      continue;
    }
    dos_directory_names::entry& e = d.entries[kept++];
    e = d.entries[i];
    std::memset(e.dos_name, 0, sizeof e.dos_name);
    std::strcpy(e.dos_name, named[i].dos_name);
  }
  d.entries.resize(kept);
}

// Reads a directory's entries and gives them their DOS names, aliases
// included, through a descriptor of its own (dir_fd may be an O_PATH one,
// and its position stays as it is). Only a directory with a name that is
// no plain DOS name, or with two names of one plain DOS name, costs more
// than the sort; the others' names are the plain ones, as give_dos_names
// would give them. Null, with errno set, when it can't be read.
std::shared_ptr<dos_directory_names> read_names(int dir_fd,
                                                const struct stat& st) {
  // Not make_shared: a weak reference (drive/dos_path.cc keeps them) must
  // not hold the names' memory once they are no longer kept.
  std::shared_ptr<dos_directory_names> d(new dos_directory_names);
  int scan_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan_fd < 0) {
    int error = errno;
    d.reset();
    errno = error;
    return nullptr;
  }
  // Closed however the reading ends, memory refused to a thread that
  // reads ahead (report/read_ahead.h) included.
  struct closer {
    int fd;
    ~closer() {
      if (fd >= 0) {
        int error = errno;
        close(fd);
        errno = error;
      }
    }
  } scan{scan_fd};
  d->dev = st.st_dev;
  d->ino = st.st_ino;
  d->mtime = st.st_mtim;
  d->ctime = st.st_ctim;
  if (dirent_bytes.empty()) {
    dirent_bytes.resize(dirent_buffer_size);
  }
  bool aliases = false;
  while (true) {
    ssize_t n = getdents64(scan_fd, dirent_bytes.data(), dirent_bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return nullptr;  // errno says why, kept by closer
    }
    if (n == 0) {
      break;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* de = reinterpret_cast<const dirent64*>(&dirent_bytes[at]);
      at += de->d_reclen;
      const char* name = de->d_name;
      if (is_unsafe_name(name)) {
        continue;
      }
      dos_directory_names::entry& e = d->entries.emplace_back();
      std::memset(e.dos_name, 0, sizeof e.dos_name);
      if (!plain_dos_name(name, e.dos_name)) {
        e.dos_name[0] = '\0';
        aliases = true;
      }
      e.type = de->d_type;
      struct stat entry_st;
      if (e.type == DT_UNKNOWN) {
        e.type = fstatat(scan_fd, name, &entry_st, AT_SYMLINK_NOFOLLOW) == 0
                     ? type_of(entry_st)
                     : 0;
      }
      e.host_at = static_cast<std::uint32_t>(d->host_names.size());
      d->host_names += name;
      d->host_names += '\0';
    }
  }
  if (!aliases) {
    std::sort(d->entries.begin(), d->entries.end(), by_dos_name);
    aliases = std::adjacent_find(d->entries.begin(), d->entries.end(),
                                 same_dos_name) != d->entries.end();
  }
  if (aliases) {
    give_aliases(*d);
    std::sort(d->entries.begin(), d->entries.end(), by_dos_name);
  }
  return d;
}

// UBSan checks the type of a polymorphic object (the shared_ptr's count
// is one) the first time it meets that type, and its check wants
// descriptors of its own: one is made here, at the start, so that a lookup
// made when no descriptor is left (a run that ends for want of them) meets
// no false report of the sanitizer.
[[maybe_unused]] const bool names_type_met = [] {
  std::shared_ptr<dos_directory_names> first(new dos_directory_names);
  return first != nullptr;
}();

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool is_as_read(const dos_directory_names& d, const struct stat& st) {
  return same_time(d.mtime, st.st_mtim) && same_time(d.ctime, st.st_ctim);
}

std::size_t bytes_of(const dos_directory_names& d) {
  return sizeof d + d.entries.capacity() * sizeof(dos_directory_names::entry) +
         d.host_names.capacity();
}

// The kept directories, most recently used first, found by identity.
struct directory_key {
  dev_t dev;
  ino_t ino;
  bool operator==(const directory_key&) const = default;
};
struct key_hash {
  std::size_t operator()(const directory_key& k) const {
    return std::hash<ino_t>()(k.ino) * 31 + std::hash<dev_t>()(k.dev);
  }
};
std::mutex kept_lock;  // guards the four below
std::list<names_ptr> kept;
std::unordered_map<directory_key, std::list<names_ptr>::iterator, key_hash>
    kept_at;
std::size_t kept_bytes = 0;
std::size_t kept_limit = kept_directories_least;

void forget(std::list<names_ptr>::iterator at) {
  kept_bytes -= bytes_of(**at);
  kept_at.erase({(*at)->dev, (*at)->ino});
  kept.erase(at);
}

// Keeps d, the newest; under kept_lock. Past the limits the least recently
// used go, though never the newest.
void keep(names_ptr d) {
  kept.push_front(std::move(d));
  kept_at[{kept.front()->dev, kept.front()->ino}] = kept.begin();
  kept_bytes += bytes_of(*kept.front());
  while (kept.size() > 1 &&
         (kept.size() > kept_limit || kept_bytes > kept_names_bytes)) {
    forget(std::prev(kept.end()));
  }
}

}  // namespace

const dos_directory_names::entry* dos_directory_names::find(
    std::string_view dos_name) const {
  entry key;
  if (dos_name.size() >= sizeof key.dos_name) {
    return nullptr;
  }
  std::memset(key.dos_name, 0, sizeof key.dos_name);
  std::memcpy(key.dos_name, dos_name.data(), dos_name.size());
  auto at = std::lower_bound(entries.begin(), entries.end(), key, by_dos_name);
  return at != entries.end() && same_dos_name(*at, key) ? &*at : nullptr;
}

std::shared_ptr<const dos_directory_names> dos_names_of(int dir_fd) {
  struct stat st;
  if (fstat(dir_fd, &st) != 0) {
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(kept_lock);
    auto found = kept_at.find({st.st_dev, st.st_ino});
    if (found != kept_at.end()) {
      if (is_as_read(**found->second, st)) {
        kept.splice(kept.begin(), kept, found->second);
        return kept.front();
      }
      forget(found->second);
    }
  }
  // Read without the lock: two threads that read one directory at once
  // give the same names, and the first one kept is kept.
  names_ptr read = read_names(dir_fd, st);
  if (read == nullptr) {
    return nullptr;  // errno says why
  }
  std::lock_guard<std::mutex> guard(kept_lock);
  auto found = kept_at.find({st.st_dev, st.st_ino});
  if (found != kept_at.end()) {
    if (is_as_read(**found->second, st)) {
      return *found->second;
    }
    forget(found->second);
  }
  keep(read);
  return read;
}

void keep_dos_names_of(std::size_t directories) {
  std::lock_guard<std::mutex> guard(kept_lock);
  kept_limit = std::max(directories, kept_limit);
}

std::size_t dos_names_kept_bytes() {
  std::lock_guard<std::mutex> guard(kept_lock);
  return kept_bytes;
}

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    c = ascii_upper(c);
  }
  return upper;
}

bool find_dos_entry(int dir_fd, const char* dos_name, std::string& host_name,
                    struct stat* examined) {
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
    if (examined != nullptr) {
      *examined = st;
    }
    return true;
  }
  names_ptr names = dos_names_of(dir_fd);
  if (names == nullptr) {
    return false;  // errno says why
  }
  const dos_directory_names::entry* e = names->find(dos_upper(dos_name));
  if (e == nullptr) {
    errno = ENOENT;
    return false;
  }
  host_name = names->host_name_of(*e);
  return examined == nullptr ||
         fstatat(dir_fd, host_name.c_str(), examined, AT_SYMLINK_NOFOLLOW) == 0;
}

int open_dos_entry(int dir_fd, const char* dos_name, int flags) {
  std::string host_name;
  if (!find_dos_entry(dir_fd, dos_name, host_name)) {
    return -1;
  }
  return openat(dir_fd, host_name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace platform
