// The file record table: one 12-byte record per indexed file, 341 to a
// page, found from the file's record index by arithmetic.
//
// (1) Record i lives in the page of record_pages[i / 341], at offset
//     (i % 341) * 12. The last 4 bytes of a record page stay zero.
// (2) A node keeps only the low 16 bits of its record index. The node with
//     index 65536 sets wrap_threshold to its address; since nodes made later
//     have larger addresses, a node at or above wrap_threshold has an index
//     of 65536 or more. The page limit keeps indices below 131072, so the
//     index wraps at most once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/dir_records.h"
#include "store/page_table.h"

namespace qorl::store {

struct file_record {
  dir_ref directory;   // the current_dir when the file was read
  std::uint16_t time;  // last-write time, DOS form
  std::uint16_t date;  // last-write date, DOS form
  std::uint32_t size;  // bytes
};
static_assert(sizeof(file_record) == 12);
static_assert(offsetof(file_record, time) == 4);
static_assert(offsetof(file_record, date) == 6);
static_assert(offsetof(file_record, size) == 8);

inline constexpr unsigned records_per_page = page_size / sizeof(file_record);
static_assert(records_per_page == 341);

// 999 pages hold fewer than 750 record pages' worth of files.
inline constexpr unsigned record_page_slots = 750;

extern std::uint16_t record_pages[record_page_slots];  // page of each slot
extern int record_slot;           // the slot being filled; -1 before any
extern unsigned records_in_page;  // records in that slot's page
extern vaddr wrap_threshold;      // address of the node with index 65536

void init_file_records();

// Stores the next file record, taking a new page for records 0, 341, ...
void append_record(dir_ref directory, std::uint16_t time, std::uint16_t date,
                   std::uint32_t size);

// Called for every node as its record index is given out.
void note_index(vaddr node_vaddr, std::uint32_t record_index);

// The whole record index of the node at node_vaddr, from the low 16 bits
// that it keeps (invariant 2).
inline std::uint32_t record_index_of(std::uint16_t low_bits, vaddr node_vaddr) {
  return node_vaddr >= wrap_threshold ? low_bits + 65536u : low_bits;
}

// Record record_index (0-based, in listing order, ignorable files not
// counted), by arithmetic (invariant 1).
file_record* record_of(std::uint32_t record_index);

}  // namespace qorl::store
