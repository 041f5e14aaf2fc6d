// The node arena: space for the name list's nodes, carved out of pages.
//
// Nodes are packed end to end with no header; a node never straddles two
// pages; each new page is filled from its bottom. With the page order of
// the page table this means: a node handed out later has a larger address.
#pragma once

#include <cstdint>

#include "store/page_table.h"

namespace qorl::store {

extern vaddr arena_next;          // the next address node_alloc hands out
extern std::uint32_t arena_left;  // bytes left in arena_next's page

void init_node_arena();

// Returns the address of size bytes (rounded up to an even number) inside
// one page; starts a new page when the rest of this one is too small.
vaddr node_alloc(std::uint32_t size);

}  // namespace qorl::store
