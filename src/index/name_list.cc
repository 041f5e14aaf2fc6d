#include "index/name_list.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/random.h"
#include "run_state/run_state.h"
#include "store/dir_records.h"
#include "store/file_records.h"
#include "store/node_arena.h"

namespace qorl::index {

store::vaddr list_end = 0;
unsigned level_cap = default_level_cap;
unsigned list_level = 0;
store::vaddr update[max_level + 1];
unsigned level_seed = platform::unseeded;

namespace {

// With -i, equal names are ordered by size before their directories; fixed
// at the list's start, so that every node is placed by the same order.
bool order_by_size = false;

// The level source: random bits, taken 2 at a time, 7 groups a draw (only
// 14 bits of each draw are used).
constexpr unsigned groups_per_draw = 7;
static_assert(2 * groups_per_draw <= platform::random_bits);
unsigned level_bits = 0;
unsigned groups_left = 0;

void fill_level_source() {
  level_bits = static_cast<unsigned>(platform::random_draw());
  groups_left = groups_per_draw;
}

// True when node q (at q_vaddr) stands before the new file x.
bool stands_before(const name_node* q, store::vaddr q_vaddr, const name_node* x,
                   std::uint32_t x_size, const char* x_dir) {
  if (q_vaddr == list_end) {
    return false;
  }
  int order = compare_names(q->name, x->name);
  if (order != 0) {
    return order < 0;
  }
  const store::file_record* record = record_of_node(q, q_vaddr);
  if (order_by_size && record->size != x_size) {
    return record->size < x_size;
  }
  const char* q_dir = store::dir_path(record->directory);
  return std::strcmp(q_dir, x_dir) <= 0;
}

// The upper levels, kept compact beside the list: every node of level
// upper_level or more, in list order, with a copy of its name. Past the
// processor's cache (a million files and more) each step of a search in
// the list waits on memory for a node; here the search of those levels
// is a binary search of names in a few contiguous kilobytes, and the
// list's nodes are read only for equal names. The list itself, and so
// every page and report, stays as it is.
//  (1) upper holds exactly the nodes of level upper_level or more, in
//      the order of level 0;
//  (2) searching it gives the node at which the list's search would
//      leave level upper_level: the last of them that stands before the
//      new file, or list_head.
constexpr unsigned upper_level = 5;
struct upper_node {
  std::uint8_t name[name_size];
  store::vaddr address;
  unsigned level;
};
std::vector<upper_node> upper;

// A hint that the node at address will be read soon: past the cache's size
// (a million files and more) each step of a search waits on memory, and
// the two nodes that the next step may read are known a step ahead.
void prefetch_node(store::vaddr address) {
  __builtin_prefetch(store::translate(address));
}

}  // namespace

int compare_names(const std::uint8_t* a, const std::uint8_t* b) {
  for (std::size_t i = 0; i < name_size; ++i) {
    if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
    if (a[i] == 0) {
      break;
    }
  }
  return 0;
}

void init_name_list() {
  store::init_node_arena();
  store::init_file_records();

  level_cap = level_cap_for(store::page_limit);
  list_end = store::node_alloc(node_size(level_cap));
  name_node* end = node_at(list_end);
  end->name[0] = 0xFE;
  end->name[1] = 0;
  end->forward[0] = 0;

  name_node* head = node_at(list_head);
  std::memset(head, 0, sizeof *head);
  std::fill(std::begin(head->forward), std::end(head->forward), list_end);
  list_level = 0;
  upper.clear();
  order_by_size = run_state::options.i >= 1;
  platform::start_random(level_seed);
  fill_level_source();
}

unsigned random_level() {
  unsigned level = 0;
  unsigned group;
  do {
    group = level_bits & 3;
    if (group == 0) {
      ++level;
    }
    level_bits >>= 2;
    if (--groups_left == 0) {
      fill_level_source();
    }
  } while (group == 0);
  return std::min(level, level_cap);
}

void add_file(const std::uint8_t* name, std::size_t length, std::uint32_t size,
              std::uint16_t date, std::uint16_t time,
              store::dir_ref directory) {
  unsigned level = random_level();
  if (level > list_level) {
    level = ++list_level;
  }
  store::vaddr x = store::node_alloc(node_size(level));
  name_node* node = node_at(x);
  std::size_t kept = std::min(length, name_size);
  std::memcpy(node->name, name, kept);
  std::memset(node->name + kept, 0, name_size - kept);

  insert(x, level, size, store::dir_path(directory));
  // Stored after the insertion: the search never needs the new record, nor
  // the new node's index, which is the record's.
  std::uint32_t index = store::append_record(directory, time, date, size);
  node->record_index = static_cast<std::uint16_t>(index);
  store::note_index(x, index);
}

void insert(store::vaddr x, unsigned level, std::uint32_t x_size,
            const char* x_dir) {
  const name_node* x_node = node_at(x);
  store::vaddr cur = list_head;
  name_node* cur_node = node_at(cur);
  int top = static_cast<int>(list_level);
  std::size_t place = 0;  // where x goes in upper
  if (list_level >= upper_level) {
    std::size_t below = 0;
    std::size_t above = upper.size();
    while (below < above) {
      std::size_t middle = (below + above) / 2;
      const upper_node& u = upper[middle];
      int order = compare_names(u.name, x_node->name);
      bool before = order != 0 ? order < 0
                               : stands_before(node_at(u.address), u.address,
                                               x_node, x_size, x_dir);
      if (before) {
        below = middle + 1;
      } else {
        above = middle;
      }
    }
    place = below;
    if (place > 0) {
      cur = upper[place - 1].address;
      cur_node = node_at(cur);
    }
    // Where x is linked on the upper levels it reaches: after the last
    // node before it that reaches each.
    std::size_t k = place;
    for (unsigned i = upper_level; i <= level; ++i) {
      while (k > 0 && upper[k - 1].level < i) {
        --k;
      }
      update[i] = k > 0 ? upper[k - 1].address : list_head;
    }
    top = static_cast<int>(upper_level) - 1;
  }
  for (int i = top; i >= 0; --i) {
    for (;;) {
      store::vaddr next = cur_node->forward[i];
      name_node* next_node = node_at(next);
      // The node after next on this level, and the one after cur a level
      // down: one of them is the next to be read.
      if (next != list_end) {
        prefetch_node(next_node->forward[i]);
      }
      if (i > 0) {
        prefetch_node(cur_node->forward[i - 1]);
      }
      if (!stands_before(next_node, next, x_node, x_size, x_dir)) {
        break;
      }
      cur = next;
      cur_node = next_node;
    }
    update[i] = cur;
  }
  name_node* new_node = node_at(x);
  for (int i = static_cast<int>(level); i >= 0; --i) {
    name_node* before = node_at(update[i]);
    new_node->forward[i] = before->forward[i];
    before->forward[i] = x;
  }
  if (level >= upper_level) {
    upper_node u;
    std::memcpy(u.name, x_node->name, name_size);
    u.address = x;
    u.level = level;
    upper.insert(upper.begin() + static_cast<std::ptrdiff_t>(place), u);
  }
}

}  // namespace qorl::index
