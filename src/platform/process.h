// What a careful program does for itself at start: standard descriptors
// that are surely open, and a handler on every signal that would end it;
// and what it may ask of the processors it runs on.
#pragma once

#include <sys/types.h>

#include <csignal>

namespace platform {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open, so
// that no file the program opens later lands there and receives what is
// meant for standard output or the error stream. Call it first of all.
void open_standard_descriptors();

// The signals whose default action ends the process and that come from
// outside it: SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGPIPE, SIGALRM, SIGTERM,
// SIGUSR1, SIGUSR2, SIGSTKFLT, SIGIO, SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR
// and the real-time signals. Left out: SIGXFSZ, which both programs ignore
// so that a write past the file size limit fails with its own message, and
// the signals of a fault in the program itself (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGTRAP, SIGSYS), after which nothing it holds can be trusted.
sigset_t ending_signal_set();

// Installs handler on every ending signal that the caller does not ignore
// (nohup, a background job): an ignored one stays ignored, and so is
// ignored by a program started later too. While the handler runs, every
// ending signal is held back. The handler must end the process.
void catch_ending_signals(void (*handler)(int));

// The number of processors this process may run on (its affinity mask, as
// taskset or a container sets it), at least 1: what a pool of threads is
// sized by.
int usable_processors();

// Ties this process's life to its parent's: when the parent ends, however
// it ends (SIGKILL included), the kernel sends sig to this process
// (PR_SET_PDEATHSIG; strictly, when the thread that started it ends, and
// the parent's only thread is the one that starts it). parent is getppid()
// as taken at the very start: when the parent is no longer that process,
// it ended before the tie was made, and sig is raised at once. A parent
// that ended even before that start is not seen.
void end_with_parent(int sig, pid_t parent);

// Ends the process by sig with its default action, as if it had never been
// caught, once the running handler returns; safe inside a signal handler.
void end_by_signal(int sig);

}  // namespace platform
