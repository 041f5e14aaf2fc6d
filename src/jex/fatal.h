// jex's exit statuses, and how it ends on a fatal condition or warns.
#pragma once

namespace jex {

enum exit_status : int {
  exit_ok = 0,             // normal end, unreadable directories included
  exit_write_failed = 1,   // the listing or standard output can't be written
  exit_walk_failed = 1,    // a directory could not be read for a reason
                           //   other than permission (walk.h)
  exit_out_of_memory = 1,  // the heap refused memory
  exit_parameter = 2,      // bad command line, drive or drive table; -? with
                           //   -upp, since no listing is written
};

// Flushes standard output, clears the progress line, prints "jex: " and the
// message on the error stream and ends the program through the exit path.
[[noreturn, gnu::format(printf, 2, 3)]] void fatal(int status,
                                                   const char* format, ...);

// Prints "jex: warning: " and the message on the error stream; the run goes
// on.
[[gnu::format(printf, 1, 2)]] void warn(const char* format, ...);

}  // namespace jex
