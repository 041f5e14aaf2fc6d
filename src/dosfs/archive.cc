// Archives as volumes (archive.h): the tree of a reader's members, the
// file system every archive's volume has, and the decoding of a member's
// bytes when they are asked for.
#include "dosfs/archive.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_map>

#include "dosfs/readers.h"
#include "platform/code_page.h"
#include "platform/dos_names.h"

namespace dosfs {

namespace {

// Deflate never makes more than 258 bytes of one 2-bit code: a member
// that declares more than that is not what it claims, and is not decoded.
constexpr std::uint64_t max_deflate_ratio = 1032;

std::atomic<std::uint64_t> last_archive{0};

// A name's host spelling: UTF-8 as it is, or the code page's bytes
// converted; ASCII, which every code page keeps as it is, needs no
// converting (nearly every name an archive holds).
std::string host_text_of(std::string_view stored, bool utf8) {
  if (utf8 || std::all_of(stored.begin(), stored.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
      })) {
    return std::string(stored);
  }
  return platform::to_host_text(stored);
}

std::string shown_path(const found_member& f) {
  return shown_member_path(f.path, f.utf8);
}

// A directory while the tree is made: its children by host name, in the
// order first met.
struct child {
  std::string host_name;
  std::string_view stored;  // the name's bytes as the archive holds them,
                            //   in the path of the member found first
  dir_entry entry;
};

struct building_dir {
  std::vector<child> children;
  // Into children, by host name, once there are more than a few: a few are
  // found by looking at each.
  std::unordered_map<std::string, std::size_t> by_name;
  std::string damage;

  static constexpr std::size_t few = 16;

  // The child of a host name, or children.size() when there is none.
  std::size_t find(const std::string& host_name) const {
    if (children.size() <= few) {
      for (std::size_t i = 0; i < children.size(); ++i) {
        if (children[i].host_name == host_name) {
          return i;
        }
      }
      return children.size();
    }
    auto known = by_name.find(host_name);
    return known != by_name.end() ? known->second : children.size();
  }

  void add(child c) {
    if (children.empty()) {
      children.reserve(few / 2);  // most directories of archives hold few
    }
    children.push_back(std::move(c));
    if (children.size() == few + 1) {
      for (std::size_t i = 0; i < children.size(); ++i) {
        by_name.emplace(children[i].host_name, i);
      }
    } else if (children.size() > few + 1) {
      by_name.emplace(children.back().host_name, children.size() - 1);
    }
  }
};

// Splits a path into its names (views into it), dropping empty ones and
// "."; false when the path leaves the archive: absolute, with a drive
// letter, or "..".
bool split_path(const std::string& path, std::vector<std::string_view>& names) {
  names.clear();
  if (path.empty() || path[0] == '/' || path[0] == '\\' ||
      (path.size() >= 2 && path[1] == ':')) {
    return false;
  }
  std::string_view rest(path);
  while (true) {
    std::size_t to = rest.find_first_of("/\\");
    std::string_view name = rest.substr(0, to);
    if (name == "..") {
      return false;
    }
    if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    if (to == std::string_view::npos) {
      return true;
    }
    rest.remove_prefix(to + 1);
  }
}

dir_entry archive_root(const volume&) {
  dir_entry root{};
  root.kind = entry_dir;
  root.first = 0;
  return root;
}

// An archive's tree is made from its members' paths: no two of its
// directories share anything, so it has no units to mark.
directory archive_directory(const volume& vol, const dir_entry& dir,
                            const unit_marks*) {
  const archive_tree& tree = *vol.members;
  if (dir.kind != entry_dir || dir.first >= tree.dirs.size()) {
    return {};
  }
  return tree.dirs[dir.first];
}

std::uint64_t archive_place(const volume&, const dir_entry&) {
  return ~std::uint64_t{0};  // the tree is made here, and has no loop
}

bool archive_crc(const volume& vol, const dir_entry& file, std::uint32_t& crc) {
  std::string why;
  return member_crc(vol, file, crc, why);
}

// An unnamed file in TMPDIR (or /tmp), which goes when it is closed; a
// named one unlinked at once where the file system has no unnamed files.
int temporary_file() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') {
    dir = "/tmp";
  }
  int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    return fd;
  }
  std::string name = std::string(dir) + "/qorl-member-XXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) {
    unlink(name.c_str());
  }
  return fd;
}

void decode_deflated(const archive_member& m, const byte_source& packed,
                     file_data& data) {
  if (m.size > max_decoded) {
    data.damage = "is larger than 4 GiB; not decoded";
    return;
  }
  if (m.size > packed.size * max_deflate_ratio + 64) {
    data.damage = "declares " + std::to_string(m.size) +
                  " bytes, more than its " + std::to_string(packed.size) +
                  " compressed bytes can give; not decoded";
    return;
  }
  decoded_region in;
  decoded_region out;
  if (!take_region(packed.size, in, data.damage) ||
      !take_region(m.size, out, data.damage)) {
    return;
  }
  if (read_bytes(packed, 0, in.bytes, in.size) < in.size) {
    data.damage = "is cut short: the archive ends inside its data";
    return;
  }
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (d == nullptr) {
    data.damage = "can't be decoded: out of memory";
    return;
  }
  std::size_t got = 0;
  libdeflate_result result = libdeflate_deflate_decompress(
      d, in.bytes, in.size, out.bytes, out.size, &got);
  libdeflate_free_decompressor(d);
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
    data.damage = "decodes to more than the " + std::to_string(m.size) +
                  " bytes it declares; not decoded";
    return;
  }
  if (result != LIBDEFLATE_SUCCESS) {
    data.damage = "is damaged: its compressed data can't be decoded";
    return;
  }
  if (got < m.size) {
    data.damage = "decodes to " + std::to_string(got) + " of the " +
                  std::to_string(m.size) + " bytes it declares";
  } else if (m.has_crc && libdeflate_crc32(0, out.bytes, got) != m.crc) {
    data.damage = "is damaged: its CRC-32 is not the archive's";
  }
  data.bytes = source_of(out, got);
}

file_data archive_file(const volume& vol, const dir_entry& file) {
  const archive_tree& tree = *vol.members;
  file_data data;
  if (file.kind != entry_file || file.first >= tree.members.size()) {
    data.damage = "is no member of the archive";
    return data;
  }
  const archive_member& m = tree.members[file.first];
  if (m.encrypted) {
    data.damage = "is encrypted";
    return data;
  }
  if (m.method == method_library) {
    tree.decoded_bytes(vol, m, data);
    data.bytes.nesting = vol.bytes.nesting;
    return data;
  }
  if (m.method == method_other) {
    data.damage = "is compressed by " + m.method_name +
                  ", which this reader does not decode";
    return data;
  }
  byte_source packed;
  if (!tree.packed_bytes(vol, m, packed, data.damage)) {
    return data;
  }
  if (m.method == method_deflated) {
    decode_deflated(m, packed, data);
  } else {
    data.bytes = part_of(packed, {extent{0, m.size}});
    if (data.bytes.size < m.size) {
      data.damage = "is cut short: the archive holds " +
                    std::to_string(data.bytes.size) + " of its " +
                    std::to_string(m.size) + " bytes";
    }
  }
  data.bytes.nesting = vol.bytes.nesting;
  return data;
}

const file_system archive_file_system = {"archive",         archive_root,
                                         archive_directory, archive_place,
                                         archive_file,      archive_crc};

}  // namespace

bool member_crc(const volume& vol, const dir_entry& file, std::uint32_t& crc,
                std::string& why) {
  why.clear();
  if (vol.kind != archive_volume || file.kind != entry_file ||
      file.first >= vol.members->members.size()) {
    return false;
  }
  const archive_tree& tree = *vol.members;
  const archive_member& m = tree.members[file.first];
  if (!m.has_crc) {
    why = m.encrypted ? "is encrypted, and its archive keeps no CRC-32 of it"
                      : "has no CRC-32 in its archive";
    return false;
  }
  if (tree.compute_checksums == nullptr) {
    crc = m.crc;
    return true;
  }
  computed_checksums& c = *tree.checksums;
  std::lock_guard<std::mutex> held(c.lock);
  if (!c.computed) {
    tree.compute_checksums(vol, c);
    c.computed = true;
  }
  if (file.first >= c.crcs.size()) {
    why = "can't be found again in the archive";
    return false;
  }
  why = c.problems[file.first];
  crc = c.crcs[file.first];
  return why.empty();
}

std::string shown_member_path(const std::string& path, bool utf8) {
  std::string text = utf8 ? path : platform::to_host_text(path);
  for (char& c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      c = '?';
    }
  }
  return text;
}

decoded_region::~decoded_region() {
  if (file != nullptr && bytes != nullptr) {
    munmap(bytes, size);
  }
}

bool take_region(std::uint64_t size, decoded_region& r, std::string& damage) {
  r.size = static_cast<std::size_t>(size);
  if (size <= max_member_memory) {
    r.memory = std::make_shared<std::vector<std::uint8_t>>(r.size);
    r.bytes = r.memory->data();
    return true;
  }
  int fd = temporary_file();
  if (fd < 0) {
    damage = std::string("can't be decoded: no temporary file (") +
             std::strerror(errno) + ")";
    return false;
  }
  r.file = std::make_shared<host_file>(fd);
  // Allocated first, so that a full disk is an error here rather than a
  // fault while writing the mapping.
  int error = posix_fallocate(fd, 0, static_cast<off_t>(size));
  void* at = error != 0 ? MAP_FAILED
                        : mmap(nullptr, r.size, PROT_READ | PROT_WRITE,
                               MAP_SHARED, fd, 0);
  if (at == MAP_FAILED) {
    damage = "can't be decoded: no room for " + std::to_string(size) +
             " bytes in a temporary file (" +
             std::strerror(error != 0 ? error : errno) + ")";
    return false;
  }
  r.bytes = static_cast<std::uint8_t*>(at);
  return true;
}

byte_source source_of(const decoded_region& r, std::uint64_t size) {
  byte_source s;
  if (size == 0) {
    return s;
  }
  if (r.memory != nullptr) {
    r.memory->resize(static_cast<std::size_t>(size));
    s.memory = r.memory;
    s.extents.push_back(memory_extent(0, size));
  } else {
    s.file = r.file;
    s.extents.push_back(extent{0, size});
  }
  s.size = size;
  return s;
}

void dos_stamp_of(std::int64_t seconds, std::uint16_t& date,
                  std::uint16_t& time) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr || local.tm_year < 80) {
    date = 0 << 9 | 1 << 5 | 1;
    time = 0;
    return;
  }
  if (local.tm_year > 207) {
    date = 127 << 9 | 12 << 5 | 31;
    time = 23 << 11 | 59 << 5 | 29;
    return;
  }
  date = static_cast<std::uint16_t>((local.tm_year - 80) << 9 |
                                    (local.tm_mon + 1) << 5 | local.tm_mday);
  time = static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 |
                                    std::min(local.tm_sec, 59) / 2);
}

std::shared_ptr<volume> make_archive(
    const byte_source& bytes, const char* format,
    std::vector<found_member>& found, std::string damage,
    bool (*packed_bytes)(const volume&, const archive_member&, byte_source&,
                         std::string&),
    void (*decoded_bytes)(const volume&, const archive_member&, file_data&),
    void (*compute_checksums)(const volume&, computed_checksums&)) {
  auto tree = std::make_shared<archive_tree>();
  tree->format = format;
  tree->packed_bytes = packed_bytes;
  tree->decoded_bytes = decoded_bytes;
  tree->compute_checksums = compute_checksums;
  if (compute_checksums != nullptr) {
    tree->checksums = std::make_shared<computed_checksums>();
  }
  tree->members.reserve(found.size());
  std::vector<building_dir> dirs(1);
  std::vector<std::string_view> names;
  for (found_member& f : found) {
    if (!split_path(f.path, names)) {
      add_damage(dirs[0].damage, "the member " + shown_path(f) +
                                     " names a place outside the archive; "
                                     "passed over");
      continue;
    }
    if (names.empty()) {
      continue;  // "./" and the like: the root itself
    }
    // Down the names, making the directories not met yet.
    std::size_t at = 0;
    bool passed = false;
    for (std::size_t i = 0; i < names.size() && !passed; ++i) {
      bool last = i + 1 == names.size();
      bool is_dir = !last || f.is_dir;
      std::string host_name = host_text_of(names[i], f.utf8);
      std::size_t known = dirs[at].find(host_name);
      if (known < dirs[at].children.size()) {
        const dir_entry& e = dirs[at].children[known].entry;
        if (e.kind == entry_dir && is_dir) {
          at = e.first;
          continue;
        }
        add_damage(dirs[at].damage,
                   "the member " + shown_path(f) +
                       (last && !f.is_dir && e.kind == entry_file
                            ? " is named twice in the archive; the second "
                              "passed over"
                            : " has the name of another member; passed "
                              "over"));
        passed = true;
        break;
      }
      child c;
      c.host_name = std::move(host_name);
      c.stored = names[i];
      c.entry = dir_entry{};
      c.entry.kind = is_dir ? entry_dir : entry_file;
      c.entry.time = f.time;
      c.entry.date = f.date;
      if (is_dir) {
        c.entry.first = static_cast<std::uint32_t>(dirs.size());
        dirs.emplace_back();
      } else {
        c.entry.first = static_cast<std::uint32_t>(tree->members.size());
        c.entry.size = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(f.member.size, max_decoded));
        tree->members.push_back(f.member);
      }
      std::uint32_t next = c.entry.first;
      dirs[at].add(std::move(c));
      if (is_dir) {
        at = next;
      }
    }
    if (!passed && !f.is_dir && f.member.size > max_decoded) {
      add_damage(dirs[at].damage, "the member " + shown_path(f) +
                                      " is larger than 4 GiB; listed at "
                                      "4 GiB less a byte");
    }
  }
  tree->dirs.resize(dirs.size());
  for (std::size_t d = 0; d < dirs.size(); ++d) {
    std::vector<platform::named_entry> named;
    named.reserve(dirs[d].children.size());
    for (const child& c : dirs[d].children) {
      named.push_back({c.host_name.c_str(), {}});
    }
    platform::give_dos_names(named);
    directory& out = tree->dirs[d];
    out.damage = std::move(dirs[d].damage);
    out.entries.reserve(named.size());
    for (std::size_t i = 0; i < named.size(); ++i) {
      if (named[i].dos_name[0] == '\0') {
        out.unfit_names.emplace_back(dirs[d].children[i].stored);
        continue;
      }
      dir_entry e = dirs[d].children[i].entry;
      std::memcpy(e.name, named[i].dos_name, name_size);
      out.entries.push_back(e);
    }
  }
  auto vol = std::make_shared<volume>();
  vol->bytes = bytes;
  vol->fs = &archive_file_system;
  vol->kind = archive_volume;
  vol->serial = ~std::uint64_t{0} - ++last_archive;  // apart from FAT's
  vol->damage = std::move(damage);
  vol->members = std::move(tree);
  return vol;
}

}  // namespace dosfs
