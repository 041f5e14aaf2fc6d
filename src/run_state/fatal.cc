/*
 * Ends a failed run: the message goes to stderr, then control leaves through
 * platform::end_program.
 */
#include "run_state/fatal.h"

#include <cstdarg>
#include <cstdio>

#include "platform/end_program.h"
#include "run_state/run_state.h"

namespace qorl {

void fatal(int status, const char* format, ...) {
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  platform::end_program(status);
}

void out_of_memory() {
  // The casts match %d and %lu, because variadic arguments are not converted to fit the format.
  fatal(exit_out_of_memory,
        "Sorry, out of memory!!!\r\nProcessed %d directories, %lu files.\n",
        static_cast<int>(run_state::stats.dir_count),
        static_cast<unsigned long>(run_state::stats.file_count));
}

}  // namespace qorl
