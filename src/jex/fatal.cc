#include "jex/fatal.h"

#include <cstdarg>
#include <cstdio>

#include "jex/progress.h"
#include "platform/end_program.h"

namespace jex {

namespace {

// What was printed comes first, and the message starts on a clean line.
[[gnu::format(printf, 2, 0)]] void say(const char* prefix, const char* format,
                                       va_list args) {
  std::fflush(stdout);
  clear_progress();
  std::fputs(prefix, stderr);
  std::vfprintf(stderr, format, args);
}

}  // namespace

void fatal(int status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  say("jex: ", format, args);
  va_end(args);
  platform::end_program(status);
}

void warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  say("jex: warning: ", format, args);
  va_end(args);
}

}  // namespace jex
