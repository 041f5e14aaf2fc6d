// The raw image, the last container of the table of formats, and what the
// readers of the other containers share: big-endian fields, magic, the
// disk put together from the image's blocks, and the files an image names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dosfs/readers.h"
#include "platform/beneath.h"

namespace dosfs {

std::uint16_t be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 |
         static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::uint64_t be64(const std::uint8_t* p) {
  return std::uint64_t{be32(p)} << 32 | be32(p + 4);
}

std::uint64_t le64(const std::uint8_t* p) {
  return std::uint64_t{le32(p + 4)} << 32 | le32(p);
}

bool holds_at(const byte_source& image, std::uint64_t offset, const char* magic,
              std::size_t length) {
  std::uint8_t bytes[64];
  return length <= sizeof bytes &&
         read_bytes(image, offset, bytes, length) == length &&
         std::memcmp(bytes, magic, length) == 0;
}

bool not_read(unwrapped& out, const std::string& what, const std::string& why) {
  out.problem = "is a " + what + " image" + why;
  return true;
}

// A sound image never maps one byte of itself to two places of its disk,
// so the blocks taken from it add up to no more than its size: past that,
// its block table claims more than it holds.
void disk_builder::add_image_bytes(std::uint64_t offset, std::uint64_t length) {
  if (offset >= image.size) {
    add_damage(std::string("a ") + block_word +
               " of its table lies outside the image; read as zeros");
    add_zeros(length);
    return;
  }
  if (length > image.size - offset) {
    // A cut-short image: what it holds of the block is read.
    add_damage(std::string("a ") + block_word +
               " runs off the image; read as zeros");
    std::uint64_t held = image.size - offset;
    add_image_bytes(offset, held);
    add_zeros(length - held);
    return;
  }
  if (!claim(length, length)) {
    return;
  }
  if (!parts.empty() && parts.back().kind == host_bytes &&
      parts.back().offset + parts.back().length == offset) {
    parts.back().length += length;
  } else {
    parts.push_back(extent{offset, length});
  }
  size += length;
}

bool disk_builder::claim(std::uint64_t held, std::uint64_t length) {
  if (mapped > image.size - held) {
    add_damage(std::string("its table maps more ") + block_word +
               "s than the image holds; read as zeros");
    add_zeros(length);
    return false;
  }
  mapped += held;
  return true;
}

void disk_builder::add_zeros(std::uint64_t length) {
  add_fill(length, 0);
}

void disk_builder::add_fill(std::uint64_t length, std::uint8_t fill) {
  if (length == 0) {
    return;
  }
  if (!parts.empty() && parts.back().kind == fill_bytes &&
      parts.back().fill == fill) {
    parts.back().length += length;
  } else {
    parts.push_back(fill_extent(length, fill));
  }
  size += length;
}

void disk_builder::add_deflated(std::uint64_t offset, std::uint64_t packed,
                                std::uint64_t held, std::uint32_t block_size,
                                std::uint64_t length, bool zlib) {
  if (image.extents.size() != 1 || image.extents[0].kind != host_bytes ||
      image.extents[0].offset != 0) {
    add_damage(std::string("its compressed ") + block_word +
               "s lie inside another image, where they are not read; read "
               "as zeros");
    add_zeros(length);
    return;
  }
  if (offset >= image.size) {
    add_image_bytes(offset, length);  // damage: outside the image
    return;
  }
  packed = std::min(packed, image.size - offset);
  if (!claim(std::min(held, packed), length)) {
    return;
  }
  extent e{offset, std::min<std::uint64_t>(length, block_size), deflated_bytes,
           static_cast<std::uint8_t>(zlib ? 1 : 0)};
  e.stride = block_size;
  e.run = static_cast<std::uint32_t>(packed);
  parts.push_back(e);
  size += e.length;
  add_zeros(length - e.length);
}

std::size_t disk_builder::add_source(byte_source piece) {
  pieces.push_back(std::move(piece));
  return pieces.size() - 1;
}

void disk_builder::add_piece(std::size_t piece, std::uint64_t offset,
                             std::uint64_t length) {
  const byte_source& from = pieces[piece];
  std::uint64_t held =
      offset >= from.size ? 0 : std::min(length, from.size - offset);
  if (held > 0) {
    extent e{offset, held, piece_bytes};
    e.phase = static_cast<std::uint32_t>(piece);
    if (!parts.empty() && parts.back().kind == piece_bytes &&
        parts.back().phase == e.phase &&
        parts.back().offset + parts.back().length == offset) {
      parts.back().length += held;
    } else {
      parts.push_back(e);
    }
    size += held;
  }
  if (held < length) {
    add_damage(std::string("a ") + block_word +
               " runs off the file it lies in; read as zeros");
    add_zeros(length - held);
  }
}

void disk_builder::add_damage(const std::string& what) {
  if (damage.empty()) {
    damage = what;
  } else if (damage.find(what) == std::string::npos) {
    damage += "; " + what;
  }
}

std::size_t disk_builder::read_table(std::uint64_t offset, void* table,
                                     std::size_t length) {
  std::size_t got = read_bytes(image, offset, table, length);
  if (got < length) {
    add_damage(std::string("its ") + block_word +
               " table runs off the image; read as zeros");
  }
  if (tables_read > image.size || got > image.size - tables_read) {
    add_damage("its tables claim more than the image holds; read as zeros");
    return 0;
  }
  tables_read += got;
  return got;
}

void disk_builder::add_table_blocks(
    std::uint64_t table_at, std::uint64_t entries, std::uint32_t block_size,
    std::uint64_t disk_size,
    const std::function<std::uint64_t(const std::uint8_t*)>& where) {
  std::vector<std::uint8_t> table(64 << 10);
  std::uint64_t done = 0;  // entries of the table read
  while (size < disk_size && done < entries) {
    std::size_t asked = static_cast<std::size_t>(
        std::min<std::uint64_t>(table.size() / 4, entries - done));
    std::size_t got =
        read_table(table_at + 4 * done, table.data(), 4 * asked) / 4;
    for (std::size_t i = 0; i < got && size < disk_size; ++i) {
      std::uint64_t length =
          std::min<std::uint64_t>(block_size, disk_size - size);
      std::uint64_t at = where(&table[4 * i]);
      if (at == no_block) {
        add_zeros(length);
      } else {
        add_image_bytes(at, length);
      }
    }
    done += got;
    if (got < asked) {
      break;  // the table's lost entries read as zeros, below
    }
  }
  add_zeros(disk_size - size);
}

bool disk_builder::finish(unwrapped& out) {
  if (!pieces.empty()) {
    // The image's own pieces first, so that its piece extents keep their
    // indexes, then those added here.
    auto all = std::make_shared<std::vector<byte_source>>();
    if (image.pieces != nullptr) {
      *all = *image.pieces;
    }
    std::uint32_t base = static_cast<std::uint32_t>(all->size());
    for (extent& e : parts) {
      if (e.kind == piece_bytes) {
        e.phase += base;
      }
    }
    all->insert(all->end(), pieces.begin(), pieces.end());
    out.disk = part_of(image, parts);
    out.disk.pieces = std::move(all);
    out.damage = damage;
    return true;
  }
  out.disk = part_of(image, parts);
  out.damage = damage;
  return true;
}

void lay_out_floppy(std::vector<floppy_sector>& sectors, disk_builder& disk) {
  std::stable_sort(sectors.begin(), sectors.end(),
                   [](const floppy_sector& a, const floppy_sector& b) {
                     if (a.cylinder != b.cylinder) {
                       return a.cylinder < b.cylinder;
                     }
                     return a.head != b.head ? a.head < b.head
                                             : a.number < b.number;
                   });
  std::uint64_t unread = 0;
  const floppy_sector* last = nullptr;
  for (const floppy_sector& s : sectors) {
    if (last != nullptr && last->cylinder == s.cylinder &&
        last->head == s.head && last->number == s.number) {
      continue;  // read twice
    }
    last = &s;
    if (s.kind == floppy_sector::unread) {
      ++unread;
      disk.add_zeros(s.size);
    } else if (s.kind == floppy_sector::fill) {
      disk.add_fill(s.size, s.fill_byte);
    } else {
      disk.add_image_bytes(s.offset, s.size);
    }
  }
  if (unread > 0) {
    disk.add_damage(
        std::to_string(unread) +
        (unread == 1 ? " sector was" : " sectors were") +
        " not read from the floppy, or read with errors; read as zeros");
  }
}

bool unwrap_raw(const byte_source& image, unwrapped& out) {
  out.disk = image;
  return true;
}

namespace {
thread_local sibling_opener siblings;
// The directory, below the opener's, of the image whose files are opened
// now: "" for the image the opener was set for, the directory of its
// backing file while that one is read, and so on down the chain.
thread_local std::string image_dir;

int open_plain(int dir_fd, const char* path) {
  return platform::open_beneath(dir_fd, path, O_RDONLY | O_NONBLOCK);
}
}  // namespace

sibling_scope::sibling_scope(const sibling_opener& opener)
    : saved_(siblings), saved_dir_(image_dir) {
  siblings = opener;
  image_dir.clear();
}

sibling_scope::~sibling_scope() {
  siblings = saved_;
  image_dir = saved_dir_;
}

namespace {
sibling_opener directory_of(int dir_fd, const char* path, int& owned) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    return {dir_fd, open_plain, nullptr};
  }
  std::string dir(path, static_cast<std::size_t>(slash - path));
  owned = openat(dir_fd, dir.empty() ? "/" : dir.c_str(),
                 O_PATH | O_DIRECTORY | O_CLOEXEC);
  return {owned, owned < 0 ? nullptr : open_plain, nullptr};
}

// The path below the opener's directory of a file that the image being
// read names by a path relative to its own directory (image_dir): "." and
// empty components dropped, each ".." taking back the component before it
// (which was reached without a link, so the name is the place); false,
// with why set, for an absolute path or one that climbs above the
// opener's directory. The open then goes beneath that directory and
// follows no link, whatever the path says.
bool resolve_named(const std::string& named, std::string& path,
                   std::string& why) {
  if (named.empty() || named.find('\0') != std::string::npos) {
    why = "has no name the reader can follow";
    return false;
  }
  if (named[0] == '/' || named[0] == '\\' ||
      (named.size() >= 2 && named[1] == ':')) {
    why = "is named by an absolute path, which is not followed";
    return false;
  }
  std::vector<std::string> parts;
  auto take = [&](const std::string& text) {
    std::size_t at = 0;
    while (at <= text.size()) {
      std::size_t end = text.find_first_of("/\\", at);
      end = end == std::string::npos ? text.size() : end;
      std::string part = text.substr(at, end - at);
      at = end + 1;
      if (part.empty() || part == ".") {
        continue;
      }
      if (part != "..") {
        parts.push_back(std::move(part));
      } else if (parts.empty()) {
        return false;
      } else {
        parts.pop_back();
      }
    }
    return true;
  };
  if (!take(image_dir) || !take(named)) {
    why = "lies outside the image's directory, where it is not read";
    return false;
  }
  if (parts.empty()) {
    why = "is not a regular file";
    return false;
  }
  path.clear();
  for (const std::string& part : parts) {
    path += (path.empty() ? "" : "/") + part;
  }
  return true;
}

// The identity of a host file, by which a chain of backing files that
// comes back to one of its own is known.
struct file_id {
  dev_t dev;
  ino_t ino;
  bool operator==(const file_id&) const = default;
};

// The images whose backing files this thread is reading now, the first
// named first.
thread_local std::vector<file_id> backing_chain;

bool id_of(const byte_source& image, file_id& id) {
  struct stat st;
  if (image.file == nullptr || fstat(image.file->fd, &st) != 0) {
    return false;
  }
  id = {st.st_dev, st.st_ino};
  return true;
}

// Opens the file at path (below the opener's directory) as the whole of a
// regular file; false with why set when it can't.
bool open_resolved(const std::string& path, byte_source& file,
                   std::string& why) {
  int fd = siblings.open(siblings.dir_fd, path.c_str());
  if (fd < 0) {
    why = errno == ENOENT || errno == ENOTDIR ? "is missing"
          : errno == ELOOP
              ? "is reached through a symbolic link, which is not followed"
          : errno == EXDEV
              ? "lies outside the image's directory, where it is not read"
              : std::string("can't be opened: ") + std::strerror(errno);
    return false;
  }
  auto host = std::make_shared<host_file>(fd);
  host->close_fd = siblings.close;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "is not a regular file";
    return false;
  }
  file = whole_file(std::move(host), static_cast<std::uint64_t>(st.st_size));
  return true;
}

bool can_open_named(int nesting, std::string& why) {
  if (nesting > 0 || siblings.open == nullptr) {
    why = "can't be had: the image lies inside another image or an archive";
    return false;
  }
  return true;
}
}  // namespace

path_sibling_scope::path_sibling_scope(int dir_fd, const char* path)
    : scope_(directory_of(dir_fd, path, owned_)) {}

path_sibling_scope::~path_sibling_scope() {
  if (owned_ >= 0) {
    close(owned_);
  }
}

bool open_named(const std::string& named, int nesting, byte_source& file,
                std::string& why) {
  std::string path;
  return can_open_named(nesting, why) && resolve_named(named, path, why) &&
         open_resolved(path, file, why);
}

bool open_backing(const byte_source& image, const std::string& named,
                  backing_file& backing, std::string& why) {
  if (!can_open_named(image.nesting, why) ||
      !resolve_named(named, backing.path, why)) {
    return false;
  }
  if (backing_chain.size() >= max_backing) {
    why = "lies " + std::to_string(max_backing) +
          " backing files deep, the most read";
    return false;
  }
  if (!open_resolved(backing.path, backing.file, why)) {
    return false;
  }
  file_id mine{};
  file_id its{};
  if (id_of(image, mine) && id_of(backing.file, its) &&
      (its == mine || std::find(backing_chain.begin(), backing_chain.end(),
                                its) != backing_chain.end())) {
    why =
        "is the image itself, or an image it backs: the chain of backing "
        "files loops";
    return false;
  }
  return true;
}

bool backing_disk(const byte_source& image, const backing_file& backing,
                  byte_source& disk, std::string& why) {
  file_id mine{};
  if (!id_of(image, mine)) {
    mine = {};  // known to be in the chain all the same, for its depth
  }
  // The backing file's own files lie relative to its directory.
  std::string saved_dir = image_dir;
  std::size_t slash = backing.path.rfind('/');
  image_dir = slash == std::string::npos ? "" : backing.path.substr(0, slash);
  backing_chain.push_back(mine);
  unwrapped below;
  for (const format& f : formats()) {
    if (f.unwrap != nullptr && f.unwrap(backing.file, below)) {
      break;
    }
  }
  backing_chain.pop_back();
  image_dir = saved_dir;
  if (!below.problem.empty()) {
    why = below.problem;
    return false;
  }
  disk = std::move(below.disk);
  return true;
}

std::vector<std::string> named_files(const byte_source& image) {
  std::vector<std::string> files = sheet_files(image);
  if (files.empty()) {
    // Only those that lie in the image's own directory are its
    // directory's files; the names as that directory holds them.
    for (const std::string& named : descriptor_files(image)) {
      std::string path;
      std::string why;
      std::string saved_dir = image_dir;
      image_dir.clear();
      if (resolve_named(named, path, why) &&
          path.find('/') == std::string::npos) {
        files.push_back(path);
      }
      image_dir = saved_dir;
    }
  }
  return files;
}

bool open_sibling(const char* name, int nesting, byte_source& file,
                  std::string& why) {
  if (nesting > 0 || siblings.open == nullptr) {
    why = "can't be had: the sheet lies inside an image or an archive";
    return false;
  }
  std::string path;
  return resolve_named(name, path, why) && open_resolved(path, file, why);
}

}  // namespace dosfs
