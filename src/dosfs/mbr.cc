// The DOS partition table of a hard disk's sector 0, with the logical
// drives of its extended partition, in the order DOS gave them drives.
#include <set>

#include "dosfs/readers.h"

namespace dosfs {

namespace {

constexpr std::uint64_t mbr_sector = 512;  // partition tables count in these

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

// Where a chain of logical drives stopped: "after 2 logical drives".
std::string after_drives(std::uint64_t count) {
  return "after " + std::to_string(count) +
         (count == 1 ? " logical drive" : " logical drives");
}

}  // namespace

// The DOS volumes of a partition table, in the order DOS gives them
// drives: the first primary DOS partition (the active one when several
// are), then every logical drive of the first extended partition along
// its chain, then the other primary DOS partitions in table order. Each is
// cut to the disk by part_of when read. A chain that loops, runs off the
// disk or meets a sector that is no table ends there, with damage that
// says where.
bool dos_partitions(const byte_source& disk, std::vector<extent>& volumes,
                    std::string& damage) {
  std::uint8_t mbr[512];
  if (read_bytes(disk, 0, mbr, sizeof mbr) < sizeof mbr ||
      !has_signature(mbr)) {
    return false;
  }
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* p = mbr + 446 + 16 * i;
    if (p[0] != 0x00 && p[0] != 0x80) {
      return false;  // not a partition table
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
  volumes.clear();
  if (!primaries.empty()) {
    volumes.push_back(primaries[first]);
  }
  // Every logical drive along the chain, however many: each has a table
  // of its own in a sector of the disk, so a chain that takes no sector
  // twice ends within the disk. Where it ends otherwise is damage.
  std::set<std::uint64_t> seen;
  std::uint64_t logical_drives = 0;
  for (std::uint64_t ebr = extended; ebr != 0;) {
    if (!seen.insert(ebr).second) {
      add_damage(damage, "the extended partition's chain loops " +
                             after_drives(logical_drives));
      break;
    }
    std::uint8_t sector[512];
    if (read_bytes(disk, ebr * mbr_sector, sector, sizeof sector) <
        sizeof sector) {
      add_damage(damage, "the extended partition's chain runs off the image " +
                             after_drives(logical_drives));
      break;
    }
    if (!has_signature(sector)) {
      add_damage(damage,
                 "the extended partition's chain ends in a sector that holds "
                 "no partition table, " +
                     after_drives(logical_drives));
      break;
    }
    const std::uint8_t* logical = sector + 446;
    const std::uint8_t* next = sector + 446 + 16;
    if (is_fat_partition(logical[4]) && le32(logical + 12) > 0) {
      volumes.push_back(extent{(ebr + le32(logical + 8)) * mbr_sector,
                               std::uint64_t{le32(logical + 12)} * mbr_sector});
    }
    ++logical_drives;
    ebr = is_extended_partition(next[4]) && le32(next + 8) != 0
              ? extended + le32(next + 8)
              : 0;
  }
  for (std::size_t i = 0; i < primaries.size(); ++i) {
    if (i != first) {
      volumes.push_back(primaries[i]);
    }
  }
  return !volumes.empty();
}

}  // namespace dosfs
