// Archives as volumes: a ZIP or ARJ file's members as a tree of DOS
// directories, read by the one walk as any volume's.
//
// What an archive's reader gives, and what the walk and -ii rely on:
//  (1) the members come in the archive's own order, and so does every
//      directory's list of entries; a directory the archive names only
//      through its members' paths ("GAMES/KEEN/KEEN.EXE") stands where the
//      first of them does;
//  (2) a member's name is its stored bytes in the code page (DOS archivers
//      wrote OEM names), or UTF-8 when the archive marks it so; a component
//      that is not a DOS name gets an alias by the rules of host names, per
//      directory;
//  (3) a member whose path has "..", is absolute, starts with a drive
//      letter, or repeats one already given, is passed over, with a warning
//      in the directory's damage that names it: nothing outside the archive
//      is ever named, nor any name twice;
//  (4) dates and times are the DOS fields as stored; sizes are the
//      uncompressed ones;
//  (5) a member's bytes are decoded only when they are asked for (an image
//      in an archive, walked with -m), never to list it nor for its
//      checksum, which is the one its archive keeps;
//  (6) the archives read through libarchive (LZH, CAB, RAR, 7z, tar) keep
//      no CRC-32 that it shows: their members' checksums are computed, for
//      every member at once, the first time one is asked for, in one read
//      of the archive (libarchive reads in order), and kept in the tree;
//      each read has a libarchive handle of its own, so any number of
//      threads may ask at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dosfs/volume.h"

namespace dosfs {

// How a member's bytes are stored.
enum member_method : unsigned char {
  method_stored,
  method_deflated,
  method_other,    // a method this reader does not decode
  method_library,  // decoded by libarchive (libarchive.cc)
};

struct archive_member {
  std::uint64_t data_offset;  // where its header or data starts, in the
                              //   archive's bytes (the reader's own meaning)
  std::uint64_t packed_size;  // bytes of stored data
  std::uint64_t size;         // bytes once decoded
  std::uint32_t crc;          // the CRC-32 the archive keeps
  bool has_crc;               // the archive keeps a CRC-32 of the contents
                              //   (or, through libarchive, may compute it)
  member_method method;
  bool encrypted;
  std::string method_name;  // for a message: "implode", "LZMA"
};

// The checksums of an archive read through libarchive (6): computed once,
// under the lock; for each member, its CRC-32, or why it can't be had.
struct computed_checksums {
  std::mutex lock;
  bool computed = false;
  std::vector<std::uint32_t> crcs;    // by member
  std::vector<std::string> problems;  // by member; empty when its CRC is
};

struct archive_tree {
  const char* format;                   // "ZIP", "ARJ", "LZH"
  std::vector<directory> dirs;          // dirs[0] is the root; an entry's
                                        //   first is the index of its
                                        //   directory here, or of its
                                        //   member below
  std::vector<archive_member> members;  // in the archive's order
  // The bytes of a member as stored, before decoding: where they lie in
  // the archive, or why they can't be found.
  bool (*packed_bytes)(const volume& vol, const archive_member& member,
                       byte_source& packed, std::string& damage);
  // Through libarchive (method_library): the member's bytes decoded into
  // data, and the checksums of every member; null for the others.
  void (*decoded_bytes)(const volume& vol, const archive_member& member,
                        file_data& data) = nullptr;
  void (*compute_checksums)(const volume& vol,
                            computed_checksums& out) = nullptr;
  std::shared_ptr<computed_checksums> checksums;
  // The lookups of names in its directories (image_tree.cc), made once for
  // every volume read through this tree.
  mutable std::once_flag lookups_made;
  mutable std::shared_ptr<name_lookups> lookups;
};

// One member as a reader found it, before the tree is made.
struct found_member {
  std::string path;  // as stored, '/' or '\' between names
  bool utf8;         // the archive marks the name as UTF-8
  bool is_dir;
  std::uint16_t time;
  std::uint16_t date;
  archive_member member;
};

// The archive volume of the members found, in their order, with damage the
// reader found (the volume's own, warned at its root). An archive read
// through libarchive gives no packed_bytes but its two functions.
std::shared_ptr<volume> make_archive(
    const byte_source& bytes, const char* format,
    std::vector<found_member>& found, std::string damage,
    bool (*packed_bytes)(const volume&, const archive_member&, byte_source&,
                         std::string&),
    void (*decoded_bytes)(const volume&, const archive_member&,
                          file_data&) = nullptr,
    void (*compute_checksums)(const volume&, computed_checksums&) = nullptr);

// The checksum of an archive's member as -ii takes it: the CRC-32 its
// archive keeps, or, through libarchive, the one computed (6). False when
// the file is no archive's member, and then why is empty; or when its
// checksum can't be had, and then why says so in words that follow its
// name ("is encrypted, and its archive keeps no CRC-32 of it").
bool member_crc(const volume& vol, const dir_entry& file, std::uint32_t& crc,
                std::string& why);

// A member's path as a warning shows it: UTF-8, with '?' for a control
// byte, so that no name can write to the terminal.
std::string shown_member_path(const std::string& path, bool utf8);

// The DOS date and time of a time in seconds since 1970, in local time, for
// archives that keep such times: before 1980 the first moment of 1980,
// after 2107 its last, odd seconds rounded down.
void dos_stamp_of(std::int64_t seconds, std::uint16_t& date,
                  std::uint16_t& time);

// Bytes decoded from a member live in memory up to this size, beyond it in
// an unnamed temporary file that goes when the last source that reads it
// does, on every end of the program.
inline constexpr std::uint64_t max_member_memory = 64 << 20;

// Room for a member's decoded bytes: memory, or a mapping of an unnamed
// temporary file, as above.
struct decoded_region {
  std::shared_ptr<std::vector<std::uint8_t>> memory;
  std::shared_ptr<host_file> file;
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  decoded_region() = default;
  decoded_region(const decoded_region&) = delete;
  decoded_region& operator=(const decoded_region&) = delete;
  ~decoded_region();
};

// Takes room for size bytes; false, with damage, when none can be had.
bool take_region(std::uint64_t size, decoded_region& r, std::string& damage);

// The source of a region's first size bytes.
byte_source source_of(const decoded_region& r, std::uint64_t size);

// Beyond this no DOS file goes, nor any size a listing holds.
inline constexpr std::uint64_t max_decoded = 0xFFFFFFFF;

}  // namespace dosfs
