#include "support/store_model.h"

#include <cstdlib>

namespace test_support {

namespace {

constexpr unsigned page_size = 4096;
constexpr unsigned page_limit = 999;
constexpr unsigned records_per_page = 341;

void take_page(store_model& m) {
  ++m.high_page;
  if (m.high_page > page_limit) {
    m.over_limit = true;
  }
}

void alloc_node(store_model& m, unsigned size) {
  size = (size + 1) & ~1u;
  if (m.node_remaining < size) {
    take_page(m);
    m.node_remaining = page_size;
  }
  m.node_remaining -= size;
}

void refill(store_model& m) {
  m.random_bits = static_cast<unsigned>(std::rand());
  m.groups_left = 7;
}

int draw_level(store_model& m) {
  int level = 0;
  unsigned group;
  do {
    group = m.random_bits & 3;
    if (group == 0) {
      ++level;
    }
    m.random_bits >>= 2;
    if (--m.groups_left == 0) {
      refill(m);
    }
  } while (group == 0);
  return level > 7 ? 7 : level;
}

}  // namespace

store_model start_store_model() {
  std::srand(1);
  store_model m;
  alloc_node(m, 48);
  refill(m);
  return m;
}

void index_one_file(store_model& m) {
  int level = draw_level(m);
  if (level > m.list_level) {
    level = ++m.list_level;
  }
  alloc_node(m, 20 + 4 * static_cast<unsigned>(level));
  if (m.over_limit) {
    return;
  }
  if (m.records_in_page >= records_per_page) {
    take_page(m);
    m.records_in_page = 0;
  }
  ++m.records_in_page;
}

unsigned pages_for(unsigned long indexed_files) {
  store_model m = start_store_model();
  for (unsigned long i = 0; i < indexed_files && !m.over_limit; ++i) {
    index_one_file(m);
  }
  return m.high_page;
}

unsigned long most_files_that_fit() {
  store_model m = start_store_model();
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
