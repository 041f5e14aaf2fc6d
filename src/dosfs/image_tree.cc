#include "dosfs/image_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "platform/code_page.h"
#include "platform/dos_lookup.h"

namespace dosfs {

namespace {

std::mutex image_lock;  // guards the images kept below

// Image files met in host directories, newest first: a run of -ii opens
// file after file in the same few images.
constexpr std::size_t kept_host_images = 16;

struct kept_image {
  dev_t dev;
  ino_t ino;
  off_t size;
  timespec mtime;
  std::shared_ptr<const volume> vol;  // null: the file holds no volume
};

std::deque<kept_image> host_images;  // under image_lock

// A directory read for a lookup, kept with its volume: opening files by
// DOS path reads the same directories again and again.
std::shared_ptr<const directory> lookup_directory(const volume& vol,
                                                  const dir_entry& dir) {
  std::uint64_t key = dir.name[0] == '\0' ? ~std::uint64_t{0} : dir.first;
  {
    std::lock_guard<std::mutex> lock(vol.lookups_lock);
    auto kept = vol.lookups.find(key);
    if (kept != vol.lookups.end()) {
      return kept->second;
    }
  }
  // Read without the lock; two threads that read one directory at once
  // read the same, and the first one kept is kept.
  auto d = std::make_shared<const directory>(read_directory(vol, dir));
  std::lock_guard<std::mutex> lock(vol.lookups_lock);
  return vol.lookups.emplace(key, d).first->second;
}

}  // namespace

std::shared_ptr<const volume> inner_image(const volume& vol,
                                          const dir_entry& file) {
  if (file.kind != entry_file || !has_image_extension(file.name)) {
    return nullptr;
  }
  file_data data = file_contents(vol, file);
  return find_volume(data.bytes, 1).vol;
}

bool find_entry(const volume& vol, const dir_entry& dir, const char* name,
                dir_entry& found) {
  std::shared_ptr<const directory> d = lookup_directory(vol, dir);
  for (const dir_entry& e : d->entries) {
    if (std::strcmp(e.name, name) == 0) {
      found = e;
      return true;
    }
  }
  const dir_entry* blind = nullptr;
  int blind_count = 0;
  for (const dir_entry& e : d->entries) {
    if (same_dos_name(e.name, name)) {
      blind = &e;
      ++blind_count;
    }
  }
  if (blind_count == 1) {
    found = *blind;
    return true;
  }
  return false;
}

namespace {

bool same_file(const kept_image& k, const struct stat& st) {
  return k.dev == st.st_dev && k.ino == st.st_ino && k.size == st.st_size &&
         k.mtime.tv_sec == st.st_mtim.tv_sec &&
         k.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

// The kept volume of the file st describes, if any; under image_lock.
const kept_image* kept_for(const struct stat& st) {
  for (const kept_image& k : host_images) {
    if (same_file(k, st)) {
      return &k;
    }
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<const volume> host_image(int dir_fd, const char* host_name) {
  // Only a regular file is opened, and a kept one not at all: its volume
  // reads through the descriptor it was opened with, which spares one for
  // each lookup in it.
  struct stat st;
  if (fstatat(dir_fd, host_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(image_lock);
    if (const kept_image* k = kept_for(st)) {
      return k->vol;
    }
  }
  int fd =
      openat(dir_fd, host_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  auto file = std::make_shared<const host_file>(fd);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return nullptr;
  }
  // Read without the lock, so that no other thread waits while this image
  // is; two threads that read one image at once find the same, and the
  // first one kept is kept.
  found_volume found =
      find_volume(whole_file(file, static_cast<std::uint64_t>(st.st_size)), 1);
  std::lock_guard<std::mutex> lock(image_lock);
  if (const kept_image* k = kept_for(st)) {
    return k->vol;
  }
  host_images.push_front(
      kept_image{st.st_dev, st.st_ino, st.st_size, st.st_mtim, found.vol});
  if (host_images.size() > kept_host_images) {
    host_images.pop_back();
  }
  return found.vol;
}

bool find_file(const volume& vol, const dir_entry& dir, const char* name,
               dir_entry& file, file_data& data) {
  if (!find_entry(vol, dir, name, file) || file.kind != entry_file) {
    return false;
  }
  data = file_contents(vol, file);
  return true;
}

bool enter(const dos_dir& at, const char* name, bool into_images,
           int open_flags, dos_dir& next) {
  next = dos_dir{};
  if (at.vol == nullptr) {
    std::string host_name;
    if (!platform::find_dos_entry(at.fd, name, host_name)) {
      return false;
    }
    // An image file is known by its type before anything is opened, so
    // that a kept one costs no descriptor (an open's want of one would
    // hide that it is no directory), and by its host name's extension,
    // whatever its DOS name (an alias may end otherwise), as the walk
    // knows it.
    struct stat st;
    if (into_images && has_image_extension(host_name.c_str()) &&
        fstatat(at.fd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
      errno = 0;
      next.vol = host_image(at.fd, host_name.c_str());
      if (next.vol != nullptr) {
        next.dir = root_of(*next.vol);
        return true;
      }
      // An image that can't be opened for want of descriptors is no file
      // that is not an image: the caller may wait for one.
      if (errno != EMFILE && errno != ENFILE) {
        errno = ENOTDIR;
      }
      return false;
    }
    int fd = openat(at.fd, host_name.c_str(),
                    open_flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      return false;
    }
    next.fd = fd;
    return true;
  }
  dir_entry e;
  if (!find_entry(*at.vol, at.dir, name, e)) {
    errno = ENOENT;
    return false;
  }
  if (e.kind == entry_dir) {
    next.vol = at.vol;
    next.dir = e;
    return true;
  }
  if (into_images) {
    next.vol = inner_image(*at.vol, e);
    if (next.vol != nullptr) {
      next.dir = root_of(*next.vol);
      return true;
    }
  }
  errno = ENOTDIR;
  return false;
}

}  // namespace dosfs

namespace dosfs {

dos_dir walk_down(dos_dir at, std::span<const std::string> names,
                  bool into_images, int open_flags, std::size_t* passed) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    dos_dir next;
    bool found = enter(at, names[i].c_str(), into_images, open_flags, next);
    int error = errno;
    if (at.fd >= 0) {
      close(at.fd);
    }
    if (!found) {
      if (passed != nullptr) {
        *passed = i;
      }
      errno = error;
      return dos_dir{};
    }
    at = std::move(next);
  }
  return at;
}

}  // namespace dosfs
