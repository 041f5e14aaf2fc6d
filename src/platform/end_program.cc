/*
 * Ends the process through std::exit, which also destroys static objects and flushes stdio
 * streams.
 */
#include "platform/end_program.h"

#include <cstdlib>

namespace platform {

void end_program(int status) {
  std::exit(status);
}

}  // namespace platform
