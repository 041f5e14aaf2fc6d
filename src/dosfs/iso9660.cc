// The ISO 9660 reader: the primary volume descriptor and its directory
// tree, with names and dates as DOS saw them through its CD-ROM extensions.
#include <algorithm>
#include <cstring>

#include "dosfs/readers.h"
#include "platform/code_page.h"

namespace dosfs {

namespace {

constexpr std::uint64_t descriptor_block = 2048;  // descriptors: 2048 bytes
constexpr std::uint32_t first_descriptor = 16;
constexpr std::size_t record_fixed = 33;  // bytes before the name
// Larger than any directory a CD held; a size beyond it is damage.
constexpr std::uint64_t max_directory_bytes = 16 << 20;

constexpr std::uint16_t earliest_date = 0 << 9 | 1 << 5 | 1;
constexpr std::uint16_t latest_time = 23 << 11 | 59 << 5 | 29;
constexpr std::uint16_t latest_date = 127 << 9 | 12 << 5 | 31;

// A directory record's seven bytes of recording time (years since 1900,
// month, day, hour, minute, second, zone offset) in DOS form, taken as
// written: the zone is not applied.
void dos_stamp_of(const std::uint8_t* t, dir_entry& e) {
  int year = 1900 + t[0];
  if (year < 1980) {
    e.date = earliest_date;
    e.time = 0;
    return;
  }
  if (year > 2107) {
    e.date = latest_date;
    e.time = latest_time;
    return;
  }
  e.date = static_cast<std::uint16_t>((year - 1980) << 9 | (t[1] & 0x0F) << 5 |
                                      (t[2] & 0x1F));
  e.time = static_cast<std::uint16_t>((t[3] & 0x1F) << 11 | (t[4] & 0x3F) << 5 |
                                      (t[5] / 2 & 0x1F));
}

// The fields of a directory record's entry, all but its name.
void entry_of(const std::uint8_t* r, dir_entry& e) {
  e.first = le32(r + 2);
  e.size = le32(r + 10);
  dos_stamp_of(r + 18, e);
  e.kind = (r[25] & 0x02) != 0 ? entry_dir : entry_file;
}

// The name of a record's identifier as DOS showed it: without its version
// (";1") and without a trailing dot (a name with no extension is written
// "README.;1"). "." and ".." are written as the bytes 0 and 1.
std::string dos_name_of(std::string_view id) {
  if (id.size() == 1 && (id[0] == 0 || id[0] == 1)) {
    return id[0] == 0 ? "." : "..";
  }
  std::size_t n = std::min(id.find(';'), id.size());
  while (n > 0 && id[n - 1] == '.') {
    --n;
  }
  return std::string(id.substr(0, n));
}

// True when a name has DOS's 8.3 shape: 1 to 8 bytes, then at most a dot
// and 1 to 3 more.
bool is_8_3(const std::string& name) {
  std::size_t dot = name.find('.');
  if (dot == std::string::npos) {
    return !name.empty() && name.size() <= 8;
  }
  std::size_t ext = name.size() - dot - 1;
  return dot >= 1 && dot <= 8 && ext >= 1 && ext <= 3 &&
         name.find('.', dot + 1) == std::string::npos;
}

// What became of a file's extents.
enum file_extents : unsigned char {
  file_whole,    // one extent, or several that lie one after another
  file_apart,    // several, not one after another: no DOS read joins them
  file_unended,  // several, whose last record never came
};

// A file stored in several extents, as its records come: one record per
// extent, in order, all with the file's identifier, all but the last with
// the multi-extent flag (bit 7 of the file flags).
struct extents_met {
  bool open = false;       // a record with the flag came; its last one has not
  std::string id;          // the identifier they share, version and all
  dir_entry entry{};       // the first record's
  std::uint64_t size = 0;  // of the extents so far
  bool in_one_piece = true;  // each extent began where the one before ended
};

// Gives an entry of the directory, or says why it is not one, as volume.h
// (1), (1a) and (1b) say: e as entry_of made it, id its identifier, size
// that of all its extents.
void give(directory& d, name_counts& names, dir_entry e, std::string_view id,
          std::uint64_t size, file_extents extents) {
  // Names are compared as DOS compares them: a lower-case name (which
  // Linux-made discs keep) is the upper-case one, before one name is
  // given once.
  std::string name = platform::dos_upper(dos_name_of(id));
  if (name == "." || name == "..") {
    return;
  }
  if (!is_8_3(name) || !fits_dos_path(name.data(), name.size())) {
    d.unfit_names.emplace_back(id);
    return;
  }
  if (!first_of_name(names, name.c_str())) {
    return;
  }
  if (extents == file_unended) {
    add_damage(d.damage, "the last extent of " + platform::to_host_text(name) +
                             " is missing; passed over");
    return;
  }
  if (size > 0xFFFFFFFF) {
    d.too_large.push_back(name);  // as a host file of that size is
    return;
  }
  if (extents == file_apart) {
    add_damage(d.damage, "the extents of " + platform::to_host_text(name) +
                             " lie apart; passed over");
    return;
  }
  std::memcpy(e.name, name.c_str(), name.size() + 1);
  e.size = static_cast<std::uint32_t>(size);
  d.entries.push_back(e);
}

}  // namespace

std::shared_ptr<volume> open_iso9660(const byte_source& bytes, std::string&) {
  // The set runs until its terminator, however many descriptors come
  // before the primary: the image's end bounds it.
  for (std::uint64_t i = 0;; ++i) {
    std::uint8_t d[descriptor_block];
    std::uint64_t at = (first_descriptor + i) * descriptor_block;
    if (read_bytes(bytes, at, d, sizeof d) < sizeof d ||
        std::memcmp(d + 1, "CD001", 5) != 0 || d[0] == 255) {
      return nullptr;  // no descriptor, or the set ends without a primary
    }
    if (d[0] != 1) {
      continue;  // a boot record, a supplementary (Joliet) descriptor
    }
    std::uint32_t block_size = le16(d + 128);
    const std::uint8_t* root = d + 156;
    if ((block_size != 512 && block_size != 1024 && block_size != 2048) ||
        root[0] < 34) {
      return nullptr;
    }
    auto vol = std::make_shared<volume>();
    vol->bytes = bytes;
    vol->fs = &iso9660_file_system;
    vol->kind = iso9660;
    vol->iso.block_size = block_size;
    dir_entry& r = vol->iso.root;
    entry_of(root, r);
    r.name[0] = '\0';
    r.kind = entry_dir;
    if (bytes.size < std::uint64_t{le32(d + 80)} * block_size) {
      vol->damage = "the image is shorter than its volume descriptor says";
    }
    return vol;
  }
}

directory iso9660_directory(const volume& vol, const dir_entry& dir,
                            const unit_marks* walked) {
  directory d;
  std::uint64_t block = vol.iso.block_size;
  std::uint64_t size = dir.size;
  if (size > max_directory_bytes) {
    d.damage = "the directory is larger than any CD's";
    size = max_directory_bytes;
  }
  // The extent's blocks, up to the first that a directory walked before
  // holds; only those the image holds are the directory's units.
  std::uint64_t blocks = (size + block - 1) / block;
  for (std::uint64_t i = 0; walked != nullptr && i < blocks; ++i) {
    std::uint64_t unit = dir.first + i;
    if (unit > UINT32_MAX) {
      break;
    }
    if (is_marked(*walked, static_cast<std::uint32_t>(unit))) {
      d.units.stopped = true;
      d.units.stopped_at = static_cast<std::uint32_t>(unit);
      if (i > 0) {
        d.damage = "the directory's extent runs into another directory's";
      }
      blocks = i;
      size = std::min(size, blocks * block);
      break;
    }
  }
  std::uint64_t held = vol.bytes.size / block;  // whole blocks
  if (dir.first < held && blocks > 0) {
    d.units.read.push_back(unit_run{
        dir.first,
        static_cast<std::uint32_t>(std::min(
            blocks, std::min<std::uint64_t>(held - dir.first, UINT32_MAX)))});
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t got =
      read_bytes(vol.bytes, dir.first * block, bytes.data(), bytes.size());
  if (got < bytes.size() && d.damage.empty()) {
    d.damage = "the directory runs off the image";
  }
  name_counts names;
  extents_met parts;
  std::size_t at = 0;
  while (at < got) {
    std::size_t length = bytes[at];
    std::size_t block_end = std::min<std::size_t>(
        got, static_cast<std::size_t>((at / block + 1) * block));
    if (length == 0) {
      at = block_end;  // records do not cross a block; the rest is padding
      continue;
    }
    if (length < record_fixed + 1 || at + length > block_end ||
        record_fixed + bytes[at + 32] > length) {
      if (d.damage.empty()) {
        d.damage = "a directory record is damaged";
      }
      break;
    }
    const std::uint8_t* r = &bytes[at];
    at += length;
    if ((r[25] & 0x04) != 0) {
      continue;  // an associated file, which DOS never showed
    }
    bool is_file = (r[25] & 0x02) == 0;
    bool more_extents = is_file && (r[25] & 0x80) != 0;
    std::string_view id(reinterpret_cast<const char*>(r + record_fixed), r[32]);
    if (parts.open) {
      if (is_file && id == parts.id) {
        std::uint64_t first_byte = std::uint64_t{parts.entry.first} * block;
        if (std::uint64_t{le32(r + 2)} * block != first_byte + parts.size) {
          parts.in_one_piece = false;
        }
        parts.size += le32(r + 10);
        if (!more_extents) {
          parts.open = false;
          give(d, names, parts.entry, parts.id, parts.size,
               parts.in_one_piece ? file_whole : file_apart);
        }
        continue;
      }
      parts.open = false;
      give(d, names, parts.entry, parts.id, parts.size, file_unended);
    }
    dir_entry e{};
    entry_of(r, e);
    if (more_extents) {
      parts = extents_met{true, std::string(id), e, e.size, true};
      continue;
    }
    give(d, names, e, id, e.size, file_whole);
  }
  if (parts.open) {
    give(d, names, parts.entry, parts.id, parts.size, file_unended);
  }
  add_repeated_names(names, d.damage);
  return d;
}

file_data iso9660_file(const volume& vol, const dir_entry& file) {
  file_data data;
  std::uint64_t start = std::uint64_t{file.first} * vol.iso.block_size;
  data.bytes = part_of(vol.bytes, {extent{start, file.size}});
  if (data.bytes.size < file.size) {
    data.damage = "the file runs off the image";
  }
  return data;
}

dir_entry iso9660_root(const volume& vol) {
  return vol.iso.root;
}

std::uint64_t iso9660_place(const volume& vol, const dir_entry& dir) {
  return std::uint64_t{dir.first} * vol.iso.block_size;
}

const file_system iso9660_file_system = {"ISO 9660",        iso9660_root,
                                         iso9660_directory, iso9660_place,
                                         iso9660_file,      nullptr};

}  // namespace dosfs
