// Heap memory as the platform gives it to a DOS program: blocks that may be
// refused. Callers check for null and end the run with their own message.
#pragma once

#include <cstddef>

namespace platform {

// Returns size bytes of zeroed memory, or null when the heap refuses.
void* heap_block(std::size_t size);
// The same, not cleared, and starting on a page boundary: for a buffer
// that is always written before it is read, where clearing would cost more
// than the use. The kernel copies file data into a buffer that starts off a
// cache line's boundary about three times slower (measured with reads from
// the page cache), and a large malloc block starts 16 bytes into a page.
void* heap_buffer(std::size_t size);
void release_block(void* block);

// size bytes of zeroed memory starting on a boundary of size (a power of
// two, a multiple of the system's page), which the system is asked to back
// with its large pages where it has them, or null when refused: for memory
// read at random places, where the processor's translations of small pages
// would miss at nearly every read. release_region gives it back.
void* heap_region(std::size_t size);
void release_region(void* region, std::size_t size);

// Test seam: requests larger than this are refused (default: none are).
// Unit tests set it to exercise the callers' out-of-memory paths.
extern std::size_t heap_refuse_above;

}  // namespace platform
