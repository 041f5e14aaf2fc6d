// The FAT reader: boot sector and BPB, the active FAT, cluster chains,
// directories and files.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "dosfs/readers.h"
#include "platform/code_page.h"

namespace dosfs {

namespace {

constexpr std::uint32_t entry_size = 32;  // of a directory entry
// DOS allows 65536 entries in a directory; a chain longer than that is
// damaged.
constexpr std::uint64_t max_directory_bytes = 65536 * entry_size;

// What a FAT entry can say, whatever the FAT's width.
constexpr std::uint32_t entry_unreadable = 0xFFFFFFFF;  // the image can't
                                                        //   give it

// The FAT is read on demand, a piece at a time, into a few pieces kept by
// each thread: a chain is mostly read in order, so it stays in one piece
// for hundreds of clusters, and no volume costs memory for its FAT.
constexpr std::uint32_t piece_size = 4096;  // a multiple of 2 and 4: only a
                                            //   FAT12 entry straddles two
constexpr std::size_t kept_pieces = 8;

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
  bool fat32_fields;  // a 16-bit FAT size of 0 and FAT32's own fields: no
                      //   FAT12 or FAT16 volume has that
};

bool is_power_of_two(std::uint32_t v) {
  return v != 0 && (v & (v - 1)) == 0;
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

// The data clusters that so many bytes of a FAT describe (entries 0 and 1
// are not clusters).
std::uint64_t table_clusters(volume_kind kind, std::uint64_t bytes) {
  std::uint64_t entries = kind == fat12   ? bytes * 2 / 3
                          : kind == fat16 ? bytes / 2
                                          : bytes / 4;
  return entries > 2 ? entries - 2 : 0;
}

// Why the BPB is impossible (its fields can't describe a volume at all);
// "" when it is not.
std::string impossible_bpb(const bpb& b) {
  if (!is_power_of_two(b.sector_size) || b.sector_size < 128 ||
      b.sector_size > 32768) {
    return "sectors of " + std::to_string(b.sector_size) + " bytes";
  }
  if (!is_power_of_two(b.sectors_per_cluster) || b.sectors_per_cluster > 128) {
    return "clusters of " + std::to_string(b.sectors_per_cluster) + " sectors";
  }
  if (b.reserved_sectors == 0) {
    return "no reserved sector";
  }
  if (b.fat_count == 0) {
    return "no FAT";
  }
  if (b.fat_sectors == 0) {
    return "FATs of no sectors";
  }
  if (b.total_sectors == 0) {
    return "a volume of no sectors";
  }
  return "";
}

std::atomic<std::uint64_t> last_serial{0};

// Lays the volume out from its BPB; null, with why_not, when the BPB is
// impossible.
std::shared_ptr<volume> lay_out(const byte_source& bytes, const bpb& b,
                                std::string& why_not) {
  std::string impossible = impossible_bpb(b);
  if (!impossible.empty()) {
    why_not = "its boot sector gives " + impossible;
    return nullptr;
  }
  std::uint64_t root_sectors =
      (std::uint64_t{b.root_entries} * entry_size + b.sector_size - 1) /
      b.sector_size;
  std::uint64_t meta_sectors =
      b.reserved_sectors + b.fat_count * b.fat_sectors + root_sectors;
  std::uint64_t clusters =
      meta_sectors < b.total_sectors
          ? (b.total_sectors - meta_sectors) / b.sectors_per_cluster
          : 0;
  if (clusters == 0) {
    why_not = "its boot sector leaves no room for a cluster";
    return nullptr;
  }
  if (clusters > 0x0FFFFFF5) {
    why_not = "its boot sector gives more clusters than a FAT can number";
    return nullptr;
  }
  auto vol = std::make_shared<volume>();
  vol->bytes = bytes;
  vol->fs = &fat_file_system;
  vol->serial = ++last_serial;
  // The type comes from the cluster count, whatever the boot sector calls
  // it; but a boot sector laid out for FAT32 is FAT32 at any count.
  vol->kind = b.fat32_fields     ? fat32
              : clusters < 4085  ? fat12
              : clusters < 65525 ? fat16
                                 : fat32;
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
    clusters = table_clusters(vol->kind, f.fat_size);
  }
  f.volume_clusters = static_cast<std::uint32_t>(clusters);
  // Of those, the ones whose FAT entry and data (some of it, at least) the
  // image holds; a chain that goes further runs off the image.
  std::uint64_t fat_held = f.fat_offset < bytes.size
                               ? std::min(f.fat_size, bytes.size - f.fat_offset)
                               : 0;
  std::uint64_t data_held =
      f.data_offset < bytes.size
          ? (bytes.size - f.data_offset + f.cluster_size - 1) / f.cluster_size
          : 0;
  std::uint64_t usable =
      std::min({clusters, table_clusters(vol->kind, fat_held), data_held});
  f.cluster_count = static_cast<std::uint32_t>(usable);
  if (bytes.size < b.total_sectors * b.sector_size) {
    add_damage(
        vol->damage,
        usable < clusters
            ? "the image is shorter than its boot sector says: it "
              "holds " +
                  std::to_string(usable) + " of the volume's " +
                  std::to_string(clusters) + " clusters"
            : std::string("the image is shorter than its boot sector says"));
  }
  return vol;
}

struct fat_piece {
  std::uint64_t serial = 0;  // of the volume read; 0: none
  std::uint64_t index = 0;   // piece_size bytes from the FAT's start
  std::size_t length = 0;    // bytes the image gave
  std::uint8_t bytes[piece_size];
};

struct fat_pieces {
  fat_piece pieces[kept_pieces];
  std::size_t last = 0;  // the piece read last, looked at first
  std::size_t next = 0;  // the one to read over next
};

// On the heap: a thread's stack may be small.
thread_local std::unique_ptr<fat_pieces> kept_fat;

// The piece of the active FAT with the given index, as this thread keeps
// it. A serial is never given twice, so a piece of a volume that is gone
// is never taken for one of another.
const fat_piece& piece_of(const volume& vol, std::uint64_t index) {
  if (kept_fat == nullptr) {
    kept_fat = std::make_unique<fat_pieces>();
  }
  fat_pieces& k = *kept_fat;
  if (k.pieces[k.last].serial == vol.serial &&
      k.pieces[k.last].index == index) {
    return k.pieces[k.last];
  }
  for (std::size_t i = 0; i < kept_pieces; ++i) {
    if (k.pieces[i].serial == vol.serial && k.pieces[i].index == index) {
      k.last = i;
      return k.pieces[i];
    }
  }
  k.last = k.next;
  k.next = (k.next + 1) % kept_pieces;
  fat_piece& p = k.pieces[k.last];
  p.serial = vol.serial;
  p.index = index;
  std::uint64_t at = index * piece_size;
  std::size_t wanted = at < vol.fat.fat_size
                           ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                 piece_size, vol.fat.fat_size - at))
                           : 0;
  p.length = read_bytes(vol.bytes, vol.fat.fat_offset + at, p.bytes, wanted);
  return p;
}

// Reads count bytes of the active FAT at offset; false when the image
// can't give them all.
bool read_fat(const volume& vol, std::uint64_t offset, std::uint8_t* out,
              std::size_t count) {
  std::size_t at = static_cast<std::size_t>(offset % piece_size);
  if (at + count <= piece_size) {
    const fat_piece& p = piece_of(vol, offset / piece_size);
    if (at + count > p.length) {
      return false;
    }
    std::memcpy(out, p.bytes + at, count);
    return true;
  }
  for (std::size_t i = 0; i < count; ++i) {  // a FAT12 entry across two
    if (!read_fat(vol, offset + i, out + i, 1)) {
      return false;
    }
  }
  return true;
}

std::uint32_t fat_entry(const volume& vol, std::uint32_t cluster) {
  std::uint8_t e[4];
  switch (vol.kind) {
  case fat12: {
    std::uint64_t at = cluster + cluster / 2;
    if (!read_fat(vol, at, e, 2)) {
      return entry_unreadable;
    }
    return cluster % 2 != 0 ? le16(e) >> 4 : le16(e) & 0xFFFu;
  }
  case fat16:
    return read_fat(vol, std::uint64_t{cluster} * 2, e, 2) ? le16(e)
                                                           : entry_unreadable;
  default:
    return read_fat(vol, std::uint64_t{cluster} * 4, e, 4)
               ? le32(e) & 0x0FFFFFFFu
               : entry_unreadable;
  }
}

// The smallest value that ends a chain, and the bad-cluster mark.
std::uint32_t end_of_chain(volume_kind kind) {
  return kind == fat12 ? 0xFF8 : kind == fat16 ? 0xFFF8 : 0x0FFFFFF8;
}
std::uint32_t bad_cluster(volume_kind kind) {
  return end_of_chain(kind) - 1;
}

// Finds a loop in a chain with no mark per cluster (Brent's method): a
// chain that takes a cluster twice goes round from there for ever, and so
// comes back to the cluster saved at the last power of two within three
// times the clusters it took before it first took one twice.
struct loop_finder {
  std::uint32_t saved;
  std::uint64_t power = 1;
  std::uint64_t since = 0;  // clusters since saved; the loop's length when
                            //   comes_back said so
  explicit loop_finder(std::uint32_t first) : saved(first) {}
  // The chain's next cluster (after the first): true when it is the saved
  // one.
  bool comes_back(std::uint32_t cluster) {
    ++since;
    if (cluster == saved) {
      return true;
    }
    if (since == power) {
      saved = cluster;
      power *= 2;
      since = 0;
    }
    return false;
  }
};

// The clusters a chain that loops takes before it takes one twice, given
// the loop's length: the clusters up to where the loop begins, and the
// loop. (The loop was seen on the way, so the two meet; the count that
// guards them only keeps a FAT that reads otherwise the second time from
// holding the walk.)
std::uint64_t clusters_before_repeat(const volume& vol, std::uint32_t first,
                                     std::uint64_t loop_length) {
  std::uint32_t ahead = first;
  for (std::uint64_t i = 0; i < loop_length; ++i) {
    ahead = fat_entry(vol, ahead);
  }
  std::uint32_t behind = first;
  std::uint64_t lead_in = 0;
  while (behind != ahead && lead_in <= std::uint64_t{vol.fat.cluster_count}) {
    behind = fat_entry(vol, behind);
    ahead = fat_entry(vol, ahead);
    ++lead_in;
  }
  return lead_in + loop_length;
}

struct chain {
  std::vector<extent> parts;  // within the volume, contiguous ones joined
  std::uint64_t bytes = 0;    // their length
  std::string damage;
  bool stopped = false;  // before stopped_at, a marked cluster
  std::uint32_t stopped_at = 0;
};

// Keeps the chain's first bytes only (no more than it has).
void cut_chain(chain& c, std::uint64_t bytes) {
  std::uint64_t cut = c.bytes - bytes;
  c.bytes = bytes;
  while (cut > 0 && !c.parts.empty()) {
    std::uint64_t n = std::min(cut, c.parts.back().length);
    c.parts.back().length -= n;
    if (c.parts.back().length == 0) {
      c.parts.pop_back();
    }
    cut -= n;
  }
}

// True when a chain can go on to next: it is a cluster of the volume.
bool goes_on(const volume& vol, std::uint32_t next) {
  return next != entry_unreadable && next >= 2 &&
         next - 2 < vol.fat.volume_clusters;
}

// Follows a chain from first until it ends or wanted bytes are had. A
// directory's chain ends at an end-of-chain value; a file's is taken for its
// size, and one that ends sooner is damaged. A chain that takes a cluster
// twice is cut before it; one that comes to a cluster marked in walked
// stops before it.
chain follow(const volume& vol, std::uint32_t first, std::uint64_t wanted,
             bool is_directory, const unit_marks* walked = nullptr) {
  chain c;
  const fat_layout& f = vol.fat;
  if (wanted == 0) {
    return c;
  }
  loop_finder loops(first);
  bool rising = true;  // each cluster above the one before: none twice
  std::uint64_t taken = 0;
  std::uint32_t cluster = first;
  std::uint32_t next = 0;
  bool full = false;  // stopped with all it wanted
  while (true) {
    if (cluster < 2 || cluster - 2 >= f.volume_clusters) {
      c.damage = "the cluster chain leaves the volume";
      break;
    }
    if (cluster - 2 >= f.cluster_count) {
      c.damage = is_directory ? "the directory runs off the image"
                              : "the file runs off the image";
      break;
    }
    if (walked != nullptr && is_marked(*walked, cluster)) {
      c.stopped = true;
      c.stopped_at = cluster;
      if (taken > 0) {
        c.damage = "the cluster chain runs into another directory's";
      }
      break;
    }
    if (taken > 0) {
      if (loops.comes_back(cluster)) {
        cut_chain(c, clusters_before_repeat(vol, first, loops.since) *
                         f.cluster_size);
        c.damage = "the cluster chain loops";
        return c;
      }
    }
    std::uint64_t at =
        f.data_offset + std::uint64_t{cluster - 2} * f.cluster_size;
    if (!c.parts.empty() &&
        c.parts.back().offset + c.parts.back().length == at) {
      c.parts.back().length += f.cluster_size;
    } else {
      rising = rising && (c.parts.empty() ||
                          at > c.parts.back().offset + c.parts.back().length);
      c.parts.push_back(extent{at, f.cluster_size});
    }
    c.bytes += f.cluster_size;
    ++taken;
    next = fat_entry(vol, cluster);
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
      full = true;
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
  if (full && !rising) {
    // Stopped before a loop could show: follow on without taking, as far
    // as a loop among the clusters taken would take to come back.
    for (std::uint64_t step = taken;
         step <= 3 * taken + 2 && goes_on(vol, next); ++step) {
      if (loops.comes_back(next)) {
        std::uint64_t distinct =
            clusters_before_repeat(vol, first, loops.since);
        if (distinct < taken) {
          cut_chain(c, distinct * f.cluster_size);
          c.damage = "the cluster chain loops";
        }
        break;
      }
      next = fat_entry(vol, next);
    }
  }
  return c;
}

// The DOS name of a directory entry's 11 name bytes; returns its length.
// DOS ends a name at its first zero byte (mtools writes such names): the
// name is what stands before it, trimmed of its padding as a whole name
// is, so 0 when nothing but spaces does.
int dos_name_of(const std::uint8_t* raw, char name[name_size]) {
  int stored = 0;  // the bytes before the first zero
  while (stored < 11 && raw[stored] != 0) {
    ++stored;
  }
  int base = std::min(stored, 8);
  while (base > 0 && raw[base - 1] == ' ') {
    --base;
  }
  int ext = std::max(stored - 8, 0);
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

std::shared_ptr<volume> open_fat(const byte_source& bytes,
                                 std::string& why_not) {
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
  b.fat32_fields = le16(s + 22) == 0 && le32(s + 36) != 0 &&
                   b.root_entries == 0 && b.root_cluster >= 2;
  return lay_out(bytes, b, why_not);
}

std::shared_ptr<volume> open_dos1_floppy(const byte_source& bytes,
                                         std::string& why_not) {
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
            g.total, g.fat_sectors,         0, 0, false};
      return lay_out(bytes, b, why_not);
    }
  }
  return nullptr;
}

directory fat_directory(const volume& vol, const dir_entry& dir,
                        const unit_marks* walked) {
  directory d;
  byte_source source;
  const fat_layout& f = vol.fat;
  if (dir.name[0] == '\0' && vol.kind != fat32) {
    if (walked != nullptr && is_marked(*walked, 0)) {
      d.units.stopped = true;  // unit 0
      return d;
    }
    d.units.read.push_back(unit_run{0, 1});
    source = part_of(vol.bytes, {extent{f.root_offset, f.root_size}});
    if (source.size < f.root_size) {
      d.damage = "the directory runs off the image";
    }
  } else {
    chain c = follow(vol, dir.first, max_directory_bytes, true, walked);
    d.damage = c.damage;
    d.units.stopped = c.stopped;
    d.units.stopped_at = c.stopped_at;
    for (const extent& part : c.parts) {
      d.units.read.push_back(
          unit_run{static_cast<std::uint32_t>(
                       (part.offset - f.data_offset) / f.cluster_size + 2),
                   static_cast<std::uint32_t>(part.length / f.cluster_size)});
    }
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
  name_counts names;
  std::uint32_t nameless = 0;  // entries with nothing before a zero byte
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
    // Names are compared as DOS compares them: lower-case bytes in a short
    // name (which no DOS wrote, but other systems do) are their upper
    // case, before one name is given once.
    platform::dos_upper_in_place(entry.name, static_cast<std::size_t>(length));
    if (std::strcmp(entry.name, ".") == 0 ||
        std::strcmp(entry.name, "..") == 0) {
      continue;
    }
    if (length == 0 && std::memchr(e, 0, 11) != nullptr) {
      ++nameless;  // no name DOS could show or open, not even a bad one
      continue;
    }
    if (!fits_dos_path(entry.name, static_cast<std::size_t>(length))) {
      d.unfit_names.emplace_back(entry.name, static_cast<std::size_t>(length));
      continue;
    }
    if (!first_of_name(names, entry.name)) {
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
  if (nameless == 1) {
    add_damage(d.damage,
               "an entry has no name before a zero byte; passed over");
  } else if (nameless > 1) {
    add_damage(d.damage, std::to_string(nameless) +
                             " entries have no name before a zero byte; "
                             "passed over");
  }
  add_repeated_names(names, d.damage);
  return d;
}

file_data fat_file(const volume& vol, const dir_entry& file) {
  file_data data;
  chain c = follow(vol, file.first, file.size, false);
  data.damage = c.damage;
  // The last cluster holds the file's end; what lies after it is not the
  // file's.
  std::uint64_t length = std::min<std::uint64_t>(c.bytes, file.size);
  cut_chain(c, length);
  data.bytes = part_of(vol.bytes, c.parts);
  if (data.bytes.size < length && data.damage.empty()) {
    data.damage = "the file runs off the image";
  }
  return data;
}

dir_entry fat_root(const volume& vol) {
  dir_entry root{};
  root.kind = entry_dir;
  root.first = vol.kind == fat32 ? vol.fat.root_cluster : 0;
  return root;
}

std::uint64_t fat_place(const volume& vol, const dir_entry& dir) {
  const fat_layout& f = vol.fat;
  if (dir.name[0] == '\0' && vol.kind != fat32) {
    return f.root_offset;
  }
  if (dir.first >= 2) {
    return f.data_offset + std::uint64_t{dir.first - 2} * f.cluster_size;
  }
  return ~std::uint64_t{0};
}

const file_system fat_file_system = {"FAT",     fat_root, fat_directory,
                                     fat_place, fat_file, nullptr};

}  // namespace dosfs
