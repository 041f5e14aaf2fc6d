/*
 * Counts pages by replaying the store's allocations: the sentinel, then a node and a record for
 * each indexed file, with both kinds of page drawn from one counter. start_store_model has to come
 * first, since it sets the budget and starts the level draws. The loops stop as soon as over_limit
 * is set.
 */
#include "support/store_model.h"

namespace test_support {

namespace {

constexpr unsigned page_size = 4096;
constexpr unsigned records_per_page = 341;

void take_page(store_model& m) {
  ++m.high_page;
  if (m.high_page > m.budget) {
    m.over_limit = true;
  }
}

void alloc_node(store_model& m, unsigned size) {
  size = (size + 1) & ~1u;
  // What is left of the old page is given up.
  if (m.node_remaining < size) {
    take_page(m);
    m.node_remaining = page_size;
  }
  m.node_remaining -= size;
}

}  // namespace

store_model start_store_model(unsigned budget) {
  store_model m;
  m.budget = budget;
  // 999 pages give 999 * 123 = 122877 files, below 131072, so the cap stays 7; from 1066 pages
  // (131118) it is 8.
  unsigned cap = 7;
  for (unsigned long files = 131072; cap < 10 && files < budget * 123ul;
       files *= 4) {
    ++cap;
  }
  alloc_node(m, 20 + 4 * cap);  // the end sentinel
  m.levels = start_level_model(1, cap);
  return m;
}

void index_one_file(store_model& m) {
  unsigned level = draw_level(m.levels);
  if (level > m.list_level) {
    level = ++m.list_level;
  }
  alloc_node(m, 20 + 4 * level);
  if (m.over_limit) {
    return;
  }
  if (m.records_in_page >= records_per_page) {
    take_page(m);
    m.records_in_page = 0;
  }
  ++m.records_in_page;
}

unsigned pages_for(unsigned long indexed_files, unsigned budget) {
  store_model m = start_store_model(budget);
  for (unsigned long i = 0; i < indexed_files && !m.over_limit; ++i) {
    index_one_file(m);
  }
  return m.high_page;
}

unsigned long most_files_that_fit(unsigned budget) {
  store_model m = start_store_model(budget);
  unsigned long n = 0;
  for (;;) {
    index_one_file(m);
    if (m.over_limit) {
      return n;
    }
    ++n;
  }
}

}  // namespace test_support
