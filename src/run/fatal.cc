/*
 * Ends the run with a printf-style message on the error stream and the caller's status.
 */
#include "run/fatal.h"

#include <cstdarg>
#include <cstdio>

#include "platform/end_program.h"

namespace qorl {

void fatal(int status, const char* format, ...) {
  // Report text still buffered comes out ahead of the message.
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  platform::end_program(status);
}

}  // namespace qorl
