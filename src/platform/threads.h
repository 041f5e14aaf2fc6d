// Starting a few helper threads where threads may be scarce: under an
// address-space limit, or a limit on processes, each one may be refused.
//
//  (1) every thread gets a small stack of the size asked, beside what the
//      C library takes out of it for the thread's static TLS, not the
//      default size (RLIMIT_STACK, commonly 8 MiB): under an address-space
//      limit a few threads of the default size cost more than the whole
//      run otherwise needs;
//  (2) a thread that can't be had is no error: the caller gets fewer, and
//      with none it does the work on its own thread;
//  (3) each thread starts with the ending signals (process.h) blocked, so
//      that they reach the thread that started it, which knows how to end
//      the run;
//  (4) under an address-space limit (RLIMIT_AS) all threads allocate from
//      the one heap, rather than each reserving an arena of its own.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <vector>

namespace platform {

// The stack a thread of jex's walk or of qorl's checksum pool is given.
// The most either was seen to use is about 15 KiB (a checksum worker that
// reads through a disk image, under AddressSanitizer; 12 KiB without it,
// 9 KiB for the walk): this leaves a wide margin for deeper paths and
// images inside images, and eight threads still take only 1 MiB.
inline constexpr std::size_t small_stack_bytes = 128 * 1024;

// Starts up to wanted more threads, each running body, with stacks of
// stack_bytes, and appends them to threads. Returns how many it started,
// from 0 to wanted: it stops at the first that can't be had.
int start_threads(int wanted, std::size_t stack_bytes, void (*body)(),
                  std::vector<pthread_t>& threads);

// Waits for every thread in threads to end, and empties it.
void join_threads(std::vector<pthread_t>& threads);

// Test seam: no call starts more threads than this (default: no limit).
// Tests set it to stand for a system that refuses threads.
extern int threads_allowed;

}  // namespace platform
