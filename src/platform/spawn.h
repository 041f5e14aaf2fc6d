// Running another program and waiting for it.
#pragma once

#include <csignal>
#include <string>

namespace platform {

// The process id of the program run_program is waiting for, 0 when none:
// a signal handler may read it, to pass the signal on.
extern volatile std::sig_atomic_t running_child;

// Runs program, found through PATH, with argv (argv[0] first, null-ended)
// and this process's environment, and waits for it. The ending signals
// (process.h) are held back while it starts, so that running_child is set
// before a handler can look. True only when it
// started and exited normally with status 0. Standard output is flushed
// first, so what was printed comes before anything the program prints. An
// ignored SIGCHLD, inherited from the caller, is reset first: it would
// keep the program's status from being had. started, when given, tells
// whether the program could be started at all.
bool run_program(const char* program, const char* const* argv,
                 bool* started = nullptr);

// The path of a program of that name in the directory of the running
// program's own file (/proc/self/exe), whatever PATH holds; "" when that
// directory can't be known.
std::string beside_this_program(const char* program);

}  // namespace platform
