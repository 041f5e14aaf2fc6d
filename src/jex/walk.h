// The walk: every directory below a search's start, depth first.
//
// What the listing relies on:
//  (1) every directory visited gets a directory record, matching files or
//      not; it is followed by the records of its matching files, then by
//      its subdirectories, each walked whole before the next;
//  (2) entries within a directory come in ascending order of their DOS
//      names (unsigned bytes), so a listing is the same every time;
//  (3) only regular files are listed and only directories entered, never
//      through a symbolic link; names DOS could not show, directories whose
//      DOS path would exceed 66 bytes and files of 2^32 bytes or more are
//      passed over (passed_over.h);
//  (4) when several entries of a directory have the same DOS name, the one
//      spelled exactly so is taken and the others passed over; when none
//      is, all are, since no DOS path could tell which is meant (the same
//      rule that opening a file by its DOS path follows);
//  (5) a directory that can't be read is warned about and passed over; the
//      walk goes on.
// Each directory is opened relative to its parent's descriptor and each
// file examined with one fstatat relative to it: no path is rebuilt from
// the root.
#pragma once

#include <cstdint>
#include <string>

#include "jex/pattern.h"
#include "jex/searches.h"

namespace jex {

extern std::uint64_t dirs_visited;  // directory records put so far
extern std::uint64_t files_found;   // file records put so far

void init_walk();

// Walks one search of the plan; a start directory that is missing or can't
// be read is warned about.
void walk_search(const search_root& root, const pattern_set& patterns);

// Walks the tree of an open directory (the walk takes dir_fd and closes it)
// whose DOS path is dos_path.
void walk_tree(int dir_fd, const std::string& dos_path,
               const pattern_set& patterns);

}  // namespace jex
