// Finding a volume in an image: containers, partition tables, and which
// reader a volume takes.
#include "dosfs/volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "dosfs/readers.h"

namespace dosfs {

namespace {

constexpr std::uint64_t mbr_sector = 512;  // partition tables count in these
constexpr std::size_t max_logical_drives = 128;

constexpr char convert_hint[] =
    "; convert it to a raw image (qemu-img convert -O raw)";

bool has_signature(const std::uint8_t* sector) {
  return sector[510] == 0x55 && sector[511] == 0xAA;
}

bool is_fat_partition(std::uint8_t type) {
  return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0E ||
         type == 0x0B || type == 0x0C;
}

// DOS's extended partitions; Linux's 0x85 is none to DOS, and its logical
// drives are not DOS drives.
bool is_extended_partition(std::uint8_t type) {
  return type == 0x05 || type == 0x0F;
}

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 |
         static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The image formats that hold a disk in some other form than raw sectors;
// "" when the image is none of them.
std::string container_problem(const byte_source& image) {
  std::uint8_t head[64] = {};
  read_bytes(image, 0, head, sizeof head);
  if (std::memcmp(head, "QFI\xfb", 4) == 0) {
    return std::string("is a qcow2 image") + convert_hint;
  }
  if (std::memcmp(head, "KDMV", 4) == 0 || std::memcmp(head, "COWD", 4) == 0 ||
      std::memcmp(head, "# Disk DescriptorFile", 21) == 0) {
    return std::string("is a VMDK image") + convert_hint;
  }
  if (std::memcmp(head, "conectix", 8) == 0) {
    // Only a dynamic or differencing VHD begins with a copy of its footer.
    return std::string("is a dynamic VHD image") + convert_hint;
  }
  return "";
}

// A fixed VHD is the raw disk followed by a 512-byte footer that begins
// "conectix"; true, with the disk's size, when image is one.
bool is_fixed_vhd(const byte_source& image, std::uint64_t& disk_size,
                  std::string& problem) {
  std::uint8_t footer[512];
  if (image.size < sizeof footer ||
      read_bytes(image, image.size - sizeof footer, footer, sizeof footer) <
          sizeof footer ||
      std::memcmp(footer, "conectix", 8) != 0) {
    return false;
  }
  std::uint32_t type = be32(footer + 60);
  if (type != 2) {
    problem = std::string(type == 4 ? "is a differencing VHD image"
                                    : "is a dynamic VHD image") +
              convert_hint;
    return false;
  }
  disk_size = image.size - sizeof footer;
  return true;
}

// The DOS volumes of a partition table, in the order DOS gives them
// drives: the first primary DOS partition (the active one when several
// are), then every logical drive of the first extended partition along
// its chain, then the other primary DOS partitions in table order. Each is
// cut to the image.
std::vector<extent> dos_partitions(const byte_source& image,
                                   const std::uint8_t* mbr) {
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* p = mbr + 446 + 16 * i;
    if (p[0] != 0x00 && p[0] != 0x80) {
      return {};  // not a partition table
    }
  }
  std::vector<extent> primaries;
  std::size_t first = 0;  // of primaries: the one DOS takes first
  bool active_seen = false;
  std::uint64_t extended = 0;  // first sector of the extended partition
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* p = mbr + 446 + 16 * i;
    std::uint64_t start = le32(p + 8);
    std::uint64_t count = le32(p + 12);
    if (is_fat_partition(p[4]) && count > 0) {
      if (p[0] == 0x80 && !active_seen) {
        active_seen = true;
        first = primaries.size();
      }
      primaries.push_back(extent{start * mbr_sector, count * mbr_sector});
    } else if (is_extended_partition(p[4]) && extended == 0 && start > 0) {
      extended = start;
    }
  }
  std::vector<extent> volumes;
  if (!primaries.empty()) {
    volumes.push_back(primaries[first]);
  }
  std::set<std::uint64_t> seen;  // a chain that loops ends
  for (std::uint64_t ebr = extended; ebr != 0 && seen.insert(ebr).second &&
                                     seen.size() <= max_logical_drives;) {
    std::uint8_t sector[512];
    if (read_bytes(image, ebr * mbr_sector, sector, sizeof sector) <
            sizeof sector ||
        !has_signature(sector)) {
      break;
    }
    const std::uint8_t* logical = sector + 446;
    const std::uint8_t* next = sector + 446 + 16;
    if (is_fat_partition(logical[4]) && le32(logical + 12) > 0) {
      volumes.push_back(extent{(ebr + le32(logical + 8)) * mbr_sector,
                               std::uint64_t{le32(logical + 12)} * mbr_sector});
    }
    ebr = is_extended_partition(next[4]) && le32(next + 8) != 0
              ? extended + le32(next + 8)
              : 0;
  }
  for (std::size_t i = 0; i < primaries.size(); ++i) {
    if (i != first) {
      volumes.push_back(primaries[i]);
    }
  }
  return volumes;
}

found_volume only_volume(std::shared_ptr<volume> vol, int number) {
  if (number != 1) {
    return {nullptr, "has no DOS volume " + std::to_string(number) +
                         " (it is not partitioned)"};
  }
  return {std::move(vol), ""};
}

// "holds no ... volume", and why when a boot sector was refused.
std::string none_found(const char* what, const std::string& why_not) {
  return why_not.empty() ? std::string(what) : what + (": " + why_not);
}

found_volume find_in_raw(const byte_source& image, int number) {
  std::string why_not;
  if (std::shared_ptr<volume> vol = open_fat(image, why_not)) {
    return only_volume(std::move(vol), number);  // a superfloppy
  }
  if (std::shared_ptr<volume> vol = open_iso9660(image)) {
    return only_volume(std::move(vol), number);
  }
  std::uint8_t mbr[512];
  if (read_bytes(image, 0, mbr, sizeof mbr) == sizeof mbr &&
      has_signature(mbr)) {
    std::vector<extent> volumes = dos_partitions(image, mbr);
    if (!volumes.empty()) {
      if (number > static_cast<int>(volumes.size())) {
        return {nullptr, "has no DOS volume " + std::to_string(number) +
                             " (it has " + std::to_string(volumes.size()) +
                             ")"};
      }
      byte_source part = part_of(image, {volumes[number - 1]});
      std::string part_why_not;
      if (std::shared_ptr<volume> vol = open_fat(part, part_why_not)) {
        return {std::move(vol), ""};
      }
      return {nullptr, none_found(("holds no FAT file system in DOS volume " +
                                   std::to_string(number))
                                      .c_str(),
                                  part_why_not)};
    }
  }
  if (std::shared_ptr<volume> vol = open_dos1_floppy(image, why_not)) {
    return only_volume(std::move(vol), number);
  }
  return {nullptr, none_found("holds no FAT or ISO 9660 volume", why_not)};
}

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

found_volume find_volume(const byte_source& image, int number) {
  if (number < 1) {
    return {nullptr, "has no DOS volume " + std::to_string(number)};
  }
  std::string problem = container_problem(image);
  if (!problem.empty()) {
    return {nullptr, problem};
  }
  std::uint64_t disk_size = 0;
  if (is_fixed_vhd(image, disk_size, problem)) {
    return find_in_raw(part_of(image, {extent{0, disk_size}}), number);
  }
  if (!problem.empty()) {
    return {nullptr, problem};
  }
  return find_in_raw(image, number);
}

found_volume open_image(const char* host_path, int number) {
  int fd = open(host_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return {nullptr, std::string("can't be opened: ") + std::strerror(errno)};
  }
  auto file = std::make_shared<const host_file>(fd);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return {nullptr, "is not a regular file"};
  }
  return find_volume(whole_file(file, static_cast<std::uint64_t>(st.st_size)),
                     number);
}

dir_entry root_of(const volume& vol) {
  if (vol.kind == iso9660) {
    return vol.iso.root;
  }
  dir_entry root{};
  root.kind = entry_dir;
  root.first = vol.kind == fat32 ? vol.fat.root_cluster : 0;
  return root;
}

directory read_directory(const volume& vol, const dir_entry& dir) {
  return vol.kind == iso9660 ? iso9660_directory(vol, dir)
                             : fat_directory(vol, dir);
}

std::uint64_t directory_place(const volume& vol, const dir_entry& dir) {
  std::uint64_t at;
  if (vol.kind == iso9660) {
    at = std::uint64_t{dir.first} * vol.iso.block_size;
  } else if (dir.name[0] == '\0' && vol.kind != fat32) {
    at = vol.fat.root_offset;
  } else if (dir.first >= 2) {
    at = vol.fat.data_offset +
         std::uint64_t{dir.first - 2} * vol.fat.cluster_size;
  } else {
    return ~std::uint64_t{0};
  }
  byte_source first = part_of(vol.bytes, {extent{at, 1}});
  return first.extents.empty() ? ~std::uint64_t{0} : first.extents[0].offset;
}

file_data file_contents(const volume& vol, const dir_entry& file) {
  return vol.kind == iso9660 ? iso9660_file(vol, file) : fat_file(vol, file);
}

}  // namespace dosfs
