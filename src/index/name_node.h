// A node of the name list, as it lies in the page store.
//
//   0   12  name, zero-padded; no terminator when all 12 bytes are used
//   12   2  low 16 bits of the file's record index
//   14   2  unused
//   16  4n  forward[0] ... forward[level]: the next node on each level
//
// A node of level k (0-7) takes 20 + 4k bytes: only forward[0..k] exist.
// Node sizes are multiples of 4 and pages start aligned, so every node is
// 4-byte aligned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/file_records.h"
#include "store/page_table.h"

namespace qorl::index {

inline constexpr unsigned max_level = 7;
inline constexpr std::size_t name_size = 12;

struct name_node {
  std::uint8_t name[name_size];
  std::uint16_t record_index;
  std::uint16_t unused;
  store::vaddr forward[max_level + 1];
};
static_assert(offsetof(name_node, record_index) == 12);
static_assert(offsetof(name_node, forward) == 16);

inline constexpr std::uint32_t node_size(unsigned level) {
  return offsetof(name_node, forward) + 4 * (level + 1);
}
static_assert(node_size(0) == 20 && node_size(max_level) == 48);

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
