#include "dosfs/image_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dosfs/archive.h"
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

std::list<kept_image> host_images;  // under image_lock

// Archives met in host directories, by their file's identity, beyond the
// few volumes kept above: each one's tree (archive.h), which needs no
// descriptor, with the lookups made in it. A run of -ii asks for member
// after member in name order, so seldom two of one archive in a row: each
// archive's directory is then read once for all of them, and through
// libarchive its checksums computed once. Looked up under a shared lock
// by the checksum workers at once; beyond kept_archive_bytes of what the
// trees hold, one not used since the clock's hand last passed it goes.
constexpr std::size_t kept_archive_bytes = 64 << 20;

struct file_identity {
  dev_t dev;
  ino_t ino;
  off_t size;
  std::int64_t mtime_sec;
  std::int64_t mtime_nsec;
  bool operator==(const file_identity&) const = default;
};

struct identity_hash {
  std::size_t operator()(const file_identity& id) const {
    return std::hash<std::uint64_t>()(
        static_cast<std::uint64_t>(id.ino) * 0x9E3779B97F4A7C15u ^
        static_cast<std::uint64_t>(id.dev) ^
        static_cast<std::uint64_t>(id.mtime_nsec));
  }
};

struct kept_archive {
  kept_archive(const file_identity& of, std::shared_ptr<const volume> as,
               std::size_t holding)
      : id(of), shape(std::move(as)), cost(holding) {}

  file_identity id;
  std::shared_ptr<const volume> shape;   // its volume, with no bytes
  std::size_t cost;                      // what its tree holds, about
  mutable std::atomic<bool> used{true};  // since the hand last passed
};

// Made on first use and kept to the end of the program, never destroyed:
// what a run read stays until exit, which need not free it tree by tree.
struct kept_archives {
  std::shared_mutex lock;  // shared to look up, alone to change
  std::list<kept_archive> kept;
  std::unordered_map<file_identity, std::list<kept_archive>::iterator,
                     identity_hash>
      by_identity;
  std::list<kept_archive>::iterator hand = kept.end();
  std::size_t bytes = 0;
};

kept_archives& archives_kept() {
  static kept_archives* kept = new kept_archives;
  return *kept;
}

// Image files met on volumes, newest first, by their volume's serial (never
// given twice) and their entry: opening a file inside an image that was
// decoded from an archive finds it decoded already.
constexpr std::size_t kept_inner_images = 4;

struct kept_inner {
  std::uint64_t parent;
  std::uint32_t first;
  char name[name_size];
  std::shared_ptr<const volume> vol;  // null: the file holds no volume
};

std::list<kept_inner> inner_images;  // under image_lock

// A directory read for lookups, with its names hashed: each exact name
// to its first entry, and each name through the code page's upper case to
// its entry and how many entries share it. Only read once made.
struct dir_index {
  directory dir;
  std::vector<std::array<char, name_size>> folded;  // by entry
  std::unordered_map<std::string_view, std::size_t> exact;
  std::unordered_map<std::string_view, std::pair<std::size_t, int>> blind;
};

std::unique_ptr<const dir_index> index_directory(const volume& vol,
                                                 const dir_entry& dir) {
  auto ix = std::make_unique<dir_index>();
  ix->dir = read_directory(vol, dir);
  const std::vector<dir_entry>& entries = ix->dir.entries;
  ix->folded.resize(entries.size());
  ix->exact.reserve(entries.size());
  ix->blind.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::array<char, name_size>& f = ix->folded[i];
    std::size_t n = 0;
    for (; n + 1 < f.size() && entries[i].name[n] != '\0'; ++n) {
      f[n] = platform::dos_upper(entries[i].name[n]);
    }
    f[n] = '\0';
    ix->exact.emplace(std::string_view(entries[i].name), i);
    auto [at, added] =
        ix->blind.emplace(std::string_view(f.data(), n), std::pair(i, 0));
    ++at->second.second;
  }
  return ix;
}

// A volume's directory indexes, each made once, on its first lookup, and
// published without a lock: the root in a slot of its own, the others by
// the cluster or block where they begin, in chunks of slots made as
// needed, none larger than the volume needs (an archive of three
// directories has a chunk of five). A directory that begins past the
// volume's end (a damaged entry) is kept nowhere and read each time.
constexpr std::size_t chunk_slots = 4096;
constexpr std::uint64_t max_indexed_units = (1ull << 28) + 2;

using index_slot = std::atomic<const dir_index*>;

}  // namespace

struct name_lookups {
  int code_page;  // the code page the names were folded through
  index_slot root{nullptr};
  std::size_t slots_per_chunk;
  std::vector<std::atomic<index_slot*>> chunks;

  name_lookups(int page, std::uint64_t keys)
      : code_page(page),
        slots_per_chunk(static_cast<std::size_t>(
            std::clamp<std::uint64_t>(keys, 1, chunk_slots))),
        chunks((keys + slots_per_chunk - 1) / slots_per_chunk) {}
  ~name_lookups() {
    delete root.load();
    for (std::atomic<index_slot*>& chunk : chunks) {
      if (index_slot* slots = chunk.load()) {
        for (std::size_t i = 0; i < slots_per_chunk; ++i) {
          delete slots[i].load();
        }
        delete[] slots;
      }
    }
  }
  name_lookups(const name_lookups&) = delete;
  name_lookups& operator=(const name_lookups&) = delete;
};

namespace {

// Puts made in slot unless another thread was first; returns what the
// slot holds.
const dir_index* publish(index_slot& slot,
                         std::unique_ptr<const dir_index> made) {
  const dir_index* first = nullptr;
  if (slot.compare_exchange_strong(first, made.get(), std::memory_order_acq_rel,
                                   std::memory_order_acquire)) {
    return made.release();
  }
  return first;
}

// The slot of a directory, or null where none is kept.
index_slot* slot_of(name_lookups& lookups, const dir_entry& dir) {
  if (dir.name[0] == '\0') {
    return &lookups.root;
  }
  std::size_t chunk = dir.first / lookups.slots_per_chunk;
  if (chunk >= lookups.chunks.size()) {
    return nullptr;
  }
  std::atomic<index_slot*>& at = lookups.chunks[chunk];
  index_slot* slots = at.load(std::memory_order_acquire);
  if (slots == nullptr) {
    auto made = std::make_unique<index_slot[]>(lookups.slots_per_chunk);
    if (at.compare_exchange_strong(slots, made.get(), std::memory_order_acq_rel,
                                   std::memory_order_acquire)) {
      slots = made.release();
    }
  }
  return &slots[dir.first % lookups.slots_per_chunk];
}

name_lookups& lookups_of(const volume& vol) {
  // An archive's are its tree's, made once for every volume read through
  // the tree (a run of -ii puts one over the archive's bytes for each
  // member it asks for): so no volume's own first call is made each time.
  bool of_tree = vol.kind == archive_volume;
  std::once_flag& made = of_tree ? vol.members->lookups_made : vol.lookups_made;
  std::shared_ptr<name_lookups>& lookups =
      of_tree ? vol.members->lookups : vol.lookups;
  std::call_once(made, [&vol, &lookups] {
    // A directory begins in a cluster or block of the volume; none lies
    // past its bytes, whatever its boot sector says. An archive's are
    // numbered in its tree.
    // A container may claim far more bytes than its file holds, so the
    // slots stop at the most clusters a FAT can have (512 KiB of chunk
    // pointers at most); a directory past them is read each time.
    std::uint64_t unit =
        vol.kind == iso9660 ? vol.iso.block_size : vol.fat.cluster_size;
    std::uint64_t keys = (unit == 0 ? 0 : vol.bytes.size / unit) + 2;
    if (vol.kind == fat12 || vol.kind == fat16 || vol.kind == fat32) {
      keys = std::min<std::uint64_t>(keys, vol.fat.cluster_count + 2ull);
    }
    if (vol.kind == archive_volume) {
      keys = vol.members->dirs.size() + 2;
    }
    keys = std::min<std::uint64_t>(keys, max_indexed_units);
    lookups = std::make_shared<name_lookups>(
        platform::current_code_page().number, keys);
  });
  return *lookups;
}

// Finds a name in an index, as image_tree.h (2) says.
const dir_entry* find_in(const dir_index& ix, const char* name) {
  auto exact = ix.exact.find(name);
  if (exact != ix.exact.end()) {
    return &ix.dir.entries[exact->second];
  }
  char folded[name_size];
  std::size_t n = 0;
  for (; n + 1 < sizeof folded && name[n] != '\0'; ++n) {
    folded[n] = platform::dos_upper(name[n]);
  }
  if (name[n] != '\0') {
    return nullptr;  // longer than any DOS name
  }
  auto blind = ix.blind.find(std::string_view(folded, n));
  if (blind != ix.blind.end() && blind->second.second == 1) {
    return &ix.dir.entries[blind->second.first];
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<const volume> inner_image(const volume& vol,
                                          const dir_entry& file,
                                          std::string* problem) {
  if (file.kind == entry_volume) {
    return vol.kind == disk_volumes && file.first < vol.parts.size()
               ? vol.parts[file.first]
               : nullptr;
  }
  if (file.kind != entry_file || !has_image_extension(file.name)) {
    return nullptr;
  }
  bool kept = vol.serial != 0;
  if (kept) {
    std::lock_guard<std::mutex> lock(image_lock);
    for (const kept_inner& k : inner_images) {
      if (k.parent == vol.serial && k.first == file.first &&
          std::strcmp(k.name, file.name) == 0) {
        return k.vol;
      }
    }
  }
  if (vol.bytes.nesting + 1 >= max_nesting) {
    if (problem != nullptr) {
      *problem = "is not entered: it lies inside " +
                 std::to_string(max_nesting) +
                 " images and archives, the most entered; listed as a file";
    }
    return nullptr;
  }
  file_data data = file_contents(vol, file);
  data.bytes.nesting = vol.bytes.nesting + 1;
  std::shared_ptr<const volume> inner = find_image_tree(data.bytes).vol;
  if (inner == nullptr && problem != nullptr && !data.damage.empty()) {
    *problem = data.damage + "; listed as a file";
  }
  if (kept) {
    std::lock_guard<std::mutex> lock(image_lock);
    kept_inner k{vol.serial, file.first, {}, inner};
    std::memcpy(k.name, file.name, sizeof k.name);
    inner_images.push_front(std::move(k));
    if (inner_images.size() > kept_inner_images) {
      inner_images.pop_back();
    }
  }
  return inner;
}

namespace {

// An archive's directories are in its tree already, and most hold a few
// entries: those are looked at one by one, by the rule of an index
// (find_in), rather than indexed.
constexpr std::size_t scanned_entries = 16;

const dir_entry* scan_for(const std::vector<dir_entry>& entries,
                          const char* name) {
  for (const dir_entry& e : entries) {
    if (std::strcmp(e.name, name) == 0) {
      return &e;
    }
  }
  const dir_entry* only = nullptr;
  for (const dir_entry& e : entries) {
    if (same_dos_name(e.name, name)) {
      if (only != nullptr) {
        return nullptr;  // more than one fits
      }
      only = &e;
    }
  }
  return only;
}

}  // namespace

bool find_entry(const volume& vol, const dir_entry& dir, const char* name,
                dir_entry& found) {
  if (vol.kind == archive_volume && dir.kind == entry_dir &&
      dir.first < vol.members->dirs.size() &&
      vol.members->dirs[dir.first].entries.size() <= scanned_entries) {
    const dir_entry* e = scan_for(vol.members->dirs[dir.first].entries, name);
    if (e == nullptr) {
      return false;
    }
    found = *e;
    return true;
  }
  name_lookups& lookups = lookups_of(vol);
  index_slot* slot = slot_of(lookups, dir);
  const dir_index* ix =
      slot != nullptr ? slot->load(std::memory_order_acquire) : nullptr;
  std::unique_ptr<const dir_index> unkept;
  // Names folded through another code page than the one in use now are
  // folded again, for this lookup alone.
  if (ix == nullptr ||
      lookups.code_page != platform::current_code_page().number) {
    unkept = index_directory(vol, dir);
    ix = unkept.get();
    if (slot != nullptr &&
        lookups.code_page == platform::current_code_page().number) {
      ix = publish(*slot, std::move(unkept));
    }
  }
  const dir_entry* e = find_in(*ix, name);
  if (e == nullptr) {
    return false;
  }
  found = *e;
  return true;
}

namespace {

file_identity identity_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
          st.st_mtim.tv_nsec};
}

// An archive's volume over bytes, with shape's tree (and so its lookups),
// damage and serial: what was made of the archive is made once, whichever
// volume of it reads it.
std::shared_ptr<volume> archive_over(const volume& shape, byte_source bytes) {
  auto vol = std::make_shared<volume>();
  vol->bytes = std::move(bytes);
  vol->fs = shape.fs;
  vol->kind = shape.kind;
  vol->members = shape.members;
  vol->serial = shape.serial;
  vol->damage = shape.damage;
  return vol;
}

// About what an archive's tree holds in memory, with the lookups made in
// it (each entry once more, and hashed twice).
std::size_t cost_of(const volume& vol) {
  const archive_tree& tree = *vol.members;
  std::size_t cost = sizeof tree + vol.damage.size() +
                     tree.members.size() * (sizeof(archive_member) + 32);
  for (const directory& d : tree.dirs) {
    cost += sizeof d + d.damage.size() +
            d.entries.size() * (2 * sizeof(dir_entry) + 64);
  }
  return cost;
}

// The tree of the archive st describes, as the volume it was read into
// with no bytes, when it is kept; else null.
std::shared_ptr<const volume> kept_shape(const struct stat& st) {
  kept_archives& k = archives_kept();
  std::shared_lock<std::shared_mutex> held(k.lock);
  auto at = k.by_identity.find(identity_of(st));
  if (at == k.by_identity.end()) {
    return nullptr;
  }
  at->second->used.store(true, std::memory_order_relaxed);
  return at->second->shape;
}

// Keeps the tree of an archive just read.
void keep_archive(const struct stat& st, const volume& vol) {
  kept_archives& k = archives_kept();
  file_identity id = identity_of(st);
  std::size_t cost = cost_of(vol);
  if (cost > kept_archive_bytes) {
    return;
  }
  std::shared_ptr<const volume> shape = archive_over(vol, byte_source{});
  std::lock_guard<std::shared_mutex> held(k.lock);
  if (k.by_identity.count(id) != 0) {
    return;
  }
  k.kept.emplace_front(id, std::move(shape), cost);
  k.by_identity.emplace(id, k.kept.begin());
  k.bytes += cost;
  while (k.bytes > kept_archive_bytes) {
    if (k.hand == k.kept.end()) {
      k.hand = k.kept.begin();
    }
    if (k.hand->used.exchange(false, std::memory_order_relaxed)) {
      ++k.hand;
      continue;
    }
    k.bytes -= k.hand->cost;
    k.by_identity.erase(k.hand->id);
    k.hand = k.kept.erase(k.hand);
  }
}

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

std::shared_ptr<const volume> kept_archive_tree(const struct stat& st) {
  return S_ISREG(st.st_mode) ? kept_shape(st) : nullptr;
}

found_volume file_image_tree(const byte_source& bytes, const struct stat& st) {
  if (std::shared_ptr<const volume> shape = kept_shape(st)) {
    return {archive_over(*shape, bytes), ""};
  }
  found_volume found = find_image_tree(bytes);
  if (found.vol != nullptr && found.vol->kind == archive_volume) {
    keep_archive(st, *found.vol);
  }
  return found;
}

std::shared_ptr<const volume> host_image(int dir_fd, const char* host_name) {
  struct stat st;
  if (fstatat(dir_fd, host_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return nullptr;
  }
  return host_image(dir_fd, host_name, st);
}

std::shared_ptr<const volume> host_image(int dir_fd, const char* host_name,
                                         const struct stat& examined) {
  // Only a regular file is opened, and a kept one not at all: its volume
  // reads through the descriptor it was opened with, which spares one for
  // each lookup in it. An archive whose tree is kept is opened, and read
  // through the tree: looked up under a shared lock, which the checksum
  // workers take at once, rather than the lock of the few kept above.
  if (!S_ISREG(examined.st_mode)) {
    return nullptr;
  }
  std::shared_ptr<const volume> shape = kept_shape(examined);
  if (shape == nullptr) {
    std::lock_guard<std::mutex> lock(image_lock);
    if (const kept_image* k = kept_for(examined)) {
      return k->vol;
    }
  }
  int fd =
      openat(dir_fd, host_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  auto file = std::make_shared<const host_file>(fd);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return nullptr;
  }
  auto bytes = whole_file(file, static_cast<std::uint64_t>(st.st_size));
  if (shape != nullptr && identity_of(st) == identity_of(examined)) {
    return archive_over(*shape, std::move(bytes));
  }
  // Read without the lock, so that no other thread waits while this image
  // is; two threads that read one image at once find the same, and the
  // first one kept is kept.
  std::shared_ptr<const volume> vol;
  {
    path_sibling_scope siblings(dir_fd, host_name);
    vol = file_image_tree(bytes, st).vol;
  }
  std::lock_guard<std::mutex> lock(image_lock);
  if (const kept_image* k = kept_for(st)) {
    return k->vol;
  }
  host_images.push_front(
      kept_image{st.st_dev, st.st_ino, st.st_size, st.st_mtim, vol});
  if (host_images.size() > kept_host_images) {
    host_images.pop_back();
  }
  return vol;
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
    // An image file is known by its type before anything is opened, so
    // that a kept one costs no descriptor (an open's want of one would
    // hide that it is no directory), and by its host name's extension,
    // whatever its DOS name (an alias may end otherwise), as the walk
    // knows it. The lookup examines what it finds.
    std::string host_name;
    struct stat st;
    if (!platform::find_dos_entry(at.fd, name, host_name,
                                  into_images ? &st : nullptr)) {
      return false;
    }
    if (into_images && has_image_extension(host_name.c_str()) &&
        S_ISREG(st.st_mode)) {
      errno = 0;
      next.vol = host_image(at.fd, host_name.c_str(), st);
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
