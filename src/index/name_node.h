// A node of the name list, as it lies in the page store.
//
//   0   12  name, zero-padded; no terminator when all 12 bytes are used
//   12   2  low 16 bits of the file's record index
//   14   1  the node's level, set when the node is made
//   15   1  unused
//   16  4n  forward[0] ... forward[level]: the next node on each level
//
// A node of level k (0 to the run's level cap) takes 20 + 4k bytes: only
// forward[0..k] exist. Node sizes are multiples of 4 and pages start
// aligned, so every node is 4-byte aligned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/file_records.h"
#include "store/page_table.h"

namespace qorl::index {

// The highest level of any run; a run's own cap is level_cap_for its page
// budget, 7 at the default.
inline constexpr unsigned max_level = 10;
inline constexpr unsigned default_level_cap = 7;
inline constexpr std::size_t name_size = 12;

// The level cap of a run of so many pages. 7 at the default budget, as in
// the DOS program, where the top level of the fullest list still holds a
// few nodes (a search walks about half of them); one more for every four
// times as many files as the budget can hold (about 123 a page), so that
// past 999 pages the top level stays as short, and a search costs log n
// rather than growing with n. The largest budget, 65535 pages, takes 10.
inline constexpr unsigned level_cap_for(unsigned page_budget) {
  unsigned cap = default_level_cap;
  while (cap < max_level &&
         (std::uint64_t{8} << 2 * cap) < std::uint64_t{page_budget} * 123) {
    ++cap;
  }
  return cap;
}
static_assert(level_cap_for(999) == 7 && level_cap_for(65535) == 10);

struct name_node {
  std::uint8_t name[name_size];
  std::uint16_t record_index;
  std::uint8_t level;
  std::uint8_t unused;
  store::vaddr forward[max_level + 1];
};
static_assert(offsetof(name_node, record_index) == 12);
static_assert(offsetof(name_node, level) == 14);
static_assert(offsetof(name_node, forward) == 16);

inline constexpr std::uint32_t node_size(unsigned level) {
  return offsetof(name_node, forward) + 4 * (level + 1);
}
static_assert(node_size(0) == 20 && node_size(default_level_cap) == 48);

inline name_node* node_at(store::vaddr address) {
  return reinterpret_cast<name_node*>(store::translate(address));
}

// The file record of the node at node_vaddr.
inline store::file_record* record_of_node(const name_node* node,
                                          store::vaddr node_vaddr) {
  return store::record_of(
      store::record_index_of(node->record_index, node_vaddr));
}

}  // namespace qorl::index
