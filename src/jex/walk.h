// The walk: every directory below a search's start, depth first: host
// directories, and the directories of volumes in disk images (an image
// drive, or with -m an image file met on the way, which is walked as the
// directory of its volume's root).
//
// What the listing relies on:
//  (1) every directory visited gets a directory record, matching files or
//      not; it is followed by the records of its matching files, then by
//      its subdirectories, each walked whole before the next;
//  (2) entries within a host directory come in ascending order of their
//      DOS names (unsigned bytes), so a listing is the same every time; on
//      a volume they come in directory order, as DOS gave them, with DOS's
//      own names, sizes and dates, hidden and system files included;
//  (3) only regular files are listed and only directories entered, never
//      through a symbolic link; names DOS could not show, directories whose
//      DOS path would exceed 66 bytes and files of 2^32 bytes or more are
//      passed over (passed_over.h);
//  (4) when several entries of a directory have the same DOS name, the one
//      spelled exactly so is taken and the others passed over; when none
//      is, all are, since no DOS path could tell which is meant (the same
//      rule that opening a file by its DOS path follows);
//  (5) a directory that the user may not read is warned about and passed
//      over, and one that vanished since its parent was read is passed
//      over; the walk goes on. Any other error (too many open files, no
//      memory, an I/O error) would leave a subtree out unseen, so it ends
//      jex with status 1, at that directory's turn (classify_dir_error,
//      directory.h). With -m, an image file that can't be opened is such a
//      directory too, never a plain file;
//  (5a) damage on a volume is warned about with the DOS path where it was
//      met, and the walk lists what it can and goes on; past the first few
//      warnings of one volume, the rest are counted in one line after its
//      tree. Each cluster (ISO 9660 block) that holds a directory of a
//      volume is walked once: a directory that runs into the units of one
//      walked before it is cut there (cross-linked), and one that begins
//      where one walked before lies (a tree that points back into itself,
//      or twice into one directory) is warned about and passed over with
//      its tree, the check made in walk order (walked_volume, directory.h).
//
// How it is walked: directories are read by a few threads at once, each
// directory whole (directory.h), and put in the listing by this thread
// alone, one directory after the other in the order above:
//  (6) the listing, the passed-over summary, the warnings and the progress
//      line are the same, byte for byte and in the same order, whatever the
//      number of threads: threads only read ahead, and everything that is
//      written is written here, in walk order;
//  (7) readers take the directory that comes first in walk order among
//      those known and not yet read; when the next directory to put has not
//      been taken yet, this thread reads it itself, so the walk never waits
//      on a directory nobody reads, and with one thread it reads everything
//      in turn; a reader that took a directory on a volume reads on into
//      its subdirectories on that volume, a few dozen at most, which cost
//      less to read than to hand to another thread;
//  (8) readers run at most a fixed number of directories and entries ahead
//      of what has been put (and the few read on with one), so the memory
//      of the walk stays bounded whatever the size of the tree;
//  (8a) a thread is woken only where it has something to do: a reader for
//      each directory that comes to wait (as far as readers sleep), the
//      readers waiting for room once half of it is free again, and this
//      thread only when the directory it waits for has been read; so that
//      on a busy machine, where a thread woken may wait milliseconds to
//      run, few wake-ups stand between a directory and its turn;
//  (9) descriptors stay within two per thread, whatever the depth
//      (descriptors.h), besides one for each image file's volume open; an
//      image file is probed within those two, and readers open volumes
//      ahead of their turn, or keep the volume a probe found, only while
//      descriptors are left over for that.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jex/directory.h"
#include "jex/pattern.h"
#include "jex/searches.h"

namespace jex {

extern std::uint64_t dirs_visited;  // directory records put so far
extern std::uint64_t files_found;   // file records put so far

// How many threads read directories, this one among them; 1 walks on this
// thread alone. Set before a walk.
extern int walk_threads;

inline constexpr int max_walk_threads = 16;

// Twice the processors this process may run on, at most 8. Measured on the
// benchmark's tree: on two processors four threads walk it 5 to 10 % faster
// than two (a reader waiting in the kernel leaves its processor to the
// writer), on one processor two are as fast as one, and beyond 8 nothing
// is gained on any number of processors.
int default_walk_threads();

// The number of threads that a setting of JEXTHREADS asks for: a number
// from 1 to max_walk_threads, or, when unset or empty, the default. Ends
// the program with status 2 on anything else.
int walk_threads_from(const char* setting);

void init_walk();

// The inclusions without wildcards (pattern_set::plain) that matched no
// file listed since init_walk, in order.
std::vector<std::string> unmatched_plain_names(const pattern_set& patterns);

// Walks one search of the plan; a start directory that is missing or can't
// be read is warned about.
void walk_search(const search_root& root, const pattern_set& patterns);

// Walks the tree of a directory that is known but not yet read: a host
// directory below start_fd (which stays the caller's), or one on a volume
// (start_fd then unused).
void walk_from(directory start, int start_fd, const pattern_set& patterns);

// Walks the tree of an open directory (the walk takes dir_fd and closes it)
// whose DOS path is dos_path.
void walk_tree(int dir_fd, const std::string& dos_path,
               const pattern_set& patterns);

}  // namespace jex
