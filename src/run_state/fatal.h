// The exit statuses of qorl, and the one way a detected failure ends it.
#pragma once

namespace qorl {

enum exit_status : int {
  exit_ok = 0,                 // normal end
  exit_usage = 1,              // usage shown
  exit_bad_address = 1,        // a virtual address with no frame
  exit_parameter = 2,          // parameter errors, file-finder failed, listing
                               //   unopenable or damaged
  exit_out_of_memory = 255,    // heap or pages exhausted
  exit_unreadable_file = 255,  // a file can't be read for its checksum
  exit_write_failed = 255      // the report can't be written
};

// Flushes standard output, so that what was printed comes first, prints the
// message on the error stream and ends the run through the exit path, so
// that the exit handler deletes the temporary files.
[[noreturn, gnu::format(printf, 2, 3)]] void fatal(int status,
                                                   const char* format, ...);

// The heap refused memory: the message and the counts read so far, status
// 255.
[[noreturn]] void out_of_memory();

}  // namespace qorl
