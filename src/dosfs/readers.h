// The readers behind the table of formats (formats.h): containers,
// partition tables and file systems, each in a file of its own, and what
// they share. Only the dosfs sources include this.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/formats.h"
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
directory fat_directory(const volume& vol, const dir_entry& dir,
                        const unit_marks* walked);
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
directory iso9660_directory(const volume& vol, const dir_entry& dir,
                            const unit_marks* walked);
file_data iso9660_file(const volume& vol, const dir_entry& file);
dir_entry iso9660_root(const volume& vol);
std::uint64_t iso9660_place(const volume& vol, const dir_entry& dir);

// The containers, as formats.h's unwrap says, each in a file of its own.
// A raw image is every image, and its disk is the image itself.
bool unwrap_qcow2(const byte_source& image, unwrapped& out);
bool unwrap_vmdk(const byte_source& image, unwrapped& out);
bool unwrap_vhd(const byte_source& image, unwrapped& out);
bool unwrap_vdi(const byte_source& image, unwrapped& out);
bool unwrap_imd(const byte_source& image, unwrapped& out);
bool unwrap_td0(const byte_source& image, unwrapped& out);
bool unwrap_raw_cd(const byte_source& image, unwrapped& out);
bool unwrap_cue(const byte_source& image, unwrapped& out);

// The files a cue sheet names (cue.cc), and those a VMDK descriptor's
// extents lie in (vmdk.cc); none when the bytes are neither.
std::vector<std::string> sheet_files(const byte_source& sheet);
std::vector<std::string> descriptor_files(const byte_source& descriptor);
bool unwrap_raw(const byte_source& image, unwrapped& out);

// What the containers' readers share (containers.cc).
std::uint16_t be16(const std::uint8_t* p);
std::uint32_t be32(const std::uint8_t* p);
std::uint64_t be64(const std::uint8_t* p);
std::uint64_t le64(const std::uint8_t* p);

// The disk of the user data of sectors raw CD sectors of 2352 bytes from
// offset in bin, data_at bytes into each (16 in mode 1, 24 in mode 2 form
// 1), into out: read in place when bin is one host file, else sector by
// sector; true.
bool raw_cd_track(const byte_source& bin, std::uint64_t offset,
                  std::uint64_t sectors, std::uint32_t data_at, unwrapped& out);

// Opens a file that an image names (a cue sheet's BIN) through this
// thread's sibling_opener (formats.h), as the whole of a regular file;
// false, with why set in words that follow its name ("is missing"), when
// it can't, or when the image of that nesting lies inside another.
bool open_sibling(const char* name, int nesting, byte_source& file,
                  std::string& why);

// The files an image names by a path relative to its own directory (a
// VMDK's extents, a qcow2's backing file, a differencing VHD's parent)
// lie in its directory or below it: the path is resolved by its names
// ("sub/disk.vmdk", "..\base.vhd" from a folder below the image's), never
// above the directory the opener was set for, nor by an absolute path,
// and opened beneath it with no link followed. open_named opens one so, as
// open_sibling opens its file.
bool open_named(const std::string& named, int nesting, byte_source& file,
                std::string& why);

// A backing file (a qcow2's) or parent (a VHD's) that an image names,
// opened, and where it lies below the opener's directory.
struct backing_file {
  byte_source file;
  std::string path;
};

// Opens the backing file an image names, as open_named does; false, with
// why set, when it can't be, when the chain of backing files comes back to
// a file it holds already (known by the host file's identity), or when it
// is max_backing deep. backing_disk then reads its disk through the
// table's containers, its own backing file named relative to its
// directory; false, with why set to what its reader found, when it can't.
inline constexpr std::size_t max_backing = 8;
bool open_backing(const byte_source& image, const std::string& named,
                  backing_file& backing, std::string& why);
bool backing_disk(const byte_source& image, const backing_file& backing,
                  byte_source& disk, std::string& why);

// True when the image holds magic at offset.
bool holds_at(const byte_source& image, std::uint64_t offset, const char* magic,
              std::size_t length);

// Sets out.problem to "is a <what> image<why>" and returns true: a
// container known and not read.
bool not_read(unwrapped& out, const std::string& what, const std::string& why);

// A container's disk, put together block by block in the disk's order
// from the image's bytes and zeros, and the tables that map it read. What
// the image can't hold is damage, each kind said once, and reads as
// zeros: a block that lies outside it, blocks that add up to more than it
// holds, tables that run off it or add up to more than it holds. So a
// container costs what its image holds, however large its header says its
// disk is.
inline constexpr std::uint64_t no_block = ~std::uint64_t{0};

struct disk_builder {
  disk_builder(const byte_source& of, const char* word)
      : image(of), block_word(word) {}

  const byte_source& image;
  const char* block_word;     // "block", "cluster", "grain": as damage names it
  std::vector<extent> parts;  // in the image's offsets, or fill
  std::uint64_t size = 0;     // of the disk so far
  std::uint64_t mapped = 0;   // bytes of the image in parts
  std::uint64_t tables_read = 0;
  std::string damage;

  void add_image_bytes(std::uint64_t offset, std::uint64_t length);
  void add_zeros(std::uint64_t length);
  void add_fill(std::uint64_t length, std::uint8_t fill);
  // A block of block_size bytes stored compressed (raw deflate, or zlib's
  // wrapping) in at most packed bytes at offset, of which it surely takes
  // held (no other block shares them); length of it on the disk. Only an
  // image that is a whole host file is read so: in one inside another
  // image, such blocks are damage, read as zeros.
  void add_deflated(std::uint64_t offset, std::uint64_t packed,
                    std::uint64_t held, std::uint32_t block_size,
                    std::uint64_t length, bool zlib);
  void add_damage(const std::string& what);  // each said once
  // Counts held more bytes of the image as mapped; false, with the damage
  // said and length read as zeros, where that is more than it holds.
  bool claim(std::uint64_t held, std::uint64_t length);
  // The disk's bytes from other sources than the image (a backing file's
  // disk, a VMDK's extent files): add_source keeps one and gives its
  // index, add_piece adds length of its bytes from offset (what it lacks
  // is damage, read as zeros).
  std::vector<byte_source> pieces;
  std::size_t add_source(byte_source piece);
  void add_piece(std::size_t piece, std::uint64_t offset, std::uint64_t length);
  // Reads up to length bytes of a table at offset; returns how many, with
  // damage said when the image doesn't hold them all.
  std::size_t read_table(std::uint64_t offset, void* table, std::size_t length);
  // The disk of disk_size bytes in blocks of block_size, from a table of
  // entries 32-bit entries at table_at, each the offset of its block in
  // the image as where gives it, or no_block for one never written; what
  // lies past the table reads as zeros.
  void add_table_blocks(
      std::uint64_t table_at, std::uint64_t entries, std::uint32_t block_size,
      std::uint64_t disk_size,
      const std::function<std::uint64_t(const std::uint8_t*)>& where);
  // The disk, and its damage, into out; true.
  bool finish(unwrapped& out);
};
// A ZIP archive (zip.cc), as a volume whose directories are its members'
// paths (archive.h); null when the bytes hold none.
std::shared_ptr<volume> open_zip(const byte_source& bytes,
                                 std::string& why_not);

// An ARJ archive (arj.cc), likewise.
std::shared_ptr<volume> open_arj(const byte_source& bytes,
                                 std::string& why_not);

// A floppy's sector as an image of its tracks stores it: where on the
// floppy it was read (the track's cylinder and head, and its number), and
// its bytes: at offset in the image, one fill byte, or none, when it could
// not be read or was read with an error.
struct floppy_sector {
  std::uint8_t cylinder;
  std::uint8_t head;
  std::uint8_t number;
  std::uint32_t size;
  enum : std::uint8_t { data, fill, unread } kind;
  std::uint8_t fill_byte;
  std::uint64_t offset;
};

// The most sector records a floppy image is read for: a sector for every
// place a floppy has (256 cylinders, 2 heads, 256 numbers). A record
// beyond it is damage and ends the tracks, so that an image of records
// without data (a few bytes each, or fewer once decoded) costs no more
// than a floppy of them.
inline constexpr std::size_t max_floppy_sectors = 256 * 2 * 256;

// The disk of a floppy's sectors: in the order of cylinder, head and
// number, whatever the order they were read in; of two sectors of one
// place, the first. A sector not read reads as zeros, and how many there
// were is damage.
void lay_out_floppy(std::vector<floppy_sector>& sectors, disk_builder& disk);

// The archives read through libarchive (libarchive.cc), likewise: LZH
// (LHA), CAB, RAR (4 and 5), 7z, and tar (plain, or compressed by gzip,
// bzip2, xz or compress).
std::shared_ptr<volume> open_lzh(const byte_source& bytes,
                                 std::string& why_not);
std::shared_ptr<volume> open_cab(const byte_source& bytes,
                                 std::string& why_not);
std::shared_ptr<volume> open_rar(const byte_source& bytes,
                                 std::string& why_not);
std::shared_ptr<volume> open_7z(const byte_source& bytes, std::string& why_not);
std::shared_ptr<volume> open_tar(const byte_source& bytes,
                                 std::string& why_not);
// The DOS partition table of sector 0 (mbr.cc), as formats.h's partitions
// says.
bool dos_partitions(const byte_source& disk, std::vector<extent>& volumes,
                    std::string& damage);

}  // namespace dosfs
