// The FAT reader: boot sector and BPB, the active FAT, cluster chains,
// directories and files.
#include <algorithm>
#include <cstring>

#include "dosfs/readers.h"

namespace dosfs {

namespace {

constexpr std::uint32_t entry_size = 32;  // of a directory entry
// DOS allows 65536 entries in a directory; a chain longer than that is
// damaged (or loops in a way the marks have not caught yet).
constexpr std::uint64_t max_directory_bytes = 65536 * entry_size;

// What a FAT entry can say, whatever the FAT's width.
constexpr std::uint32_t entry_unreadable = 0xFFFFFFFF;  // past the table

// The fields of a BPB that the layout needs.
struct bpb {
  std::uint32_t sector_size;
  std::uint32_t sectors_per_cluster;
  std::uint32_t reserved_sectors;
  std::uint32_t fat_count;
  std::uint32_t root_entries;
  std::uint64_t total_sectors;
  std::uint64_t fat_sectors;
  std::uint32_t root_cluster;  // FAT32
  std::uint16_t ext_flags;     // FAT32: bit 7 mirroring off, bits 0-3 active
};

bool is_power_of_two(std::uint32_t v) {
  return v != 0 && (v & (v - 1)) == 0;
}

void add_damage(std::string& damage, const char* what) {
  if (!damage.empty()) {
    damage += "; ";
  }
  damage += what;
}

// Bytes of a FAT that describe clusters 0 to count + 1.
std::uint64_t table_bytes(volume_kind kind, std::uint64_t clusters) {
  std::uint64_t entries = clusters + 2;
  switch (kind) {
  case fat12:
    return (entries * 3 + 1) / 2;
  case fat16:
    return entries * 2;
  default:
    return entries * 4;
  }
}

// Lays the volume out from its BPB; null when the BPB is impossible (its
// fields can't describe a volume at all).
std::shared_ptr<volume> lay_out(const byte_source& bytes, const bpb& b) {
  if (!is_power_of_two(b.sector_size) || b.sector_size < 128 ||
      b.sector_size > 4096 || !is_power_of_two(b.sectors_per_cluster) ||
      b.sectors_per_cluster > 128 || b.reserved_sectors == 0 ||
      b.fat_count == 0 || b.fat_sectors == 0 || b.total_sectors == 0) {
    return nullptr;
  }
  std::uint64_t root_sectors =
      (std::uint64_t{b.root_entries} * entry_size + b.sector_size - 1) /
      b.sector_size;
  std::uint64_t meta_sectors =
      b.reserved_sectors + b.fat_count * b.fat_sectors + root_sectors;
  if (meta_sectors >= b.total_sectors) {
    return nullptr;
  }
  std::uint64_t clusters =
      (b.total_sectors - meta_sectors) / b.sectors_per_cluster;
  if (clusters == 0 || clusters > 0x0FFFFFF5) {
    return nullptr;
  }
  auto vol = std::make_shared<volume>();
  vol->bytes = bytes;
  // The type comes from the cluster count alone, whatever the boot sector
  // calls it.
  vol->kind = clusters < 4085 ? fat12 : clusters < 65525 ? fat16 : fat32;
  fat_layout& f = vol->fat;
  f.sector_size = b.sector_size;
  f.cluster_size = b.sector_size * b.sectors_per_cluster;
  f.fat_size = b.fat_sectors * b.sector_size;
  std::uint32_t active = 0;
  if (vol->kind == fat32 && (b.ext_flags & 0x80) != 0) {
    active = b.ext_flags & 0x0F;
    if (active >= b.fat_count) {
      add_damage(vol->damage, "the active FAT does not exist; read the first");
      active = 0;
    }
  }
  f.fat_offset =
      std::uint64_t{b.reserved_sectors} * b.sector_size + active * f.fat_size;
  f.root_offset = (b.reserved_sectors + b.fat_count * b.fat_sectors) *
                  std::uint64_t{b.sector_size};
  f.root_size = vol->kind == fat32 ? 0 : b.root_entries * entry_size;
  f.root_cluster = vol->kind == fat32 ? b.root_cluster : 0;
  f.data_offset = meta_sectors * b.sector_size;
  if (table_bytes(vol->kind, clusters) > f.fat_size) {
    // Clusters the FAT can't describe can't be reached.
    add_damage(vol->damage, "the FAT is too small for the volume");
    std::uint64_t entries = vol->kind == fat12   ? f.fat_size * 2 / 3
                            : vol->kind == fat16 ? f.fat_size / 2
                                                 : f.fat_size / 4;
    clusters = entries - 2;  // a FAT holds at least 32 entries
  }
  f.cluster_count = static_cast<std::uint32_t>(clusters);
  if (bytes.size < b.total_sectors * b.sector_size) {
    add_damage(vol->damage, "the image is shorter than its boot sector says");
  }
  // The table holds what the image holds of the active FAT.
  std::uint64_t wanted = table_bytes(vol->kind, clusters);
  std::uint64_t present = f.fat_offset < bytes.size
                              ? std::min(wanted, bytes.size - f.fat_offset)
                              : 0;
  vol->table.resize(static_cast<std::size_t>(present));
  vol->table.resize(
      read_bytes(bytes, f.fat_offset, vol->table.data(), vol->table.size()));
  if (vol->table.size() < wanted) {
    add_damage(vol->damage, "the FAT runs off the image");
  }
  return vol;
}

std::uint32_t fat_entry(const volume& vol, std::uint32_t cluster) {
  const std::vector<std::uint8_t>& t = vol.table;
  std::uint64_t at;
  switch (vol.kind) {
  case fat12:
    at = cluster + cluster / 2;
    if (at + 2 > t.size()) {
      return entry_unreadable;
    }
    return cluster % 2 != 0 ? le16(&t[at]) >> 4 : le16(&t[at]) & 0xFFFu;
  case fat16:
    at = std::uint64_t{cluster} * 2;
    return at + 2 > t.size() ? entry_unreadable : le16(&t[at]);
  default:
    at = std::uint64_t{cluster} * 4;
    return at + 4 > t.size() ? entry_unreadable : le32(&t[at]) & 0x0FFFFFFFu;
  }
}

// The smallest value that ends a chain, and the bad-cluster mark.
std::uint32_t end_of_chain(volume_kind kind) {
  return kind == fat12 ? 0xFF8 : kind == fat16 ? 0xFFF8 : 0x0FFFFFF8;
}
std::uint32_t bad_cluster(volume_kind kind) {
  return end_of_chain(kind) - 1;
}

// Chain marks: cluster c was taken by the chain being followed when
// marks[c] == mark_round.
thread_local std::vector<std::uint32_t> marks;
thread_local std::uint32_t mark_round = 0;

struct chain {
  std::vector<extent> parts;  // within the volume, contiguous ones joined
  std::uint64_t bytes = 0;    // their length
  std::string damage;
};

// Follows a chain from first until it ends or wanted bytes are had. A
// directory's chain ends at an end-of-chain value; a file's is taken for its
// size, and one that ends sooner is damaged.
chain follow(const volume& vol, std::uint32_t first, std::uint64_t wanted,
             bool is_directory) {
  chain c;
  const fat_layout& f = vol.fat;
  if (wanted == 0) {
    return c;
  }
  // The marks are this thread's, for whatever volume: a round is never
  // used twice, so marks of other chains and other volumes never equal it,
  // and the list need only grow.
  if (marks.size() < std::size_t{f.cluster_count} + 2) {
    marks.resize(std::size_t{f.cluster_count} + 2, 0);
  }
  if (++mark_round == 0) {
    std::fill(marks.begin(), marks.end(), 0);
    mark_round = 1;
  }
  std::uint32_t cluster = first;
  while (true) {
    if (cluster < 2 || cluster - 2 >= f.cluster_count) {
      c.damage = "the cluster chain leaves the volume";
      break;
    }
    if (marks[cluster] == mark_round) {
      c.damage = "the cluster chain loops";
      break;
    }
    marks[cluster] = mark_round;
    std::uint64_t at =
        f.data_offset + std::uint64_t{cluster - 2} * f.cluster_size;
    if (!c.parts.empty() &&
        c.parts.back().offset + c.parts.back().length == at) {
      c.parts.back().length += f.cluster_size;
    } else {
      c.parts.push_back(extent{at, f.cluster_size});
    }
    c.bytes += f.cluster_size;
    std::uint32_t next = fat_entry(vol, cluster);
    if (next != entry_unreadable && next >= end_of_chain(vol.kind)) {
      if (!is_directory && c.bytes < wanted) {
        c.damage = "the cluster chain ends before the file does";
      }
      break;
    }
    if (c.bytes >= wanted) {
      if (is_directory) {
        c.damage = "the directory holds more entries than DOS allows";
      }
      break;
    }
    if (next == entry_unreadable) {
      c.damage = "the FAT runs off the image";
      break;
    }
    if (next == bad_cluster(vol.kind)) {
      c.damage = "the cluster chain runs into a bad cluster";
      break;
    }
    if (next == 0) {
      c.damage = "the cluster chain runs into a free cluster";
      break;
    }
    cluster = next;
  }
  return c;
}

// The DOS name of a directory entry's 11 name bytes; returns its length
// (the name may hold zero bytes, which make it unfit).
int dos_name_of(const std::uint8_t* raw, char name[name_size]) {
  int base = 8;
  while (base > 0 && raw[base - 1] == ' ') {
    --base;
  }
  int ext = 3;
  while (ext > 0 && raw[8 + ext - 1] == ' ') {
    --ext;
  }
  std::memcpy(name, raw, static_cast<std::size_t>(base));
  if (base > 0 && raw[0] == 0x05) {
    name[0] = static_cast<char>(0xE5);  // 0x05 stands for a first byte 0xE5
  }
  int n = base;
  if (ext > 0) {
    name[n++] = '.';
    std::memcpy(name + n, raw + 8, static_cast<std::size_t>(ext));
    n += ext;
  }
  name[n] = '\0';
  return n;
}

}  // namespace

std::shared_ptr<volume> open_fat(const byte_source& bytes) {
  std::uint8_t s[512];
  if (read_bytes(bytes, 0, s, sizeof s) < sizeof s) {
    return nullptr;
  }
  std::uint8_t media = s[21];
  if (media != 0xF0 && media < 0xF8) {
    return nullptr;
  }
  bpb b;
  b.sector_size = le16(s + 11);
  b.sectors_per_cluster = s[13];
  b.reserved_sectors = le16(s + 14);
  b.fat_count = s[16];
  b.root_entries = le16(s + 17);
  b.total_sectors = le16(s + 19) != 0 ? le16(s + 19) : le32(s + 32);
  b.fat_sectors = le16(s + 22) != 0 ? le16(s + 22) : le32(s + 36);
  b.root_cluster = le32(s + 44);
  b.ext_flags = le16(s + 40);
  return lay_out(bytes, b);
}

std::shared_ptr<volume> open_dos1_floppy(const byte_source& bytes) {
  // The four floppies of DOS 1.x, by media byte: single or double sided,
  // 8 or 9 sectors a track, 40 tracks of 512-byte sectors.
  struct geometry {
    std::uint8_t media;
    std::uint32_t sectors_per_cluster, root_entries, total, fat_sectors;
  };
  constexpr geometry floppies[] = {
      {0xFE, 1, 64, 320, 1},   // 160 KB
      {0xFC, 1, 64, 360, 2},   // 180 KB
      {0xFF, 2, 112, 640, 1},  // 320 KB
      {0xFD, 2, 112, 720, 2},  // 360 KB
  };
  std::uint8_t first_entry[3];
  if (read_bytes(bytes, 512, first_entry, 3) < 3 || first_entry[1] != 0xFF ||
      first_entry[2] != 0xFF) {
    return nullptr;
  }
  for (const geometry& g : floppies) {
    if (g.media == first_entry[0]) {
      bpb b{512,     g.sectors_per_cluster, 1, 2, g.root_entries,
            g.total, g.fat_sectors,         0, 0};
      return lay_out(bytes, b);
    }
  }
  return nullptr;
}

directory fat_directory(const volume& vol, const dir_entry& dir) {
  directory d;
  byte_source source;
  const fat_layout& f = vol.fat;
  if (dir.name[0] == '\0' && vol.kind != fat32) {
    source = part_of(vol.bytes, {extent{f.root_offset, f.root_size}});
    if (source.size < f.root_size) {
      d.damage = "the directory runs off the image";
    }
  } else {
    chain c = follow(vol, dir.first, max_directory_bytes, true);
    d.damage = c.damage;
    source = part_of(vol.bytes, c.parts);
    if (source.size < c.bytes && d.damage.empty()) {
      d.damage = "the directory runs off the image";
    }
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(source.size));
  std::size_t got = read_bytes(source, 0, bytes.data(), bytes.size());
  if (got < bytes.size() && d.damage.empty()) {
    d.damage = "the directory runs off the image";
  }
  for (std::size_t at = 0; at + entry_size <= got; at += entry_size) {
    const std::uint8_t* e = &bytes[at];
    if (e[0] == 0x00) {
      break;  // the end of the directory
    }
    std::uint8_t attributes = e[11];
    if (e[0] == 0xE5 || (attributes & 0x3F) == 0x0F ||
        (attributes & 0x08) != 0) {
      continue;  // deleted, a long-name slot, the volume label
    }
    dir_entry entry{};
    int length = dos_name_of(e, entry.name);
    if (std::strcmp(entry.name, ".") == 0 ||
        std::strcmp(entry.name, "..") == 0) {
      continue;
    }
    if (!fits_dos_path(entry.name, static_cast<std::size_t>(length))) {
      d.unfit_names.emplace_back(entry.name, static_cast<std::size_t>(length));
      continue;
    }
    entry.kind = (attributes & 0x10) != 0 ? entry_dir : entry_file;
    entry.time = le16(e + 22);
    entry.date = le16(e + 24);
    entry.first = le16(e + 26);
    if (vol.kind == fat32) {
      entry.first |= static_cast<std::uint32_t>(le16(e + 20)) << 16;
    }
    entry.size = entry.kind == entry_file ? le32(e + 28) : 0;
    d.entries.push_back(entry);
  }
  return d;
}

file_data fat_file(const volume& vol, const dir_entry& file) {
  file_data data;
  chain c = follow(vol, file.first, file.size, false);
  data.damage = c.damage;
  // The last cluster holds the file's end; what lies after it is not the
  // file's.
  std::uint64_t length = std::min<std::uint64_t>(c.bytes, file.size);
  std::uint64_t cut = c.bytes - length;
  while (cut > 0 && !c.parts.empty()) {
    std::uint64_t n = std::min(cut, c.parts.back().length);
    c.parts.back().length -= n;
    if (c.parts.back().length == 0) {
      c.parts.pop_back();
    }
    cut -= n;
  }
  data.bytes = part_of(vol.bytes, c.parts);
  if (data.bytes.size < length && data.damage.empty()) {
    data.damage = "the file runs off the image";
  }
  return data;
}

}  // namespace dosfs
