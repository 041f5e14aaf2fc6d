// How a program ends on a fatal condition: through the normal exit path, so
// that its exit handlers run. The programs link end_program.cc; the fuzz
// harness links its own definition, which unwinds to the harness instead.
#pragma once

namespace platform {

[[noreturn]] void end_program(int status);

}  // namespace platform
