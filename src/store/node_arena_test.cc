/*
 * Checks node_alloc's rounding, page changes and address order, with the fixture giving each test
 * an empty page table and arena. Exact addresses can be expected because new_page then hands out
 * 1, 2, and so on.
 */
#include "store/node_arena.h"

#include <gtest/gtest.h>

#include <random>

#include "run_state/run_state.h"

namespace {

using namespace qorl;
using store::make_vaddr;
using store::node_alloc;
using store::vaddr;

class NodeArena : public testing::Test {
 protected:
  void SetUp() override {
    run_state::init_run_state();
    store::init_page_table();
    // Reset along with the page table, or arena_next could still point into a released page.
    store::init_node_arena();
  }
  void TearDown() override { store::release_pages(); }
};

TEST_F(NodeArena, FirstRequestStartsTheFirstPage) {
  EXPECT_EQ(make_vaddr(1, 0), node_alloc(20));
  EXPECT_EQ(1u, store::page_count);
  EXPECT_EQ(store::page_size - 20, store::arena_left);
}

TEST_F(NodeArena, RoundsRequestsUpToEvenSizes) {
  const struct {
    std::uint32_t request;
    std::uint32_t taken;
  } rows[] = {{1, 2}, {2, 2}, {20, 20}, {21, 22}, {47, 48}, {48, 48}};
  for (const auto& row : rows) {
    vaddr node = node_alloc(row.request);
    // The 2-byte probe shows where the block ended: a request of 21 takes 22, so the probe lands
    // at node + 22.
    EXPECT_EQ(node + row.taken, node_alloc(2)) << "request " << row.request;
  }
}

TEST_F(NodeArena, RequestThatFitsExactlyEndsThePage) {
  node_alloc(4096 - 48);
  // The 48 bytes left are not less than 48, so page 1 is filled to its last byte.
  EXPECT_EQ(make_vaddr(1, 4096 - 48), node_alloc(48));
  EXPECT_EQ(0u, store::arena_left);
  EXPECT_EQ(1u, store::page_count);
  EXPECT_EQ(make_vaddr(2, 0), node_alloc(2));
}

TEST_F(NodeArena, RequestThatDoesNotFitStartsANewPage) {
  const struct {
    const char* what;
    std::uint32_t used;  // bytes of the first page taken before the request
    std::uint32_t request;
  } rows[] = {
      {"two bytes missing", 4096 - 20, 22},
      {"odd request rounded past the end", 4096 - 20, 21},
      {"largest node, few bytes left", 4096 - 46, 48},
      {"smallest node, nothing left", 4096, 20},
  };
  for (const auto& row : rows) {
    store::init_page_table();
    store::init_node_arena();
    // Row two leaves 20 bytes, and 21 rounded to 22 no longer fits.
    node_alloc(row.used);
    EXPECT_EQ(make_vaddr(2, 0), node_alloc(row.request)) << row.what;
    EXPECT_EQ(2u, store::page_count) << row.what;
    // The rest of the first page is abandoned, not used later.
    EXPECT_EQ(make_vaddr(2, (row.request + 1) & ~1u), node_alloc(2))
        << row.what;
  }
}

TEST_F(NodeArena, NodesNeverStraddleAPageAndAddressesOnlyGrow) {
  std::mt19937 draw(7);
  std::uniform_int_distribution<std::uint32_t> level(0, 7);
  vaddr last = 0;
  for (int i = 0; i < 20000; ++i) {
    // Sizes run from 20 to 49, at most 50 once rounded, so 20000 nodes need under 250 pages,
    // within the default budget.
    std::uint32_t size = 20 + 4 * level(draw) + (i % 3 == 0 ? 1 : 0);
    vaddr node = node_alloc(size);
    std::uint32_t taken = (size + 1) & ~1u;
    ASSERT_GT(node, last) << "node " << i;
    ASSERT_EQ(0u, node % 2) << "node " << i;
    ASSERT_LE((node & 0xFFFF) + taken, store::page_size) << "node " << i;
    last = node;
  }
}

}  // namespace
