// Opening a file by its DOS path, as a DOS program's fopen did, and finding
// where a DOS path lies on the host.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dosfs/source.h"
#include "dosfs/volume.h"

namespace drive {

// An open file: a host file, or a file in a disk image.
struct dos_file {
  int fd = -1;                  // the host file; -1 in an image or unopened
  bool in_image = false;        // the file lies in a disk image
  dosfs::byte_source contents;  // in an image: as much of it as was found
  std::uint64_t size = 0;       // in an image: its size by its entry
  std::uint64_t position = 0;   // in an image: the next byte to read
  bool has_crc = false;         // the CRC-32 of its contents is known (an
  std::uint32_t crc = 0;        //   archive keeps it): no need to read
  // A file whose volume keeps its CRC-32 (an archive's member) is opened
  // without its bytes, which may need decoding: the first read gets them.
  std::shared_ptr<const dosfs::volume> vol;
  dosfs::dir_entry entry{};
  // A member of an archive whose checksum can't be had (encrypted with no
  // CRC-32 kept, or its data can't be decoded): why, in words that follow
  // its path; it is opened, but not to be read. Empty otherwise.
  std::string no_checksum;
  // A member whose CRC-32 its archive keeps, found in the archive's tree
  // kept from an earlier open, with nothing opened (has_crc is set, vol is
  // null): its first read opens it whole, by its DOS path, with this.
  dos_file (*open_whole)(const char* dos_path) = nullptr;
  std::string dos_path;
};

inline bool is_open(const dos_file& file) {
  return file.fd >= 0 || file.in_image;
}

// Opens the file at a DOS path such as "C:\GAMES\DOOM.EXE" for reading.
// The drive letter finds a host directory or a disk image through its entry
// (drive_entry.h); each backslash-separated component is looked up in its
// directory as find_dos_entry does (platform/dos_lookup.h): its
// UTF-8 spelling first, else the one entry with the same DOS name; in an
// image, its exact bytes, else the one entry with the same DOS name
// (dosfs/image_tree.h (2)). A component that names an image file
// (dosfs/image_tree.h (1)) goes on inside its volume. An empty component, "."
// or ".." is never followed, nor is a symbolic link, so a path can't leave its
// drive. Only a regular file opens; a FIFO or a device is never opened at all.
// A member of an archive opened before, whose CRC-32 the archive keeps, is
// found through the archive's tree, kept by the identity of its file
// (dosfs/image_tree.h), with nothing opened: what qorl -ii asks of it is that
// checksum. Safe to call from several threads at once. Returns a file that
// is_open, or, when the path does not resolve or the file can't be opened,
// one that is not.
dos_file open_dos_file(const char* dos_path);

// Reads the next bytes of an open file, as read(2) does: the count read,
// 0 at its end, -1 with errno set on a read error; for a file in an image,
// also where the image holds less of it than its size (EIO).
ssize_t read_dos_file(dos_file& file, void* buffer, std::size_t count);

void close_dos_file(dos_file& file);

// Where a DOS path leads on the host, found by the same lookup that
// open_dos_file makes, never by guessing from the path's spelling.
struct dos_location {
  bool found = false;      // the path names a regular file or a directory
  std::string host_path;   // absolute: the host file or directory, or the
                           //   image file on the host that holds it (for
                           //   a drive that is volume N > 1 of an image,
                           //   followed by "@N", as the drive table says)
  std::string inner_path;  // in an image: the path inside that image file
                           //   ("\" for its root), with the names as the
                           //   image stores them; empty on the host
  std::string disk;        // the DOS path of the disk it lies on: its drive
                           //   ("C:") or the innermost image file on the way
                           //   ("C:\FLOPPY.IMG"); when not found, the disk as
                           //   far as the path was followed
};

// What a DOS path is taken to name: a file of the listing, or one of its
// directories (so "C:\FLOPPY.IMG" is the image file itself, or the root of
// the volume in it).
enum class dos_target { file, directory };

// Resolves a DOS path ("C:\GAMES\DOOM.EXE"; "C:" or "C:\" for a drive's
// root) as open_dos_file follows it: image drives, image files met on the
// way entered as the roots of their volumes, each name found exactly or
// else as the entry whose DOS name or alias it is (dos_lookup.h, and
// dosfs/image_tree.h (3) in an image). A file must be a regular file, or a
// file in an image. What it learns of each directory (where it lies, its
// entries) is kept for later calls until the drive table is read again, so
// a report that resolves file after file reads each directory once. Safe
// to call from several threads at once.
dos_location locate_dos_path(const char* dos_path, dos_target target);

// A directory of the listing, found once for the files in it: a report
// asks for file after file of the same few directories. Valid until the
// drive table is read again.
struct located_dir;
struct dos_dir_place {
  located_dir* dir = nullptr;  // null: no file can lie there
};

// Finds the directory dos_dir as locate_dos_path finds the directory of a
// file "dos_dir\NAME"; then locate_dos_file_in gives for a name without a
// separator what locate_dos_path gives for that path.
dos_dir_place locate_dos_dir_place(const char* dos_dir);
dos_location locate_dos_file_in(dos_dir_place place, const char* dos_name);

// Finds these directories as locate_dos_path does, on several threads at
// once, and reads the entries of each host directory among them: a report
// that then asks for file after file finds it all kept.
void locate_dos_directories(const std::vector<std::string>& dos_dirs);

// Finds one directory so, and reads its entries when it is a host
// directory; for a thread that reads directories ahead of a report.
void locate_dos_directory(const std::string& dos_dir);

}  // namespace drive
