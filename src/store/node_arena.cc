/*
 * Bump allocator over pages taken from new_page.
 */
#include "store/node_arena.h"

namespace qorl::store {

vaddr arena_next = 0;
std::uint32_t arena_left = 0;

void init_node_arena() {
  arena_next = 0;
  // With zero bytes left, the first nonzero request takes a page instead of returning address 0.
  arena_left = 0;
}

vaddr node_alloc(std::uint32_t size) {
  size = (size + 1) & ~std::uint32_t{1};
  if (arena_left < size) {
    arena_left = page_size;
    arena_next = make_vaddr(new_page(), 0);
  }
  vaddr node = arena_next;
  arena_next += size;
  arena_left -= size;
  return node;
}

}  // namespace qorl::store
