// --by-disk: after the report, one line (or record) for each disk of the
// listing, for deciding which disks to keep.
//
//  (1) A disk is a drive, or an image file walked as a directory (jex -m);
//      a file's disk is the innermost one its directory lies on, as the
//      lookup that finds host paths follows the directory's DOS path
//      (drive/dos_path.h). The listing itself says nothing of disks.
//  (2) Two files are copies by the run's rule: the same name; with -i and
//      the same size; with -ii and the same contents (one class). A file
//      has a copy elsewhere when a copy lies on another disk.
//  (3) For each disk, in the order of its first directory in the listing:
//      its files (those the report indexed: ignorable names are not
//      counted), how many have a copy elsewhere, and the disks that hold a
//      copy of every one of its files: a disk the archivist can drop first.
//      A disk inside another is a disk of its own, and its files are not
//      the other's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "index/name_node.h"

namespace qorl::report {

extern bool by_disk;  // set from the command line

// One class of copies, (2): the files of the run at these positions.
void count_copies(const std::vector<store::vaddr>& run_files,
                  const std::uint32_t* positions, std::size_t k);

// The disks' lines or records, (3); then forgets them.
void report_disks();

}  // namespace qorl::report
