// Running another program and waiting for it.
#pragma once

#include <csignal>

namespace platform {

// Runs program, found through PATH, with argv (argv[0] first, null-ended)
// and this process's environment, and waits for it. True only when it
// started and exited normally with status 0. Standard output is flushed
// first, so what was printed comes before anything the program prints.
// The process id of the program run_program is waiting for, 0 when none:
// a signal handler may read it, to pass the signal on.
extern volatile std::sig_atomic_t running_child;

bool run_program(const char* program, const char* const* argv);

}  // namespace platform
