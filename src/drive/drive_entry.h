// What each DOS drive letter stands for, opened once: a host directory, a
// volume in a disk image, or the reason it is neither. Both programs find
// a drive here, jex to start its walk and qorl to open a file by its DOS
// path, so that they agree on what a drive is.
//
//  (1) the drive table (platform/drives.h) names a host path for the
//      letter. A path that names a directory is a host drive; one that
//      names a regular file is an image drive: "C=/images/dos622.img", its
//      first DOS volume, "C=/images/hd.img@2", its second (the "@N" part
//      is only read when the whole path names no file).
//  (2) a letter's entry is opened on its first use, by one thread, while
//      any other that wants the same letter waits for it; other letters go
//      on. A relative host path is relative to the directory current at
//      that first use.
//  (3) once open, an entry is only read, by any number of threads, without
//      a lock. It is kept, the host directory's descriptor open, until the
//      table is read again, which happens only while no other thread looks
//      at a drive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dosfs/volume.h"

namespace drive {

enum class drive_kind : unsigned char {
  unmapped,        // no entry in the table, or the table is malformed
  host_directory,  // fd is its root
  image_volume,    // vol is the volume
  problem,         // the host path names neither, or it can't be opened
};

struct drive_entry {
  drive_kind kind = drive_kind::unmapped;
  int fd = -1;                               // host_directory: kept open
  std::shared_ptr<const dosfs::volume> vol;  // image_volume
  bool is_image = false;     // the host path names a regular file (1)
  std::string image_path;    // then that file, without the "@N"
  std::uint64_t number = 1;  //   and which DOS volume in it
  std::string problem;       // problem: words that follow the host path,
                             //   "can't be opened: No such file or directory"
                             //   or "holds no FAT or ISO 9660 volume"
  int error = 0;             // problem: the errno of a failed open, else 0
};

// The letter's entry (2), (3); an unmapped one for anything not a letter.
const drive_entry& entry_of(char letter);

}  // namespace drive
