// How many pages qorl's store hands out for a listing, worked out here
// from the store's rules rather than taken from the program:
//  - pages are numbered from 1 in the order they are asked for, at most the
//    page budget (999 by default);
//  - the list's end sentinel is a node of the level cap (below), 48 bytes
//    at the default budget, the first node allocation;
//  - each indexed file draws a level (level_model.h; at most one above the
//    highest level so far), capped at 7 when the budget holds at most
//    131,072 files (8 * 4^7) at 123 a page, and one level higher for each
//    four times as many, at most 10; then takes a node of 20 + 4 * level
//    bytes,
//    even-sized, never straddling a page, then a 12-byte record, 341 to a
//    page, the first record taking a page of its own.
#pragma once

#include "platform/page_budget.h"
#include "support/level_model.h"

namespace test_support {

struct store_model {
  unsigned budget = platform::default_page_budget;  // pages that may be had
  unsigned high_page = 0;                           // pages handed out so far
  unsigned node_remaining = 0;     // bytes left in the current node page
  unsigned records_in_page = 346;  // above 340: the next record takes a page
  level_model levels;              // the level draws
  unsigned list_level = 0;         // highest level in use
  bool over_limit = false;         // a page beyond the budget was asked for
};

// The store after the name list is set up (the sentinel allocated).
store_model start_store_model(unsigned budget = platform::default_page_budget);

// One more indexed file; sets over_limit (and leaves high_page at the
// budget + 1) when it needs a page beyond the budget.
void index_one_file(store_model& m);

// high_page after n indexed files, or the budget + 1 when they don't fit.
unsigned pages_for(unsigned long indexed_files,
                   unsigned budget = platform::default_page_budget);

// The most files that fit in the budget's pages.
unsigned long most_files_that_fit(
    unsigned budget = platform::default_page_budget);

}  // namespace test_support
