// Descriptors shared by the threads of a program that open files at once
// (jex's readers, qorl's checksum workers), when the process may run out
// of them.
//
//  (1) a thread counts as holding a descriptor from before it tries to
//      open one until it gives it back, so that another that finds none
//      free sees it and waits for it to come back, rather than give up
//      between this one's open and its count;
//  (2) an open that fails for want of descriptors (EMFILE, ENFILE) waits
//      until another thread gives one back, and is tried again. Only when
//      every descriptor held is held by a thread that waits, so that none
//      can come back (a waiter's own, such as the directory it reads,
//      never do while it waits), does it fail with that error.
#pragma once

#include <functional>

namespace platform {

// Runs try_open, which returns true when it opened what it opens and false
// with errno set when it did not, as (2) says. True: the caller holds one
// descriptor, to give back with descriptor_given_back. False: it holds
// none, and errno says why.
bool open_waiting(const std::function<bool()>& try_open);

// Counts a descriptor from open_waiting as given back, once closed.
void descriptor_given_back();

// Takes a descriptor from open_waiting out of the count, kept beyond the
// use that opened it and closed by its owner: no thread waits for it.
void descriptor_kept();

// How many more descriptors the process could open now, counted up to
// up_to at most (by taking them, and giving them back at once).
unsigned descriptors_free(unsigned up_to);

}  // namespace platform
