// The checksums of the -ii pass, computed ahead of the report by a small
// pool of threads while the report keeps its order.
//
// The candidates are the files the report will ask about: every file of a
// run of two or more (a neighbour of the same name and size, same_run). The
// main thread walks the list ahead of the report and queues each candidate,
// in list order, as a slot of a ring; the workers take the slots in that
// order and read the files; the report takes the checksums back in the same
// order with next_checksum. What holds:
//  (1) only the main thread touches the store, the list and the run's
//      state; a worker sees nothing but its slot's DOS path and its own
//      read buffer;
//  (2) a slot is the main thread's until it is queued, then its reader's
//      until it is done, then the main thread's again; its reader is the
//      worker that takes it, or the main thread itself, which reads the
//      first slot nobody took while the one the report asks for is not
//      done, rather than wait;
//  (3) the report asks in list order and gets each file's own checksum, so
//      what it prints is the same whatever the count of threads;
//  (4) a file that can't be read ends the run only when the report asks
//      for it, after the lines of the runs before it, with the pool
//      stopped first.
#pragma once

#include <cstdint>

namespace qorl::report {

// The workers of a run, whatever the count of processors: files not in the
// cache are read several at once, which a disk answers faster than one
// after another (on two processors, a cold tree of 100,000 small files
// took 2.4 s on 8 threads against 6.0 s on 2, and 10 s on 1), and files in
// it are read no slower. More threads read a cold tree faster still, but
// each holds a read buffer of read_buffer_size.
inline constexpr unsigned max_checksum_threads = 8;

// How many workers to start: 0 (the default) for max_checksum_threads;
// tests and benchmarks set a count.
extern unsigned checksum_threads;

// Starts the pool and queues the first candidates after the list's head.
// Ends the run as out of memory when not even one worker with a buffer of
// 2 bytes can be had.
void start_checksums();

// The CRC-32 of the next candidate, in list order. A file that can't be
// read whole stops the pool and ends the run with its message. A member of
// an archive whose checksum can't be had is warned about, and compared is
// set false (0 is returned); without compared, it ends the run as a file
// that can't be read.
std::uint32_t next_checksum(bool* compared = nullptr);

// Stops the workers and gives back their buffers; the pool may be started
// again. Does nothing when it isn't running.
void stop_checksums();

}  // namespace qorl::report
