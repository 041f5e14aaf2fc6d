#include "jex/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "jex/dos_name.h"
#include "jex/fatal.h"
#include "jex/output.h"
#include "jex/passed_over.h"
#include "jex/progress.h"
#include "listing/listing_format.h"
#include "platform/dos_lookup.h"

namespace jex {

std::uint64_t dirs_visited = 0;
std::uint64_t files_found = 0;

namespace {

// A DOS path of 66 bytes holds at most 32 levels below the root ("C:" and
// 32 times a backslash and one character).
constexpr std::size_t max_depth = (listing_format::max_path - 2) / 2 + 1;

enum entry_kind : unsigned char {
  kind_file,
  kind_dir,
  kind_link,
  kind_special,
  kind_unknown,  // the directory did not say; fstatat will
  kind_skipped,  // passed over already
};

struct entry {
  char dos_name[dos_name_size];
  char host_name[dos_name_size];  // a valid DOS name is 12 bytes at most
  entry_kind kind;
  bool exact;      // host_name is spelled as dos_name
  bool have_stat;  // the three fields below hold the entry's status
  mode_t mode;
  off_t size;
  time_t mtime;  // last write, seconds since 1970
};

// One entry list per depth, reused from directory to directory, so the
// walk allocates only while it first grows them. Sized once: a deeper
// visit never moves the lists of the visits above it.
std::vector<std::vector<entry>> levels(max_depth + 1);

local_time_cache stamp_cache;  // for the walk's one zone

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

bool by_dos_name(const entry& a, const entry& b) {
  int order = std::strcmp(a.dos_name, b.dos_name);  // compares unsigned
  return order != 0 ? order < 0 : a.exact > b.exact;
}

void cannot_read(const std::string& dos_path, int error) {
  warn("can't read %s: %s\n", dos_path.c_str(), std::strerror(error));
  pass_over_path(pass_unreadable, dos_path);
}

// Reads the directory's entries with DOS names; false, with errno set, when
// reading fails.
bool read_entries(DIR* dir, const std::string& dos_path,
                  std::vector<entry>& entries) {
  while (true) {
    errno = 0;
    const dirent* d = readdir(dir);
    if (d == nullptr) {
      return errno == 0;
    }
    const char* name = d->d_name;
    if (name[0] == '.' &&
        (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
      continue;
    }
    entry& e = entries.emplace_back();
    if (!to_dos_name(name, e.dos_name)) {
      entries.pop_back();
      pass_over(pass_bad_name, dos_path, name);
      continue;
    }
    std::strcpy(e.host_name, name);
    e.exact = std::strcmp(e.host_name, e.dos_name) == 0;
    e.kind = kind_of_type(d->d_type);
    e.have_stat = false;
  }
}

// Applies rule (4) to the sorted entries: keeps the first of each run of
// equal DOS names when it is spelled exactly so, and skips the rest.
void skip_same_names(std::vector<entry>& entries, const std::string& dos_path) {
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t end = i + 1;
    while (end < entries.size() &&
           std::strcmp(entries[end].dos_name, entries[i].dos_name) == 0) {
      ++end;
    }
    if (end - i > 1) {
      for (std::size_t j = entries[i].exact ? i + 1 : i; j < end; ++j) {
        pass_over(pass_same_name, dos_path, entries[j].host_name);
        entries[j].kind = kind_skipped;
      }
    }
    i = end;
  }
}

// Fills in the status of an entry; false when it can't be had.
bool examine(int dir_fd, entry& e) {
  if (!e.have_stat) {
    struct stat st;
    if (fstatat(dir_fd, e.host_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return false;
    }
    e.have_stat = true;
    e.mode = st.st_mode;
    e.size = st.st_size;
    e.mtime = st.st_mtim.tv_sec;
  }
  return true;
}

void put_files(int dir_fd, const std::string& dos_path,
               std::vector<entry>& entries, const pattern_set& patterns) {
  for (entry& e : entries) {
    if (e.kind == kind_link) {
      pass_over(pass_link, dos_path, e.host_name);
    } else if (e.kind == kind_special) {
      pass_over(pass_special, dos_path, e.host_name);
    }
    if (e.kind != kind_file || !matches(patterns, e.dos_name)) {
      continue;
    }
    if (!examine(dir_fd, e) || !S_ISREG(e.mode)) {
      pass_over(pass_unexamined, dos_path, e.host_name);
      continue;
    }
    if (e.size > 0xFFFFFFFF) {
      pass_over(pass_too_large, dos_path, e.host_name);
      continue;
    }
    put_file(dos_path, e.dos_name, to_dos_stamp(e.mtime, stamp_cache),
             static_cast<std::uint32_t>(e.size));
    ++files_found;
  }
}

void visit(int dir_fd, std::string& dos_path, std::size_t depth,
           const pattern_set& patterns);

void enter_subdirectories(int dir_fd, std::string& dos_path, std::size_t depth,
                          std::vector<entry>& entries,
                          const pattern_set& patterns) {
  for (entry& e : entries) {
    if (e.kind != kind_dir) {
      continue;
    }
    std::size_t length = dos_path.size();
    if (length + 1 + std::strlen(e.dos_name) > listing_format::max_path) {
      pass_over(pass_too_deep, dos_path, e.host_name);
      continue;
    }
    int child_fd = openat(dir_fd, e.host_name,
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = errno;
    dos_path += '\\';
    dos_path += e.dos_name;
    if (child_fd >= 0) {
      visit(child_fd, dos_path, depth + 1, patterns);
    } else if (error == ENOENT || error == ENOTDIR || error == ELOOP) {
      pass_over_path(pass_unexamined, dos_path);  // gone or no longer a dir
    } else {
      cannot_read(dos_path, error);
    }
    dos_path.resize(length);
  }
}

void visit(int dir_fd, std::string& dos_path, std::size_t depth,
           const pattern_set& patterns) {
  DIR* dir = fdopendir(dir_fd);
  if (dir == nullptr) {
    int error = errno;
    close(dir_fd);
    cannot_read(dos_path, error);
    return;
  }
  std::vector<entry>& entries = levels[depth];
  entries.clear();
  if (!read_entries(dir, dos_path, entries)) {
    int error = errno;
    closedir(dir);
    cannot_read(dos_path, error);
    return;
  }
  put_directory(dos_path);
  ++dirs_visited;
  show_progress(dirs_visited, files_found);

  std::sort(entries.begin(), entries.end(), by_dos_name);
  skip_same_names(entries, dos_path);
  int fd = dirfd(dir);
  for (entry& e : entries) {
    if (e.kind == kind_unknown) {
      e.kind = examine(fd, e) ? kind_of_mode(e.mode) : kind_skipped;
      if (e.kind == kind_skipped) {
        pass_over(pass_unexamined, dos_path, e.host_name);
      }
    }
  }
  put_files(fd, dos_path, entries, patterns);
  enter_subdirectories(fd, dos_path, depth, entries, patterns);
  closedir(dir);
}

}  // namespace

void init_walk() {
  dirs_visited = 0;
  files_found = 0;
  stamp_cache = local_time_cache{};
}

void walk_tree(int dir_fd, const std::string& dos_path,
               const pattern_set& patterns) {
  std::string path = dos_path;
  visit(dir_fd, path, 0, patterns);
}

void walk_search(const search_root& root, const pattern_set& patterns) {
  std::size_t passed = 0;
  int fd = platform::walk_down(open_search_drive(root.drive), root.dirs,
                               O_RDONLY | O_DIRECTORY, &passed);
  if (fd < 0) {
    int error = errno;
    // The path as far as the name that failed, that name included.
    std::string path =
        dos_path_of(root.drive, std::span(root.dirs).first(passed + 1));
    if (error == ENOENT || error == ENOTDIR || error == ELOOP) {
      warn("there is no directory %s\n", path.c_str());
    } else {
      cannot_read(path, error);
    }
    return;
  }
  std::string path = dos_path_of(root.drive, root.dirs);
  visit(fd, path, 0, patterns);
}

}  // namespace jex
