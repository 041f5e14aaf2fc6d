// The readers behind the table of formats (formats.h): containers,
// partition tables and file systems, each in a file of its own, and what
// they share. Only the dosfs sources include this.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/volume.h"
#include "platform/little_endian.h"

namespace dosfs {

using platform::le16;
using platform::le32;

// True when a name, as DOS shows it, can stand in a DOS path and in the
// listing: 1 to 12 bytes, no control byte, no '\' or '/'.
bool fits_dos_path(const char* name, std::size_t length);

// Adds what was found wrong to a volume's or a directory's damage, after
// a "; " when there is some already.
void add_damage(std::string& damage, std::string_view what);

// The names of a directory's entries so far, each with the number of
// entries that had it (volume.h (1a)).
using name_counts = std::map<std::string, std::uint32_t>;

// True when no entry before had this DOS name; a repeat is counted, and
// not to be given.
bool first_of_name(name_counts& names, const char* dos_name);

// Adds to damage, for each name that more than one entry had, that only
// the first is listed ("2 entries are named AAA.TXT, of which the first is
// listed"), the name in its host spelling.
void add_repeated_names(const name_counts& names, std::string& damage);

// The file systems' own interfaces (volume.h), given to their volumes.
extern const file_system fat_file_system;
extern const file_system iso9660_file_system;

// The FAT reader's parts of its interface.
directory fat_directory(const volume& vol, const dir_entry& dir);
file_data fat_file(const volume& vol, const dir_entry& file);
dir_entry fat_root(const volume& vol);
std::uint64_t fat_place(const volume& vol, const dir_entry& dir);

// A FAT volume whose boot sector holds a valid BPB, or null; why_not then
// says, when the boot sector looked like one, why its BPB is not.
std::shared_ptr<volume> open_fat(const byte_source& bytes,
                                 std::string& why_not);

// A DOS 1.x floppy, whose boot sector holds no BPB: the geometry comes from
// the media byte in the first FAT entry. Null when that byte is not one of
// a DOS 1.x floppy.
std::shared_ptr<volume> open_dos1_floppy(const byte_source& bytes,
                                         std::string& why_not);

// An ISO 9660 volume (a primary volume descriptor at block 16), or null.
std::shared_ptr<volume> open_iso9660(const byte_source& bytes,
                                     std::string& why_not);

// The ISO 9660 reader's parts of its interface.
directory iso9660_directory(const volume& vol, const dir_entry& dir);
file_data iso9660_file(const volume& vol, const dir_entry& file);
dir_entry iso9660_root(const volume& vol);
std::uint64_t iso9660_place(const volume& vol, const dir_entry& dir);

// The containers (containers.cc), as formats.h's unwrap says. A raw image
// is every image, and its disk is the image itself.
bool unwrap_qcow2(const byte_source& image, byte_source& disk,
                  std::string& problem);
bool unwrap_vmdk(const byte_source& image, byte_source& disk,
                 std::string& problem);
bool unwrap_vhd(const byte_source& image, byte_source& disk,
                std::string& problem);
bool unwrap_raw(const byte_source& image, byte_source& disk,
                std::string& problem);

// The DOS partition table of sector 0 (mbr.cc), as formats.h's partitions
// says.
bool dos_partitions(const byte_source& disk, std::vector<extent>& volumes);

}  // namespace dosfs
