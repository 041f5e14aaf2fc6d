// Directory records: the path of every directory the listing names, kept
// for the whole run.
//
// (1) A dir_record is a NUL-terminated path of at most 66 bytes, packed end
//     to end with the others in memory from dir_arena_alloc; it never moves and
//     is never freed before exit.
// (2) A dir_ref is a 32-bit reference that finds a dir_record again: 1 for
//     the first directory read, 2 for the next, ...; 0 is no directory.
//     File records store it where the DOS program stored a pointer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qorl::store {

using dir_ref = std::uint32_t;

extern dir_ref current_dir;  // the directory of the files being read; 0 none

// The directory records' arena: returns size bytes, rounded up to an even
// number, of memory that is never freed before exit (release_dir_records
// gives it back). Ends the run with status 255 when the heap refuses.
void* dir_arena_alloc(std::size_t size);

// Keeps path (NUL-terminated, at most 66 bytes) as a new dir_record and
// makes it current_dir.
void add_dir_record(const char* path, std::size_t size_with_terminator);

// The path of a directory record; dir is 1 for the first directory read
// (0, no directory, has no path).
const char* dir_path(dir_ref dir);

// A hint that dir_path(dir) will be asked for soon: the place of the
// record's address in the table, not the record.
void prefetch_dir_path(dir_ref dir);

// For other threads while the listing is read: how many directory records
// are published (dir_refs 1 to that), and the path of one of them. Only
// these two may be called from another thread, and only while the records
// are not released.
dir_ref dirs_published();
const char* published_dir_path(dir_ref dir);

// Forgets every directory record and gives its memory back to the heap;
// the next one kept is 1 again and goes into the static area. The reader
// starts with it; tests and the fuzz harness, which start many runs in one
// process, also end with it.
void release_dir_records();

}  // namespace qorl::store
