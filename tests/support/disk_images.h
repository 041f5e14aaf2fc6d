// Disk images for the tests, built at test time by Debian's own tools:
// mkfs.fat (dosfstools) for FAT volumes, mtools for their contents and
// dates, sfdisk for partition tables, genisoimage for ISO 9660 images.
// scripts/install-deps.sh installs them.
//
// mtools runs with MTOOLS_SKIP_CHECK=1 (the volumes are made, not checked)
// and TZ=UTC, so the date and time stored for a file are its host
// modification time in UTC, as the case sets it. Every helper fails the
// test (a GoogleTest failure) when a tool is missing or refuses.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// A thing to put on a FAT volume, by its path there ("GAMES/DOOM.EXE").
struct image_item {
  bool is_dir = false;
  std::string path;
  std::string bytes = "";
  std::time_t mtime = 0;  // 0: 10 March 1993 06:00:00 UTC
};

image_item image_dir(std::string path);
image_item image_file(std::string path, std::string bytes = "x",
                      std::time_t mtime = 0);

// Runs a tool (found in the usual bin and sbin folders) with its arguments
// and the settings above, and more variables when given; returns its
// standard output.
std::string run_tool(
    const std::string& name, const std::vector<std::string>& args,
    const std::string& stdin_bytes = "",
    const std::vector<std::pair<std::string, std::string>>& more_env = {});

// Makes host_path a FAT volume of kib KiB with a FAT of fat_bits (12, 16
// or 32), and more mkfs.fat options when given; its serial number is
// always 12345678 (hex), unless an option "-i" sets another.
void make_fat(const std::string& host_path, int fat_bits, unsigned kib,
              const std::vector<std::string>& options = {});

// A volume for mtools: an image file, or "IMAGE@@OFFSET" for a volume
// that begins OFFSET bytes into it.
std::string volume_at(const std::string& host_path, std::uint64_t offset);

// Puts the items on the volume in order (so in this directory order),
// with mmd and mcopy -m; staging is a host directory for the copies.
void put_items(const std::string& volume, const std::vector<image_item>& items,
               const std::string& staging);

// Deletes a file from the volume with mdel.
void delete_item(const std::string& volume, const std::string& path);

// What mdir -a -b lists below a directory of the volume (recursively with
// -/), one path a line: a second opinion on the reader.
std::string mdir_paths(const std::string& volume, const std::string& dir);

// Writes a partition table with sfdisk from its script (sfdisk's input).
void partition(const std::string& host_path, const std::string& script);

// Makes an ISO 9660 image (level 1, no Joliet or Rock Ridge) of a tree.
void make_iso(const std::string& host_path, const std::string& tree);

// The bytes of a host file, and writing bytes into one at an offset.
std::string read_bytes_of(const std::string& host_path);
void patch_bytes(const std::string& host_path, std::uint64_t offset,
                 const std::string& bytes);

// The offset of the first directory entry on the image whose 11 name
// bytes are raw ("README  TXT"); fails the test when there is none.
std::uint64_t entry_offset(const std::string& host_path, const char* raw);

// The first cluster of that entry (its low 16 bits, all of it below FAT32).
std::uint32_t first_cluster(const std::string& host_path, const char* raw);

// The offset of the ISO 9660 directory record whose file identifier is id
// ("README.TXT;1"); fails the test when there is none.
std::uint64_t iso_record_offset(const std::string& host_path,
                                const std::string& id);

// A 32-bit number as ISO 9660 writes most of its own: little-endian, then
// big-endian.
std::string both_endian32(std::uint32_t value);

// Sets cluster's entry in the FAT12 that begins fat_offset bytes into the
// image (each FAT copy is set apart).
void set_fat12_entry(const std::string& host_path, std::uint64_t fat_offset,
                     std::uint32_t cluster, std::uint32_t value);

}  // namespace test_support
