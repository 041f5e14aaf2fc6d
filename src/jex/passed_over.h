// What the walk passed over, counted by kind with one example path each,
// and said once at the end of the run on the error stream.
#pragma once

#include <cstdint>
#include <string>

namespace jex {

enum pass_kind {
  pass_bad_name,    // a name DOS could not show
  pass_same_name,   // a name DOS could not tell from another beside it
  pass_too_deep,    // a directory whose DOS path would exceed 66 bytes
  pass_link,        // a symbolic link, neither listed nor followed
  pass_special,     // a device, FIFO or socket
  pass_too_large,   // a file of 2^32 bytes or more
  pass_unexamined,  // an entry that vanished or changed while being read
  pass_unreadable,  // a directory that can't be read (warned at once too)
  pass_kind_count
};

// The example is the first directory's, in the order of the walk, and
// within it the lowest host name, so that it is the same on every run
// whatever order the host lists a directory in.
struct pass_tally {
  std::uint64_t count;
  std::string example_dir;   // DOS path of its directory, or of itself
  std::string example_name;  // host name in that directory
  bool example_itself;       // known by its own path: no name
};

extern pass_tally passed_over[pass_kind_count];  // written by pass_over

// -l: every entry passed over is also said at once, in walk order, on a
// line of its own: "jex: passed over symbolic link: C:\GAMES\link".
extern bool list_every_one;

void init_passed_over();

// Counts an entry of a directory; its example path is the directory's DOS
// path, a backslash and the entry's host name ("C:\GAMES\Long name.txt"),
// or, for an entry whose name has no bytes (which a volume may hold), "an
// entry with no name in" and the directory's.
void pass_over(pass_kind kind, const std::string& dir_path,
               const char* host_name);

// Counts something that is known by its own path.
void pass_over_path(pass_kind kind, const std::string& path);

// One line per kind met, in the order above; nothing when nothing was
// passed over. When a kind was met more than once and -l was not given, a
// last line says that -l lists every one. The DOS path of an example is shown
// in its UTF-8 spelling, the host name as it is.
void print_passed_over();

}  // namespace jex
