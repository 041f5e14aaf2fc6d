// The file record table: one 12-byte record per indexed file, 341 to a
// page, found from the file's record index by arithmetic.
//
// (1) Record i lives in the page of record_pages[i / 341], at offset
//     (i % 341) * 12. The last 4 bytes of a record page stay zero.
// (2) A node keeps only the low 16 bits of its record index. The node with
//     index 65536 sets the first wrap threshold to its address, the node
//     with index 131072 the second, and so on; since nodes made later have
//     larger addresses, a node at or above k thresholds (and below the next)
//     has an index of 65536 * k or more, below 65536 * (k + 1). The default
//     budget of 999 pages keeps indices below 131072, so the index wraps at
//     most once there; the largest budget, below 8,388,608.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/page_budget.h"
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

// The record pages a budget of so many pages can need. Each indexed file
// takes a node of at least 20 bytes besides its 12-byte record, so fewer
// than 3 pages in 8 hold records: 999 pages fewer than 750 record pages.
inline constexpr unsigned record_page_slots_for(unsigned budget) {
  return budget * 3 / 4 + 1;
}
static_assert(record_page_slots_for(platform::default_page_budget) == 750);
inline constexpr unsigned record_page_slots =
    record_page_slots_for(platform::max_page_budget);

// Every file takes at least 32 bytes of pages, so the largest budget holds
// fewer than 65535 * 4096 / 32 = 8,388,480 files: 127 wraps.
inline constexpr unsigned max_wraps = 128;

extern std::uint16_t record_pages[record_page_slots];  // page of each slot
extern int record_slot;           // the slot being filled; -1 before any
extern unsigned records_in_page;  // records in that slot's page
// wrap_thresholds[k]: the address of the node with index 65536 * (k + 1),
// for the first wrap_count of them; in increasing order (invariant 2).
extern vaddr wrap_thresholds[max_wraps];
extern unsigned wrap_count;

void init_file_records();

// Stores the next file record, taking a new page for records 0, 341, ...,
// and returns its record index: 0 for the first record, 1 for the next.
std::uint32_t append_record(dir_ref directory, std::uint16_t time,
                            std::uint16_t date, std::uint32_t size);

// Called for every node as its record index is given out, in increasing
// order of index.
void note_index(vaddr node_vaddr, std::uint32_t record_index);

// wraps_below[p]: the count of thresholds in pages below page p, for the
// pages up to wraps_known_through; every page above it lies above every
// threshold. A page holds fewer than 65536 nodes, so at most one
// threshold lies in any page.
extern std::uint8_t wraps_below[page_table_size];
extern unsigned wraps_known_through;
static_assert(max_wraps <= 255);

// The whole record index of the node at node_vaddr, from the low 16 bits
// that it keeps: the thresholds at or below the node's address tell the
// bits above them (invariant 2), those of the pages below its page from
// wraps_below, and the one its own page may hold by its address. At the
// default budget there is at most one threshold.
inline std::uint32_t record_index_of(std::uint16_t low_bits, vaddr node_vaddr) {
  unsigned page = node_vaddr >> 16;
  unsigned below = page <= wraps_known_through ? wraps_below[page] : wrap_count;
  if (below < wrap_count && wrap_thresholds[below] <= node_vaddr) {
    ++below;
  }
  return low_bits + 65536u * below;
}

// Record record_index (0-based, in listing order, ignorable files not
// counted), by arithmetic (invariant 1).
file_record* record_of(std::uint32_t record_index);

}  // namespace qorl::store
