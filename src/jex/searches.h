// What to search: the drives and start directories of the command line,
// and the patterns that every search applies.
//
//  (1) Each disk parameter searches its drives in the order given, from its
//      own start directory. A last component with no wildcard names that
//      directory when it is a directory on any of the parameter's drives;
//      otherwise it is a pattern.
//  (2) A file specification's directory part is the start directory of
//      every disk parameter that names none, or of drive C: when there is
//      no disk parameter. Only one parameter may name it this way.
//  (3) Every pattern, from any parameter, applies to every search.
//  (4) Every directory is searched once: a start directory that lies in
//      another search of the same drive (or is its start) is left out,
//      since that search lists it already; a listing that held it twice
//      would make every file in it a duplicate of itself.
//  (5) Searches of different drives may still meet on the host: two drive
//      letters for one directory, or one drive inside another. Each such
//      pair is warned about, and still searched, since the user may mean
//      it.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "dosfs/image_tree.h"
#include "jex/command_line.h"
#include "jex/pattern.h"

namespace jex {

struct search_root {
  char drive;                     // 'A' to 'Z'
  std::vector<std::string> dirs;  // start directory names, upper case
};

struct search_plan {
  std::vector<search_root> roots;  // in the order they are searched
  pattern_set patterns;
};

// Ends the program with status 2, saying how to set JEXDRIVES, when the
// drive table is malformed or does not map a drive of the command line, or
// when a drive's host directory can't be opened.
search_plan plan_searches(const command_line& command);

// Warns about every two searches whose start directories are the same host
// directory, or one of which lies inside the other.
void warn_overlapping_searches(const search_plan& plan);

// Opens a drive's root for a search: its host directory, or the root of
// the volume of its image. Ends the program as plan_searches does, or when
// the image holds no volume the reader knows.
dosfs::dos_dir open_search_drive(char drive);

// "C:" for a drive's root, "C:\GAMES\DOOM" for a directory below it.
std::string dos_path_of(char drive, std::span<const std::string> dirs);

}  // namespace jex
