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
  if (mapped > image.size - length) {
    add_damage(std::string("its table maps more ") + block_word +
               "s than the image holds; read as zeros");
    add_zeros(length);
    return;
  }
  mapped += length;
  if (!parts.empty() && parts.back().kind == host_bytes &&
      parts.back().offset + parts.back().length == offset) {
    parts.back().length += length;
  } else {
    parts.push_back(extent{offset, length});
  }
  size += length;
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
                                std::uint32_t block_size, std::uint64_t length,
                                bool zlib) {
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
  if (mapped > image.size - packed) {
    add_damage(std::string("its table maps more ") + block_word +
               "s than the image holds; read as zeros");
    add_zeros(length);
    return;
  }
  mapped += packed;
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

int open_plain(int dir_fd, const char* name) {
  return openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}
}  // namespace

sibling_scope::sibling_scope(const sibling_opener& opener) : saved_(siblings) {
  siblings = opener;
}

sibling_scope::~sibling_scope() {
  siblings = saved_;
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
}  // namespace

path_sibling_scope::path_sibling_scope(int dir_fd, const char* path)
    : scope_(directory_of(dir_fd, path, owned_)) {}

path_sibling_scope::~path_sibling_scope() {
  if (owned_ >= 0) {
    close(owned_);
  }
}

namespace {
thread_local int backing_depth = 0;
}  // namespace

bool open_backing(const std::string& name, int nesting, byte_source& disk,
                  std::string& why) {
  if (name.empty() || name.find_first_of("/\\") != std::string::npos ||
      name == "." || name == ".." || name.find('\0') != std::string::npos) {
    why = "lies outside its directory, where it is not read";
    return false;
  }
  if (backing_depth >= max_backing) {
    why = "lies " + std::to_string(max_backing) +
          " backing files deep, the most read";
    return false;
  }
  byte_source file;
  if (!open_sibling(name.c_str(), nesting, file, why)) {
    return false;
  }
  ++backing_depth;
  unwrapped below;
  for (const format& f : formats()) {
    if (f.unwrap != nullptr && f.unwrap(file, below)) {
      break;
    }
  }
  --backing_depth;
  if (!below.problem.empty()) {
    why = below.problem;
    return false;
  }
  disk = std::move(below.disk);
  return true;
}

std::vector<std::string> named_files(const byte_source& image) {
  std::vector<std::string> files = sheet_files(image);
  return files.empty() ? descriptor_files(image) : files;
}

bool open_sibling(const char* name, int nesting, byte_source& file,
                  std::string& why) {
  if (nesting > 0 || siblings.open == nullptr) {
    why = "can't be had: the sheet lies inside an image or an archive";
    return false;
  }
  int fd = siblings.open(siblings.dir_fd, name);
  if (fd < 0) {
    why = errno == ENOENT
              ? "is missing"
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

}  // namespace dosfs
