// The walk's directory descriptors: how a reader opens a directory below
// the start of a search, and gives the descriptor back.
//
//  (1) a directory is opened by its host path below the start directory,
//      with no symbolic link followed anywhere along it and nothing outside
//      the start reached; a reader holds the descriptor only while it reads
//      the directory (two for a moment where the kernel can't resolve a
//      path so), so the walk holds at most two per reader whatever the depth
//      of the tree;
//  (2) an open that fails for want of descriptors (EMFILE, ENFILE) waits
//      until another reader gives one back and is tried again. Only when no
//      reader holds one, so that none of the walk's can be freed, does it
//      fail with that error (platform/descriptor_wait.h).
#pragma once

#include <string>

namespace jex {

// Opens the directory at host_path below start_fd for reading ("" is the
// start directory itself, whose descriptor is duplicated). Returns -1 with
// errno set when it can't be opened.
int open_below(int start_fd, const std::string& host_path);

// Opens a regular file of a directory that the caller holds open, for
// reading, as open_below opens directories: within the walk's descriptors,
// never through a symbolic link, never blocking on a FIFO. Returns -1 with
// errno set when it can't be opened.
int open_file_below(int dir_fd, const char* name);

// Opens a regular file at a path below a directory that the caller holds
// open, as open_file_below opens one of its names: nothing outside it
// reached and no link followed anywhere along the path.
int open_file_beneath(int dir_fd, const char* path);

// Gives back a descriptor from open_below, open_file_below or
// open_file_beneath.
void close_descriptor(int fd);

// Takes a descriptor from open_file_below out of the walk's count, to be
// kept beyond the read that opened it (an image's volume, which stays open
// while its tree is walked) and closed by its owner.
void keep_descriptor();

}  // namespace jex
