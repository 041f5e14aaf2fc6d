// One directory as the walk lists it: read and examined by any of the
// walk's threads into a plain record, then put into the listing by the one
// thread that writes it, when its turn in the walk's order comes (walk.h).
// Reading never touches the listing, the passed-over tally or the error
// stream, so directories can be read in any order and at once; putting
// does all of that, in order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dosfs/volume.h"
#include "jex/dos_name.h"
#include "jex/passed_over.h"
#include "jex/pattern.h"

namespace jex {

struct passed_entry {
  pass_kind kind;
  std::string host_name;  // the entry's name in the directory; on a
                          //   volume, its DOS name in UTF-8
  int error = 0;          // errno, when its status could not be had
};

struct found_file {
  char dos_name[dos_name_size];
  dos_stamp stamp;
  std::uint32_t size;
};

// Where a directory's entries come from.
enum dir_source : unsigned char {
  source_host,        // a host directory below the search's start
  source_host_image,  // an image file in a host directory (-m): the root
                      //   of its volume, opened when it is read
  source_volume,      // a directory on a volume
};

// What the walk keeps of a volume it entered, shared by the directories
// of it that it walks: the units (clusters, blocks) of those it has put,
// marked by the writing thread in walk order and looked at by readers,
// which stop reading a directory where it meets one (dosfs::read_directory
// says how), and its damage warnings so far. A directory whose first unit
// is marked lies where one put before lies, which a sound volume never
// has: the walk meets that only in a tree that points back into itself,
// or twice into one directory. Each image file the walk enters is a volume
// of its own, so two names of one image (hard links, or two copies made
// alike) are both walked, as two names of one plain file are both listed.
struct walked_volume {
  std::unique_ptr<dosfs::unit_marks> units;
  bool entered = false;         // the writer has put its first directory
  std::uint64_t warnings = 0;   // damage warnings said so far
  std::uint64_t held_back = 0;  // and those left unsaid, counted
};

struct subdirectory {
  char dos_name[dos_name_size];
  std::string host_name;  // on the host, its name there; on a volume,
                          //   its DOS name in UTF-8
  bool entered;           // false: deeper than a DOS path reaches, passed over
  dir_source source;
  std::shared_ptr<const dosfs::volume> vol;  // source_volume: the volume
                                             //   it lies on; source_host_
                                             //   image: the volume its probe
                                             //   kept, holding a slot, or
                                             //   none
  dosfs::dir_entry entry;  // source_volume: the directory on vol
  bool volume_root;        // source_volume: the root of an image file
                           //   found on another volume
  std::shared_ptr<walked_volume> walked;  // source_volume: its volume's
};

enum read_result : unsigned char {
  read_done,
  read_gone,     // could not be opened: gone, or no longer a directory
  read_refused,  // could not be opened or read otherwise
};

struct directory {
  // Known before it is read:
  std::string dos_path;   // "C:", "C:\GAMES"
  std::string host_path;  // below the search's start, names separated by
                          //   '/'; "" for the start directory itself; for
                          //   source_host_image, the image file's path
  dir_source source = source_host;
  std::shared_ptr<const dosfs::volume> vol;  // on a volume: the volume; an
                                             //   image file: as subdirectory
  dosfs::dir_entry entry{};                  // on a volume: the directory
  bool volume_root = false;  // the root of a volume that the walk enters:
                             //   the damage found when the volume was
                             //   opened is warned about first
  std::shared_ptr<walked_volume> walked;  // on a volume: what the walk
                                          //   keeps of it
  // Filled in by the reader:
  read_result result = read_done;
  int error = 0;                      // errno, unless read_done
  dosfs::directory_units units;       // on a volume: where it was read from
  std::vector<std::string> damage;    // what could not be read, in words
                                      //   that follow the DOS path
  std::vector<passed_entry> passed;   // in the order they were met
  std::vector<found_file> files;      // matching files, in listing order
  std::vector<subdirectory> subdirs;  // in listing order
};

// What the walk keeps of a volume it enters, nothing yet.
std::shared_ptr<walked_volume> new_walked_volume(const dosfs::volume& vol);

// Takes one of the walk's slots for an open volume, for a probe that keeps
// the volume it found for the image's own read; false when none is free
// (or no walk is under way). The slot goes back when the image's tree is
// put or let go (walk.cc).
bool take_volume_slot();

// True while -m is given: an image file met in a walk is walked as the
// directory of its volume's root (dosfs/image_tree.h (2)).
extern bool look_inside_images;

// Reads a directory: on the host, below the start directory start_fd, its
// entries in order of their DOS names, the matching files examined, what is
// passed over noted (walk.h, invariants 2 to 4); on a volume, its entries
// in directory order, as DOS gave them. With -m, an image file among the
// files is probed here, its descriptor given back at once; its volume is
// opened when its own turn to be read comes. Safe to call from several
// threads at once.
void read_directory(directory& dir, int start_fd, const pattern_set& patterns,
                    local_time_cache& times);

// What a subdirectory that is entered is, before it is read.
directory directory_below(const directory& parent, const subdirectory& sub);

// Puts a directory that has been read: its directory record, then its
// files, and its passed-over entries into the tally; or, when it could not
// be read, the warning and the tally. Empties its files and passed entries.
// On the writing thread only.
void put_directory_records(directory& dir);

// What an error in opening, reading or examining a directory's entry means
// to the walk. The one place that decides it, for every thread.
enum dir_error_class {
  dir_denied,    // EACCES, EPERM: warned about and passed over
  dir_vanished,  // ENOENT, ENOTDIR, ELOOP: gone, or no longer a directory
                 //   (a symbolic link now), since its parent was read
  dir_fatal,     // anything else: EMFILE, ENFILE (when no descriptor can be
                 //   freed), ENOMEM, EIO, ...; the walk would miss a
                 //   subtree unseen, so jex ends with status 1
};
dir_error_class classify_dir_error(int error);

// A directory, by its DOS path, that could not be opened or read, as its
// error's class says: a warning and counted as passed over, passed over,
// or the end of jex with a message naming it and the error. On the writing
// thread only.
void directory_failed(const std::string& dos_path, int error);

// Puts a subdirectory that is not entered, at its turn among the others.
void put_passed_subdirectory(const directory& parent, const subdirectory& sub);

}  // namespace jex
