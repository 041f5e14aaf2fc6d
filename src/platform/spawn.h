// Running another program and waiting for it.
#pragma once

namespace platform {

// Runs program, found through PATH, with argv (argv[0] first, null-ended)
// and this process's environment, and waits for it. True only when it
// started and exited normally with status 0. Standard output is flushed
// first, so what was printed comes before anything the program prints.
bool run_program(const char* program, const char* const* argv);

}  // namespace platform
