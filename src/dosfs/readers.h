// The two file-system readers behind volume.h, and what they share. Only
// the dosfs sources include this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dosfs/volume.h"
#include "platform/little_endian.h"

namespace dosfs {

using platform::le16;
using platform::le32;

// True when a name, as DOS shows it, can stand in a DOS path and in the
// listing: 1 to 12 bytes, no control byte, no '\' or '/'.
bool fits_dos_path(const char* name, std::size_t length);

// A FAT volume whose boot sector holds a valid BPB, or null; why_not then
// says, when the boot sector looked like one, why its BPB is not.
std::shared_ptr<volume> open_fat(const byte_source& bytes,
                                 std::string& why_not);

// A DOS 1.x floppy, whose boot sector holds no BPB: the geometry comes from
// the media byte in the first FAT entry. Null when that byte is not one of
// a DOS 1.x floppy.
std::shared_ptr<volume> open_dos1_floppy(const byte_source& bytes,
                                         std::string& why_not);

directory fat_directory(const volume& vol, const dir_entry& dir);
file_data fat_file(const volume& vol, const dir_entry& file);

// An ISO 9660 volume (a primary volume descriptor at block 16), or null.
std::shared_ptr<volume> open_iso9660(const byte_source& bytes);

directory iso9660_directory(const volume& vol, const dir_entry& dir);
file_data iso9660_file(const volume& vol, const dir_entry& file);

}  // namespace dosfs
