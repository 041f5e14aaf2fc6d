// Where the walk's findings go: the listing file, or standard output.
//
// The listing is written through a buffer to an unnamed temporary file in
// the current directory (O_TMPFILE), which gets its name "jexdup.tmp" only
// when it is complete. So a failed or interrupted run, even one killed
// outright, leaves neither a half listing nor a stray temporary file. On a
// file system without unnamed files, a named temporary file takes its
// place; an exit handler, and jex's signal handler, remove it when the run
// ends before it is renamed (only SIGKILL can then leave it behind).
//
// Without the listing, the DOS path of every file found is printed on
// standard output, one per line.
//
// Any write error ends the program with status 1 and a message.
#pragma once

#include <cstdint>
#include <string>

#include "jex/dos_name.h"

namespace jex {

// Opens the listing (listing) or readies standard output. A listing left
// over from an earlier run is removed first.
void start_output(bool listing);

// A directory visited, by its DOS path ("C:", "C:\GAMES"): 2 to 66 bytes.
// Anything else aborts jex (an assertion that holds in every build).
void put_directory(const std::string& dos_path);

// A file found in the directory last put; its DOS name is 1 to 12 bytes,
// or jex aborts as above.
void put_file(const std::string& dir_path, const char* dos_name,
              dos_stamp stamp, std::uint32_t size);

// Removes the named temporary file, if there is one; safe in a signal
// handler.
void remove_temporary();

// True when the entry host_name of directory dir_fd is the listing being
// written, which the walk must not list or count.
bool is_own_temporary(int dir_fd, const char* host_name);

// Flushes what is buffered and, for the listing, gives it its name.
void finish_output();

// The file records written to the listing so far.
std::uint64_t files_in_listing();

}  // namespace jex
