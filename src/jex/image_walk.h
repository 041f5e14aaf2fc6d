// The walk of a volume in a disk image: an image drive, or an image file
// met in a walk with -m.
//
// As the walk of host trees (walk.h), every directory visited gets a
// directory record, followed by its matching files and then its
// subdirectories, each walked whole, and directories whose DOS path would
// exceed 66 bytes are passed over. Unlike it, entries come in the order of
// the directory, as DOS gave them, with DOS's own names, sizes and dates;
// hidden and system files are listed. Names no DOS path can carry are
// passed over. Damage is warned about with the DOS path where it was met,
// and the walk lists what it can and goes on. Each directory is walked
// once: one that lies where an earlier one lay (a tree that points back
// into itself) is warned about and passed over. One thread walks an image.
#pragma once

#include <string>

#include "dosfs/volume.h"
#include "jex/pattern.h"

namespace jex {

extern bool look_inside_images;  // -m: an image file is walked as a
                                 //   directory (dosfs/image_tree.h (2))

// Forgets the directories walked, before a search.
void init_image_walk();

// Walks the volume's tree from dir, whose DOS path is dos_path; warns first
// about what was found damaged when the volume was opened, when dir is its
// root.
void walk_volume(const dosfs::volume& vol, const dosfs::dir_entry& dir,
                 const std::string& dos_path, const pattern_set& patterns);

}  // namespace jex
