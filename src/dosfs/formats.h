// The one table of the formats an image may be in: containers (what holds
// a disk in some form other than raw sectors), partition tables, and file
// systems. Finding a volume (volume.h), the -m check of a file's name
// (has_image_extension) and the list in jex's manual page all read it.
//
// A row is one of the three kinds: exactly one of its three functions is
// set. The table's order is the order of looking:
//  (1) the containers, in order, on the whole image; the first that is
//      one gives the disk inside (or says why it can't), and the rest of
//      the look is on that disk. The last container, the raw image, is
//      every image.
//  (2) the file systems and partition tables, in order, on the disk; the
//      first that is one gives the volume (or the volumes of the partition
//      table, each looked at by the file systems marked in_partitions).
// Adding a format is one file with its reader and one row here; a new
// file system's reader gives its volumes a file_system of its own
// (volume.h).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dosfs/volume.h"

namespace dosfs {

inline constexpr int max_extensions = 12;

// What a container's reader makes of an image it knows.
struct unwrapped {
  byte_source disk;     // the disk it holds
  std::string problem;  // set when it can't be read, as words that follow
                        //   the image's name ("is a qcow2 image with a
                        //   backing file, which is not read")
  std::string damage;   // what of it was damaged (read as zeros); empty
                        //   when all was sound
};

struct format {
  const char* name;  // as a message names it: "qcow2", "ISO 9660"
  // The DOS extensions (without the dot, upper case) of an image file that
  // -m looks into for this format; the rest nullptr.
  const char* extensions[max_extensions];
  // A container: true when image is one, with what its reader made of it.
  bool (*unwrap)(const byte_source& image, unwrapped& out);
  // A partition table: true when disk holds one with a DOS volume, with
  // those volumes as DOS numbers them (each cut to the disk), and in
  // damage what of the table could not be read (where a chain of tables
  // ended early); left as it is when all could.
  bool (*partitions)(const byte_source& disk, std::vector<extent>& volumes,
                     std::string& damage);
  // A file system: its volume when bytes hold one, else null, with
  // why_not set when they looked like one and could not be read (left as
  // it is otherwise).
  std::shared_ptr<volume> (*probe)(const byte_source& bytes,
                                   std::string& why_not);
  bool in_partitions;  // a file system looked for in a partition
};

// How a container that names other files (a CD's cue sheet, its BIN
// files; a VMDK's extents; a backing file or parent disk) opens them: the
// directory that holds the image, and an open of a regular file by its path
// below that directory that never leaves it and follows no link
// (platform/beneath.h), giving -1 with errno set when it can't; close gives
// back what open gave, when the disk that reads it goes (null: close(2)).
// Set, for the span of a look into an image file of a host directory, by
// whoever opens the image (sibling_scope); while none is set, or for an
// image inside another image or an archive, such files are not read. So
// the files an image names lie in its directory or below it.
struct sibling_opener {
  int dir_fd = -1;
  int (*open)(int dir_fd, const char* path) = nullptr;
  void (*close)(int fd) = nullptr;
};

// Sets the opener of this thread for its span, and puts back the one
// before at its end.
class sibling_scope {
 public:
  explicit sibling_scope(const sibling_opener& opener);
  ~sibling_scope();
  sibling_scope(const sibling_scope&) = delete;
  sibling_scope& operator=(const sibling_scope&) = delete;

 private:
  sibling_opener saved_;
  std::string saved_dir_;
};

// The siblings of an image file by its host path (relative to dir_fd, or
// AT_FDCWD): its directory opened for the span, its files by plain opens.
class path_sibling_scope {
 public:
  path_sibling_scope(int dir_fd, const char* path);
  ~path_sibling_scope();
  path_sibling_scope(const path_sibling_scope&) = delete;
  path_sibling_scope& operator=(const path_sibling_scope&) = delete;

 private:
  int owned_ = -1;  // the directory, when opened here
  sibling_scope scope_;
};

// The names of the files an image names beside it, in its order: a cue
// sheet's BIN files, a VMDK descriptor's extent files; none for any other
// image. So a walk knows the files that are parts of another image.
std::vector<std::string> named_files(const byte_source& image);

// Every format, in the order of looking.
std::span<const format> formats();

// True when a name (a DOS name, or a host name) ends in the extension of a
// format of the table, in any case.
bool has_image_extension(const char* dos_name);

// True when two DOS names are equal through the one fold of DOS names, the
// upper case of the code page (platform/code_page.h): how extensions are
// matched, and names found on a volume.
bool same_dos_name(const char* a, const char* b);

}  // namespace dosfs
