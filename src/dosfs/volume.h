// DOS volumes in disk images, read as DOS read them: FAT12, FAT16 and
// FAT32 file systems and ISO 9660 ones (the primary volume descriptor's
// tree; neither Joliet nor Rock Ridge, which DOS never saw).
//
// What the readers give, and what callers rely on:
//  (1) a directory's entries come in directory order, as DOS returned
//      them, with DOS's names: the 8.3 name trimmed of its padding, a dot
//      only before an extension, every other byte as stored (OEM bytes
//      above 0x7F, embedded spaces); a FAT name's first byte 0x05 stands
//      for 0xE5, and a zero byte ends it, as it ends any name on DOS.
//      Deleted entries, long-name slots, the volume label, "." and ".."
//      are never given. Hidden and system files are.
//  (1a) no two entries of a directory have one name (compared byte for
//      byte): of several, the first in directory order is the one DOS
//      opens, so it is the one given, and the others are damage. A lookup
//      by name therefore finds the entry that a walk lists.
//  (1b) an ISO 9660 file stored in several extents is one file: given as
//      one entry when its extents lie one after another and it is smaller
//      than 4 GiB, else not given (too_large, or damage).
//  (2) dates and times are DOS's 16-bit fields as stored on FAT; on ISO
//      9660, the recording date and time as written, in DOS form (years
//      before 1980 become 1 January 1980, after 2107 the last day of 2107).
//  (3) nothing in an image makes a reader fail, hang or read outside its
//      buffers: a reader gives what it could read and says in words what
//      was damaged (a chain that loops or leaves the volume, a directory
//      that runs off the image). A FAT volume's clusters are those the
//      image holds (its FAT entry and its data), however many its boot
//      sector gives, and a chain ends where it would take a cluster twice;
//      what a volume costs in memory is bounded by its image, never by what
//      its boot sector claims.
//  (4) a volume, once found, is only read: any number of threads may read
//      it at once (each keeps the few pieces of a FAT it reads on its own;
//      the directories kept for lookups are published without a lock,
//      each once).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dosfs/source.h"

namespace dosfs {

inline constexpr int name_size = 13;  // an 8.3 name and a terminator

// entry_volume: an entry of a partitioned disk's root (find_image_tree),
// the root of one of its volumes, entered as an image file is
// (inner_image, image_tree.h).
enum entry_kind : unsigned char { entry_file, entry_dir, entry_volume };

struct dir_entry {
  char name[name_size];  // as DOS shows it, NUL-terminated; "" for a root
  entry_kind kind;
  std::uint32_t size;   // bytes (on FAT, 0 for a directory)
  std::uint16_t time;   // hours << 11 | minutes << 5 | seconds / 2
  std::uint16_t date;   // (year - 1980) << 9 | month << 5 | day
  std::uint32_t first;  // FAT: first cluster (0: the FAT12/16 root region);
                        //   ISO 9660: first block of the extent
};

// A run of a volume's units, the places its directories lie in: FAT
// clusters by their numbers (a FAT12 or FAT16 root region is unit 0), ISO
// 9660 blocks by theirs.
struct unit_run {
  std::uint32_t first;
  std::uint32_t count;
};

// The units of a volume a walk has put directories of: a bit for each, in
// chunks of marks_per_chunk made as their first unit is marked, so that a
// volume costs a pointer for each chunk of the units it can number (at
// most 2^32 of them: 1 MiB) and 4 KiB for each chunk that holds one it
// walked, whatever its boot sector or its container claims. One thread
// marks them while any number of others look.
inline constexpr std::uint32_t marks_per_chunk = 32768;

struct unit_marks {
  std::vector<std::atomic<std::atomic<std::uint64_t>*>> chunks;
  explicit unit_marks(std::uint64_t units);
  ~unit_marks();
  unit_marks(const unit_marks&) = delete;
  unit_marks& operator=(const unit_marks&) = delete;
};

// The units a directory was read from, as read_directory gives them.
struct directory_units {
  std::vector<unit_run> read;    // in the order its entries came
  bool stopped = false;          // reading stopped before a marked unit:
  std::uint32_t stopped_at = 0;  //   this one (the directory's first,
                                 //   when read is empty)
};

struct directory {
  std::vector<dir_entry> entries;        // in directory order
  std::vector<std::string> unfit_names;  // names no DOS path can carry
                                         //   (control bytes, '\', '/',
                                         //   more than 8.3), as stored
  std::vector<std::string> too_large;    // DOS names of files of 4 GiB or
                                         //   more, which no DOS size holds
  std::string damage;  // what could not be read; empty when all was
  directory_units units;
};

enum volume_kind : unsigned char {
  fat12,
  fat16,
  fat32,
  iso9660,
  archive_volume,
  disk_volumes  // a partitioned disk of several DOS volumes (find_image_tree)
};

// Where a FAT volume's parts lie, in bytes from the volume's start.
struct fat_layout {
  std::uint32_t sector_size;
  std::uint32_t cluster_size;
  std::uint32_t volume_clusters;  // the data clusters of the boot sector,
                                  //   as many as the FAT can describe; a
                                  //   chain that goes past them leaves the
                                  //   volume
  std::uint32_t cluster_count;    // of those, the ones the image holds,
                                  //   numbered 2 to count + 1: the FAT
                                  //   entry, and the data (of the last one,
                                  //   some)
  std::uint64_t fat_offset;       // the active FAT
  std::uint64_t fat_size;         // bytes of one FAT
  std::uint64_t root_offset;      // FAT12/16: the fixed root region
  std::uint32_t root_size;        //   and its bytes
  std::uint32_t root_cluster;     // FAT32: the root directory's first cluster
  std::uint64_t data_offset;      // cluster 2
};

struct iso_layout {
  std::uint32_t block_size;
  dir_entry root;
};

struct volume;
struct name_lookups;
struct archive_tree;

struct file_data {
  byte_source bytes;   // the file's contents, as far as they could be found
  std::string damage;  // what was wrong; empty when all was there
};

// What a volume gives, whatever its file system: the interface each
// file-system reader fills in for its volumes (dosfs/formats.h lists the
// readers). root_of, read_directory, directory_place and file_contents
// below call it.
struct file_system {
  const char* name;  // "FAT", "ISO 9660"
  dir_entry (*root)(const volume& vol);
  directory (*read_directory)(const volume& vol, const dir_entry& dir,
                              const unit_marks* walked);
  // Where a directory's first byte lies in the volume's bytes; ~0 when
  // nowhere.
  std::uint64_t (*place)(const volume& vol, const dir_entry& dir);
  file_data (*contents)(const volume& vol, const dir_entry& file);
  // The CRC-32 the volume keeps of a file's contents (an archive's record
  // of its member), so that the file need not be read for it; null, or
  // false, when it keeps none.
  bool (*stored_crc)(const volume& vol, const dir_entry& file,
                     std::uint32_t& crc);
};

struct volume {
  byte_source bytes;                // the volume, from its first sector
  const file_system* fs = nullptr;  // never null once found
  volume_kind kind;                 // which FAT, ISO 9660, or an archive
  fat_layout fat;
  iso_layout iso;
  std::shared_ptr<const archive_tree> members;  // an archive's tree
                                                //   (archive.h)
  // disk_volumes: its DOS volumes, by their numbers less 1; null for one
  // that holds no file system the reader knows (its damage says so).
  std::vector<std::shared_ptr<const volume>> parts;
  std::uint64_t serial = 0;  // this volume's alone, never given again: what
                             //   a thread keeps of a FAT is kept by it
  std::string damage;        // found when opened; read on anyway
  // Directories read to look names up in, hashed (image_tree.cc); made on
  // the first lookup.
  mutable std::once_flag lookups_made;
  mutable std::shared_ptr<name_lookups> lookups;
};

// A volume found in an image, or why there is none.
struct found_volume {
  std::shared_ptr<const volume> vol;  // null when none was found
  std::string problem;  // then why, as words that follow the image's name:
                        //   "holds no FAT or ISO 9660 volume"
  bool format_unread = false;  // then the image is in a format the table
                               //   knows that its reader can't read
};

// Finds DOS volume number (1 for the first) in an image, through the table
// of formats (dosfs/formats.h): a superfloppy (a BPB in sector 0), an ISO
// 9660 image, a partitioned disk (numbered as DOS gives drives: the first
// primary DOS partition, the active one when several are, then the logical
// drives of the extended partition, then the other primaries), a DOS 1.x
// floppy without a BPB, or any of those as a fixed-size VHD. A dynamic
// VHD, qcow2 or VMDK image is named as such.
found_volume find_volume(const byte_source& image, std::uint64_t number);

// The volume an image is walked as when it lies in a tree (-m): its DOS
// volume, as find_volume finds volume 1, when it holds one; a partitioned
// disk of more than one DOS volume is a volume of kind disk_volumes whose
// root holds a directory for each, named by its number as find_volume
// numbers them ("1", "2", "3"; one that holds no file system the reader
// knows is left out, and is damage), each entered as the root of its
// volume. The numbers are those of the drives an image@N gives.
found_volume find_image_tree(const byte_source& image);

// Opens a host file as an image and finds volume number in it.
found_volume open_image(const char* host_path, std::uint64_t number);

// The root directory of a volume, as an entry to read.
dir_entry root_of(const volume& vol);

// Reads a directory, and says which units it was read from. With walked
// (the units of directories walked before it), its chain or extent stops
// before the first marked unit: a directory that runs into another one's
// is cross-linked, which a sound volume never has, and what it holds is
// what lies before that (with damage that says so). One whose first unit
// is marked lies where another one does, and is not read at all. So a walk
// that marks each directory's units reads no unit of a volume twice.
directory read_directory(const volume& vol, const dir_entry& dir,
                         const unit_marks* walked = nullptr);

// A set of marks sized for a volume's units, none marked.
std::unique_ptr<unit_marks> new_unit_marks(const volume& vol);

bool is_marked(const unit_marks& marks, std::uint32_t unit);

// Marks a directory's units; by one thread at a time.
void mark_units(unit_marks& marks, const directory_units& units);

// Where a directory's first byte lies in the host file that holds the
// image (~0 when nowhere): two directories that lie in one place are one,
// which is how a search that starts inside another one's tree is known.
std::uint64_t directory_place(const volume& vol, const dir_entry& dir);

file_data file_contents(const volume& vol, const dir_entry& file);

// True, with crc, when the volume keeps the CRC-32 of the file's contents.
bool stored_crc(const volume& vol, const dir_entry& file, std::uint32_t& crc);

}  // namespace dosfs
