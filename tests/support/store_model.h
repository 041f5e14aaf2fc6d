// How many pages qorl's store hands out for a listing, worked out here
// from the store's rules rather than taken from the program:
//  - pages are numbered from 1 in the order they are asked for, at most 999;
//  - the list's end sentinel is a 48-byte node, the first node allocation;
//  - each indexed file draws a level (2-bit groups of rand() draws, 7 groups
//    a draw, a zero group adding a level, at most 7, at most one above the
//    highest level so far), then takes a node of 20 + 4 * level bytes,
//    even-sized, never straddling a page, then a 12-byte record, 341 to a
//    page, the first record taking a page of its own.
// rand() is the C library's, never seeded, as in qorl; the model draws from
// it too, after srand(1), which is the same sequence.
#pragma once

namespace test_support {

struct store_model {
  unsigned high_page = 0;          // pages handed out so far
  unsigned node_remaining = 0;     // bytes left in the current node page
  unsigned records_in_page = 346;  // above 340: the next record takes a page
  unsigned random_bits = 0;        // bits of the current draw not yet used
  int groups_left = 0;             // 2-bit groups left in random_bits
  int list_level = 0;              // highest level in use
  bool over_limit = false;         // a page beyond 999 was asked for
};

// The store after the name list is set up (the sentinel allocated).
store_model start_store_model();

// One more indexed file; sets over_limit (and leaves high_page at 1000)
// when it needs a page beyond the limit.
void index_one_file(store_model& m);

// high_page after n indexed files, or 1000 when they don't fit.
unsigned pages_for(unsigned long indexed_files);

// The most files that fit in 999 pages.
unsigned long most_files_that_fit();

}  // namespace test_support
