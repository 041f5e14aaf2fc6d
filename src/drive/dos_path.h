// Opening a file by its DOS path, as a DOS program's fopen did.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "dosfs/source.h"

namespace drive {

// An open file: a host file, or a file in a disk image.
struct dos_file {
  int fd = -1;                  // the host file; -1 in an image or unopened
  bool in_image = false;        // the file lies in a disk image
  dosfs::byte_source contents;  // in an image: as much of it as was found
  std::uint64_t size = 0;       // in an image: its size by its entry
  std::uint64_t position = 0;   // in an image: the next byte to read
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
// Safe to call from several threads at once. Returns a file that is_open, or,
// when the path does not resolve or the file can't be opened, one that is not.
dos_file open_dos_file(const char* dos_path);

// Reads the next bytes of an open file, as read(2) does: the count read,
// 0 at its end, -1 with errno set on a read error; for a file in an image,
// also where the image holds less of it than its size (EIO).
ssize_t read_dos_file(dos_file& file, void* buffer, std::size_t count);

void close_dos_file(dos_file& file);

}  // namespace drive
