// One run at a time in a directory.
//
// Every run writes and deletes the same "jexdup.tmp" and "pagefile.tmp" in
// its current directory, so two runs side by side would read, or delete,
// each other's listing. A run therefore holds an exclusive lock (flock) on
// the current directory itself, taken before the file-finder starts and
// kept until the process ends, after the exit handler has deleted the
// files. Nothing is created for it, so nothing is left behind. The
// file-finder inherits the lock's descriptor, so a run killed while the
// finder still runs keeps its directory until the finder has ended too.
#pragma once

#include <csignal>

namespace qorl::run {

// True once this run holds the lock; a signal handler may read it.
extern volatile std::sig_atomic_t directory_locked;

// Takes the lock, waiting for a run that holds it to end; while it waits,
// a line on the error stream says so when that is a terminal. Only a
// signal ends the wait. A directory that can't be locked ends the run with
// status 2.
void lock_directory();

// Takes the lock only when no other run holds it; true when it is held.
// For an early end: the files of a run that is still going are not ours.
bool try_lock_directory();

}  // namespace qorl::run
