// Images in the DOS tree: image files met in a directory, and the walk
// down a DOS path that crosses into them. Shared by jex's walk and by
// opening a file by its DOS path.
//
//  (1) An image file in a directory is one whose DOS name ends in an
//      extension of the table of formats (has_image_extension,
//      dosfs/formats.h) and whose contents hold a volume the reader knows;
//      a partitioned disk of several DOS volumes is a directory of one
//      directory for each, named by its number (find_image_tree,
//      volume.h).
//  (2) Names are found in a volume's directory as on the host: the entry
//      spelled exactly so, else the one entry equal to it through the
//      upper case of the code page (platform/code_page.h). An image's
//      names are its bytes as stored; no code page converts them.
//  (3) Every function here may be called from several threads at once,
//      and the volumes they hand out read by several at once (volume.h
//      (4)).
#pragma once

#include <sys/stat.h>

#include <memory>
#include <span>
#include <string>

#include "dosfs/formats.h"
#include "dosfs/volume.h"

namespace dosfs {

// The volume of a regular file in a host directory, when it is an image
// file (1); null otherwise. Kept, by the file's identity, for the next
// call.
std::shared_ptr<const volume> host_image(int dir_fd, const char* host_name);

// The same, for a file its caller examined already (fstatat without
// following a link): st is what that gave, and only a regular file is
// opened.
std::shared_ptr<const volume> host_image(int dir_fd, const char* host_name,
                                         const struct stat& st);

// The tree of the archive that st describes (what fstatat says of its
// file, not following a link), as a volume with no bytes, when it is kept
// from an earlier open (host_image, file_image_tree); else null. Its names
// can be looked up in it and the CRC-32s it keeps had (member_crc), and
// nothing else: nothing of it can be read.
std::shared_ptr<const volume> kept_archive_tree(const struct stat& st);

// What find_image_tree finds in the bytes of an open host file, which st
// (its fstat) describes: an archive whose tree is kept by the file's
// identity is not read again, only put over these bytes, and one read here
// is kept for the next look at the same file (a walk that probes an image
// file, then reads it).
found_volume file_image_tree(const byte_source& bytes, const struct stat& st);

// Images inside images and archives go at most this deep: a volume in a
// host file is 1 deep, an image file on it 2, ...
inline constexpr int max_nesting = 4;

// The volume of a file on a volume, when it is an image file (1); null
// otherwise, and then, when problem is given and the file is one that
// can't be entered (too deep, or its bytes can't be had), why, in words
// that follow its name. The last few found are kept, so that a file's bytes
// decoded from an archive are decoded once for many lookups in them.
std::shared_ptr<const volume> inner_image(const volume& vol,
                                          const dir_entry& file,
                                          std::string* problem = nullptr);

// A directory as DOS sees it: a host directory, or one on a volume.
struct dos_dir {
  int fd = -1;                        // the host directory, when vol is null
  std::shared_ptr<const volume> vol;  // the volume, when on one
  dir_entry dir{};                    // the directory on it
};

// Finds a name in a volume's directory, as (2) says; false when no entry
// or more than one fits.
bool find_entry(const volume& vol, const dir_entry& dir, const char* name,
                dir_entry& found);

// Finds a file by name in a volume's directory, as (2) says, and where its
// contents lie; false when no file fits (a directory does not).
bool find_file(const volume& vol, const dir_entry& dir, const char* name,
               dir_entry& file, file_data& data);

// Goes down from at into its entry name: a subdirectory, or, with
// into_images, an image file as the root of its volume. A host
// subdirectory is opened with openat and open_flags (a symbolic link is
// never followed); next.fd is then the caller's to close, and at.fd stays
// open. False when name is neither, with errno set (ENOENT when nothing
// fits, ENOTDIR when it is a file).
bool enter(const dos_dir& at, const char* name, bool into_images,
           int open_flags, dos_dir& next);

// True when a directory was reached: on the host or on a volume.
inline bool reached(const dos_dir& d) {
  return d.fd >= 0 || d.vol != nullptr;
}

// The one loop that walks down a list of DOS directory names: from at,
// entering each in turn. at is taken over: every host descriptor on the
// way is closed but the last one reached, which is the caller's. Returns
// the directory reached, at itself when there are no names; when a name
// can't be entered, one that is not reached, with errno set, and *passed
// (when given) the count of names entered before it, so the name that
// failed is names[*passed].
dos_dir walk_down(dos_dir at, std::span<const std::string> names,
                  bool into_images, int open_flags,
                  std::size_t* passed = nullptr);

}  // namespace dosfs
