// Finding a volume in an image through the table of formats, and the
// calls every volume answers through its file system.
#include "dosfs/volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dosfs/formats.h"
#include "dosfs/readers.h"
#include "platform/code_page.h"

namespace dosfs {

namespace {

// A volume found on a disk, with the damage of the container that held it
// first.
std::shared_ptr<volume> with_damage(std::shared_ptr<volume> vol,
                                    const std::string& damage) {
  if (!damage.empty()) {
    vol->damage = vol->damage.empty() ? damage : damage + "; " + vol->damage;
  }
  return vol;
}

found_volume only_volume(std::shared_ptr<volume> vol, std::uint64_t number) {
  if (number != 1) {
    return {nullptr, "has no DOS volume " + std::to_string(number) +
                         " (it is not partitioned)"};
  }
  return {std::move(vol), ""};
}

// "holds no ... volume", and why when a boot sector was refused.
std::string none_found(const std::string& what, const std::string& why_not) {
  return why_not.empty() ? what : what + ": " + why_not;
}

// Volume number of a partition table's volumes, read by the file systems
// that lie in partitions; damage is the container's and the table's.
found_volume find_in_partition(const byte_source& disk,
                               const std::vector<extent>& volumes,
                               std::uint64_t number, const std::string& damage,
                               const std::string& table_damage) {
  if (number > volumes.size()) {
    return {nullptr, "has no DOS volume " + std::to_string(number) +
                         " (it has " + std::to_string(volumes.size()) +
                         (table_damage.empty() ? "" : "; " + table_damage) +
                         ")"};
  }
  byte_source part = part_of(disk, {volumes[number - 1]});
  std::string why_not;
  for (const format& f : formats()) {
    if (f.probe != nullptr && f.in_partitions) {
      if (std::shared_ptr<volume> vol = f.probe(part, why_not)) {
        return {with_damage(with_damage(std::move(vol), table_damage), damage),
                ""};
      }
    }
  }
  return {nullptr, none_found("holds no FAT file system in DOS volume " +
                                  std::to_string(number),
                              why_not)};
}

// What a disk holds, looked for through the table in its order: a volume,
// or a partition table's DOS volumes; neither, with the first refusal of
// a file system.
struct on_disk {
  std::shared_ptr<volume> vol;
  bool partitioned = false;
  std::vector<extent> volumes;
  std::string table_damage;  // what of the partition table was damaged
  std::string why_not;
};

on_disk look_on_disk(const byte_source& disk) {
  on_disk found;
  for (const format& f : formats()) {
    if (f.probe != nullptr) {
      std::string why;
      if ((found.vol = f.probe(disk, why)) != nullptr) {
        return found;
      }
      if (found.why_not.empty()) {
        found.why_not = why;
      }
    }
    if (f.partitions != nullptr &&
        f.partitions(disk, found.volumes, found.table_damage)) {
      found.partitioned = true;
      return found;
    }
  }
  return found;
}

// The volume of a disk, once out of a container whose damage is given.
found_volume find_on_disk(const byte_source& disk, std::uint64_t number,
                          const std::string& damage) {
  on_disk found = look_on_disk(disk);
  if (found.vol != nullptr) {
    return only_volume(with_damage(std::move(found.vol), damage), number);
  }
  if (found.partitioned) {
    return find_in_partition(disk, found.volumes, number, damage,
                             found.table_damage);
  }
  return {nullptr,
          none_found("holds no FAT or ISO 9660 volume", found.why_not)};
}

// The disk of an image out of its container; false, with the container's
// problem in found, when the container can't be read.
bool unwrap_image(const byte_source& image, unwrapped& container,
                  found_volume& found) {
  for (const format& f : formats()) {
    if (f.unwrap != nullptr && f.unwrap(image, container)) {
      if (!container.problem.empty()) {
        found = {nullptr, container.problem, true};
        return false;
      }
      break;
    }
  }
  return true;
}

// The file system of a partitioned disk's root: a directory for each of
// its volumes, which only entering gives.
dir_entry volumes_root(const volume&) {
  dir_entry root{};
  root.kind = entry_dir;
  return root;
}

directory volumes_directory(const volume& vol, const dir_entry& dir,
                            const unit_marks*) {
  directory d;
  if (dir.name[0] != '\0') {
    return d;  // only the root holds any
  }
  for (std::size_t i = 0; i < vol.parts.size(); ++i) {
    if (vol.parts[i] == nullptr) {
      continue;
    }
    dir_entry e{};
    std::string number = std::to_string(i + 1);
    std::memcpy(e.name, number.c_str(), number.size() + 1);
    e.kind = entry_volume;
    e.first = static_cast<std::uint32_t>(i);
    d.entries.push_back(e);
  }
  return d;
}

std::uint64_t volumes_place(const volume&, const dir_entry&) {
  return ~std::uint64_t{0};  // in no host file: it is made, not read
}

file_data volumes_file(const volume&, const dir_entry&) {
  return {};
}

const file_system volumes_file_system = {"DOS volumes",     volumes_root,
                                         volumes_directory, volumes_place,
                                         volumes_file,      nullptr};

}  // namespace

bool fits_dos_path(const char* name, std::size_t length) {
  if (length == 0 || length > name_size - 1) {
    return false;
  }
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == '\\' || c == '/') {
      return false;
    }
  }
  return true;
}

void add_damage(std::string& damage, std::string_view what) {
  if (!damage.empty()) {
    damage += "; ";
  }
  damage += what;
}

bool first_of_name(name_counts& names, const char* dos_name) {
  return ++names[dos_name] == 1;
}

void add_repeated_names(const name_counts& names, std::string& damage) {
  for (const auto& [name, count] : names) {
    if (count > 1) {
      add_damage(damage, std::to_string(count) + " entries are named " +
                             platform::to_host_text(name) +
                             ", of which the first is listed");
    }
  }
}

found_volume find_volume(const byte_source& image, std::uint64_t number) {
  if (number < 1) {
    return {nullptr, "has no DOS volume " + std::to_string(number)};
  }
  probe_window window(image);
  unwrapped container;
  found_volume found;
  if (!unwrap_image(image, container, found)) {
    return found;
  }
  return find_on_disk(container.disk, number, container.damage);
}

found_volume find_image_tree(const byte_source& image) {
  probe_window window(image);
  unwrapped container;
  found_volume found;
  if (!unwrap_image(image, container, found)) {
    return found;
  }
  on_disk on = look_on_disk(container.disk);
  if (on.vol == nullptr && on.partitioned && on.volumes.size() > 1) {
    auto disk = std::make_shared<volume>();
    disk->bytes = container.disk;
    disk->fs = &volumes_file_system;
    disk->kind = disk_volumes;
    disk->damage = container.damage;
    if (!on.table_damage.empty()) {
      add_damage(disk->damage, on.table_damage);  // once, not in each part
    }
    for (std::size_t i = 0; i < on.volumes.size(); ++i) {
      found_volume part =
          find_in_partition(container.disk, on.volumes, i + 1, "", "");
      if (part.vol == nullptr) {
        add_damage(disk->damage, part.problem + ", which is left out");
      }
      disk->parts.push_back(std::move(part.vol));
    }
    return {std::move(disk), ""};
  }
  if (on.vol != nullptr) {
    return {with_damage(std::move(on.vol), container.damage), ""};
  }
  if (on.partitioned) {
    return find_in_partition(container.disk, on.volumes, 1, container.damage,
                             on.table_damage);
  }
  return {nullptr, none_found("holds no FAT or ISO 9660 volume", on.why_not)};
}

found_volume open_image(const char* host_path, std::uint64_t number) {
  int fd = open(host_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return {nullptr, std::string("can't be opened: ") + std::strerror(errno)};
  }
  auto file = std::make_shared<const host_file>(fd);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return {nullptr, "is not a regular file"};
  }
  path_sibling_scope siblings(AT_FDCWD, host_path);
  return find_volume(whole_file(file, static_cast<std::uint64_t>(st.st_size)),
                     number);
}

dir_entry root_of(const volume& vol) {
  return vol.fs->root(vol);
}

directory read_directory(const volume& vol, const dir_entry& dir,
                         const unit_marks* walked) {
  return vol.fs->read_directory(vol, dir, walked);
}

unit_marks::unit_marks(std::uint64_t units)
    : chunks(static_cast<std::size_t>((units + marks_per_chunk - 1) /
                                      marks_per_chunk)) {}

unit_marks::~unit_marks() {
  for (auto& chunk : chunks) {
    delete[] chunk.load();
  }
}

std::unique_ptr<unit_marks> new_unit_marks(const volume& vol) {
  // A FAT volume's directories lie in the clusters its image holds (none
  // past them is read); an ISO 9660 one's in blocks numbered in 32 bits.
  std::uint64_t units = 0;
  if (vol.kind == iso9660) {
    units = std::min<std::uint64_t>(vol.bytes.size / vol.iso.block_size + 1,
                                    std::uint64_t{1} << 32);
  } else if (vol.kind != archive_volume && vol.kind != disk_volumes) {
    units = std::uint64_t{vol.fat.cluster_count} + 2;
  }
  return std::make_unique<unit_marks>(units);
}

bool is_marked(const unit_marks& marks, std::uint32_t unit) {
  std::size_t chunk = unit / marks_per_chunk;
  if (chunk >= marks.chunks.size()) {
    return false;
  }
  const std::atomic<std::uint64_t>* words =
      marks.chunks[chunk].load(std::memory_order_acquire);
  std::uint32_t bit = unit % marks_per_chunk;
  return words != nullptr &&
         (words[bit / 64].load(std::memory_order_relaxed) >> (bit % 64) & 1) !=
             0;
}

void mark_units(unit_marks& marks, const directory_units& units) {
  for (const unit_run& run : units.read) {
    for (std::uint64_t unit = run.first;
         unit < std::uint64_t{run.first} + run.count; ++unit) {
      std::size_t chunk = static_cast<std::size_t>(unit / marks_per_chunk);
      if (chunk >= marks.chunks.size()) {
        break;
      }
      std::atomic<std::uint64_t>* words =
          marks.chunks[chunk].load(std::memory_order_relaxed);
      if (words == nullptr) {
        words = new std::atomic<std::uint64_t>[marks_per_chunk / 64]();
        marks.chunks[chunk].store(words, std::memory_order_release);
      }
      std::uint32_t bit = static_cast<std::uint32_t>(unit % marks_per_chunk);
      words[bit / 64].fetch_or(std::uint64_t{1} << (bit % 64),
                               std::memory_order_relaxed);
    }
  }
}

std::uint64_t directory_place(const volume& vol, const dir_entry& dir) {
  std::uint64_t at = vol.fs->place(vol, dir);
  if (at == ~std::uint64_t{0}) {
    return at;
  }
  // Only a place in the host file is one a walk can meet twice; decoded
  // bytes and fill are nowhere there.
  byte_source first = part_of(vol.bytes, {extent{at, 1}});
  return first.extents.empty() || first.extents[0].kind != host_bytes
             ? ~std::uint64_t{0}
             : first.extents[0].offset;
}

file_data file_contents(const volume& vol, const dir_entry& file) {
  return vol.fs->contents(vol, file);
}

bool stored_crc(const volume& vol, const dir_entry& file, std::uint32_t& crc) {
  return vol.fs->stored_crc != nullptr && vol.fs->stored_crc(vol, file, crc);
}

}  // namespace dosfs
