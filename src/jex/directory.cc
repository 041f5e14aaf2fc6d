#include "jex/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dosfs/image_tree.h"
#include "jex/descriptors.h"
#include "jex/fatal.h"
#include "jex/image_walk.h"
#include "jex/output.h"
#include "jex/printable.h"
#include "jex/progress.h"
#include "jex/walk.h"
#include "listing/listing_format.h"
#include "platform/code_page.h"

namespace jex {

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
  char host_name[max_host_name_size];  // what to_dos_name accepts fits
  entry_kind kind;
  bool exact;      // host_name is the UTF-8 spelling of dos_name
  bool have_stat;  // the three fields below hold the entry's status
  mode_t mode;
  off_t size;
  time_t mtime;         // last write, seconds since 1970
  std::uint32_t image;  // kind_image: its volume's index in images
};

// Each thread's entry list and buffer of directory entries, reused from
// directory to directory, so that a thread allocates only while it first
// grows them.
thread_local std::vector<entry> entries;
thread_local std::vector<char> entry_bytes;
// The volumes of the image files among the entries (-m), apart from them,
// so that the entries stay plain to sort.
thread_local std::vector<std::shared_ptr<const dosfs::volume>> images;
constexpr std::size_t entry_bytes_size = 1 << 16;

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
  if (a.key[1] != b.key[1]) {
    return a.key[1] < b.key[1];
  }
  return a.exact > b.exact;
}

void pass(directory& dir, pass_kind kind, const char* host_name,
          int error = 0) {
  dir.passed.push_back({kind, host_name, error});
}

// Reads the directory's entries with DOS names, straight from getdents64
// into the thread's buffer; false, with errno set, when reading fails.
bool read_entries(int fd, directory& dir) {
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
        entries.pop_back();
        pass(dir, pass_bad_name, name);
        continue;
      }
      set_key(e);
      std::strcpy(e.host_name, name);
      e.exact = platform::is_host_spelling(e.host_name, e.dos_name);
      e.kind = kind_of_type(d->d_type);
      e.have_stat = false;
    }
  }
}

// Applies invariant (4) to the sorted entries: keeps the first of each run
// of equal DOS names when it is spelled exactly so, and skips the rest.
void skip_same_names(directory& dir) {
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t end = i + 1;
    while (end < entries.size() && same_dos_name(entries[end], entries[i])) {
      ++end;
    }
    if (end - i > 1) {
      for (std::size_t j = entries[i].exact ? i + 1 : i; j < end; ++j) {
        pass(dir, pass_same_name, entries[j].host_name);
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

void note_files(int dir_fd, directory& dir, const pattern_set& patterns,
                local_time_cache& times) {
  for (entry& e : entries) {
    if (e.kind == kind_link) {
      pass(dir, pass_link, e.host_name);
    } else if (e.kind == kind_special) {
      pass(dir, pass_special, e.host_name);
    }
    if (e.kind == kind_file && look_inside_images &&
        dosfs::has_image_extension(e.dos_name)) {
      std::shared_ptr<const dosfs::volume> image =
          dosfs::host_image(dir_fd, e.host_name);
      if (image != nullptr) {
        e.kind = kind_image;
        e.image = static_cast<std::uint32_t>(images.size());
        images.push_back(std::move(image));
        continue;
      }
    }
    if (e.kind != kind_file || !matches(patterns, e.dos_name)) {
      continue;
    }
    if (!examine(dir_fd, e)) {
      pass(dir, pass_unexamined, e.host_name, errno);
      continue;
    }
    if (!S_ISREG(e.mode)) {
      pass(dir, pass_unexamined, e.host_name);
      continue;
    }
    if (e.size > 0xFFFFFFFF) {
      pass(dir, pass_too_large, e.host_name);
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
    std::memcpy(sub.host_name, e.host_name, sizeof sub.host_name);
    sub.entered = dir.dos_path.size() + 1 + std::strlen(e.dos_name) <=
                  listing_format::max_path;
    if (e.kind == kind_image) {
      sub.image = std::move(images[e.image]);
    }
  }
}

}  // namespace

void read_directory(directory& dir, int start_fd, const pattern_set& patterns,
                    local_time_cache& times) {
  int fd = open_below(start_fd, dir.host_path);
  if (fd < 0) {
    dir.error = errno;
    bool gone = classify_dir_error(dir.error) == dir_vanished;
    dir.result = gone && !dir.host_path.empty() ? read_gone : read_refused;
    return;
  }
  entries.clear();
  images.clear();
  if (!read_entries(fd, dir)) {
    dir.error = errno;
    close_descriptor(fd);
    dir.result = read_refused;
    return;
  }
  std::sort(entries.begin(), entries.end(), by_dos_name);
  skip_same_names(dir);
  for (entry& e : entries) {
    if (e.kind == kind_unknown) {
      if (examine(fd, e)) {
        e.kind = kind_of_mode(e.mode);
      } else {
        pass(dir, pass_unexamined, e.host_name, errno);
        e.kind = kind_skipped;
      }
    }
  }
  note_files(fd, dir, patterns, times);
  note_subdirectories(dir);
  close_descriptor(fd);
}

directory directory_below(const directory& parent, const subdirectory& sub) {
  directory dir;
  dir.dos_path = parent.dos_path + '\\' + sub.dos_name;
  dir.host_path = parent.host_path.empty()
                      ? std::string(sub.host_name)
                      : parent.host_path + '/' + sub.host_name;
  return dir;
}

void put_directory_records(directory& dir) {
  if (dir.result == read_done) {
    put_directory(dir.dos_path);
    ++dirs_visited;
    show_progress(dirs_visited, files_found);
  }
  for (const passed_entry& p : dir.passed) {
    if (p.error != 0 && classify_dir_error(p.error) == dir_fatal) {
      fatal(exit_walk_failed, "can't examine %s\\%s: %s\n",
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
  pass_over(pass_too_deep, parent.dos_path, sub.host_name);
}

}  // namespace jex
