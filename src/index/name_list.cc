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
bool link_each_file = false;
std::size_t batch_files = default_batch_files;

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

// The order of two files of the same name: negative when the first goes
// before the second, 0 when their keys are equal (listing order decides).
int compare_equal_names(const store::file_record* a, std::uint32_t b_size,
                        const char* b_dir) {
  if (order_by_size && a->size != b_size) {
    return a->size < b_size ? -1 : 1;
  }
  return std::strcmp(store::dir_path(a->directory), b_dir);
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
  return compare_equal_names(record_of_node(q, q_vaddr), x_size, x_dir) <= 0;
}

// A name as two numbers that compare as compare_names compares names: its
// bytes up to the first zero, the first the most significant, in high (0
// to 7) and in the top half of low (8 to 11); the bottom half of low is
// left for the caller.
struct name_key {
  std::uint64_t high;
  std::uint64_t low;
};

name_key key_of_name(const std::uint8_t* name, std::uint32_t bottom) {
  std::uint8_t bytes[name_size] = {};
  for (std::size_t i = 0; i < name_size && name[i] != 0; ++i) {
    bytes[i] = name[i];
  }
  name_key key{0, 0};
  for (std::size_t i = 0; i < 8; ++i) {
    key.high = key.high << 8 | bytes[i];
  }
  for (std::size_t i = 8; i < name_size; ++i) {
    key.low = key.low << 8 | bytes[i];
  }
  key.low = key.low << 32 | bottom;
  return key;
}

bool same_name(const name_key& a, const name_key& b) {
  return a.high == b.high && a.low >> 32 == b.low >> 32;
}

// A hint that the node at address will be read soon: past the cache's size
// (a million files and more) each step along a list waits on memory.
void prefetch_node(store::vaddr address) {
  __builtin_prefetch(store::translate(address));
}

// Linking a list of millions file by file waits on memory at nearly every
// step of every search: the nodes lie in listing order, the search goes in
// name order. So files are linked in two stages, both in the order of
// memory or with the next read known well ahead:
//  - a batch of batch_files files, made one after another (their nodes and
//    records close together), is sorted in the list's order and chained
//    in that order through forward[0], the chain ending in 0;
//  - link_pending merges the chains, and the list linked so far, in the
//    list's order, and links each node on its levels as it comes.
// Equal keys go in listing order: within a batch by slot, and between
// chains by the order of the chains, which is the listing's.

// The batch: slot s holds the file of record index pending_first + s, its
// key the name and s.
std::vector<name_key> pending_keys;
std::vector<store::vaddr> pending_nodes;
std::uint32_t pending_first = 0;

// The first node of each chain, in the order the batches were made.
std::vector<store::vaddr> chains;

std::uint32_t slot_of(const name_key& key) {
  return static_cast<std::uint32_t>(key.low);
}

const store::file_record* pending_record(std::uint32_t slot) {
  return store::record_of(pending_first + slot);
}

// Sorts the batch into the list's order and chains it.
void chain_pending() {
  if (pending_keys.empty()) {
    return;
  }
  std::sort(pending_keys.begin(), pending_keys.end(),
            [](const name_key& a, const name_key& b) {
              return a.high != b.high ? a.high < b.high : a.low < b.low;
            });
  // Within a name, the rest of the order; the slot when the keys are equal.
  auto before = [](const name_key& a, const name_key& b) {
    const store::file_record* rb = pending_record(slot_of(b));
    int order = compare_equal_names(pending_record(slot_of(a)), rb->size,
                                    store::dir_path(rb->directory));
    return order != 0 ? order < 0 : slot_of(a) < slot_of(b);
  };
  for (auto run = pending_keys.begin(); run != pending_keys.end();) {
    auto end = run + 1;
    while (end != pending_keys.end() && same_name(*run, *end)) {
      ++end;
    }
    if (end - run > 1) {
      std::sort(run, end, before);
    }
    run = end;
  }
  store::vaddr next = 0;
  for (auto key = pending_keys.rbegin(); key != pending_keys.rend(); ++key) {
    store::vaddr node = pending_nodes[slot_of(*key)];
    node_at(node)->forward[0] = next;
    next = node;
  }
  chains.push_back(next);
  pending_keys.clear();
  pending_nodes.clear();
}

// The merge compares files of one name by their directories' ranks in the
// order of paths, rather than by the paths: dir_rank[d] for dir_ref d,
// equal for equal paths, from the directories read so far.
std::vector<std::uint32_t> dir_rank;

void rank_directories() {
  const store::dir_ref dirs = store::dirs_published();
  std::vector<store::dir_ref> by_path(dirs);
  for (store::dir_ref d = 1; d <= dirs; ++d) {
    by_path[d - 1] = d;
  }
  std::sort(by_path.begin(), by_path.end(),
            [](store::dir_ref a, store::dir_ref b) {
              return std::strcmp(store::dir_path(a), store::dir_path(b)) < 0;
            });
  dir_rank.assign(dirs + 1, 0);
  std::uint32_t rank = 0;
  for (std::size_t k = 0; k < by_path.size(); ++k) {
    if (k > 0 && std::strcmp(store::dir_path(by_path[k - 1]),
                             store::dir_path(by_path[k])) != 0) {
      ++rank;
    }
    dir_rank[by_path[k]] = rank;
  }
}

// The merge: a heap of the chains' first nodes, the one that goes first on
// top, each with the whole of its key in three numbers: the name; the
// size with -i (0 without); the directory's rank, then the chain's number.
// Each chain reads ahead: when a node comes to the heap, its record is
// there already; the next node's record is asked for, and the node after
// that. A chain's turn comes about once in as many pops as there are
// chains, time enough for each.
struct chain_head {
  name_key key;
  std::uint64_t rest;  // rank of the directory, chain
  store::vaddr node;
};
std::vector<chain_head> heads;

std::uint32_t chain_of(const chain_head& h) {
  return static_cast<std::uint32_t>(h.rest);
}

bool goes_first(const chain_head& a, const chain_head& b) {
  if (a.key.high != b.key.high) {
    return a.key.high < b.key.high;
  }
  if (a.key.low != b.key.low) {
    return a.key.low < b.key.low;
  }
  return a.rest < b.rest;
}

// The node after v in its chain, or 0 at the chain's end.
store::vaddr chained_after(const name_node* v) {
  store::vaddr next = v->forward[0];
  return next == list_end ? 0 : next;
}

chain_head head_of(store::vaddr node, std::uint32_t chain) {
  const name_node* n = node_at(node);
  const store::file_record* record = record_of_node(n, node);
  chain_head head;
  head.key = key_of_name(n->name, order_by_size ? record->size : 0);
  head.rest = std::uint64_t{dir_rank[record->directory]} << 32 | chain;
  head.node = node;
  store::vaddr next = chained_after(n);
  if (next != 0) {
    const name_node* next_node = node_at(next);
    __builtin_prefetch(record_of_node(next_node, next));
    if (chained_after(next_node) != 0) {
      prefetch_node(next_node->forward[0]);
    }
  }
  return head;
}

// Moves heads[at] down to its place; the heap holds below it.
void sift_down(std::size_t at) {
  const std::size_t count = heads.size();
  chain_head moving = heads[at];
  for (;;) {
    std::size_t child = 2 * at + 1;
    if (child >= count) {
      break;
    }
    if (child + 1 < count && goes_first(heads[child + 1], heads[child])) {
      ++child;
    }
    if (!goes_first(heads[child], moving)) {
      break;
    }
    heads[at] = heads[child];
    at = child;
  }
  heads[at] = moving;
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
  end->level = static_cast<std::uint8_t>(level_cap);
  end->forward[0] = 0;

  name_node* head = node_at(list_head);
  std::memset(head, 0, sizeof *head);
  std::fill(std::begin(head->forward), std::end(head->forward), list_end);
  list_level = 0;
  pending_keys.clear();
  pending_nodes.clear();
  // Taken once, whole: a batch that grew as it filled would hold its old
  // room and its new at once.
  pending_keys.reserve(batch_files);
  pending_nodes.reserve(batch_files);
  chains.clear();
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
  node->level = static_cast<std::uint8_t>(level);

  if (link_each_file) {
    insert(x, level, size, store::dir_path(directory));
  }
  // Stored after the insertion: the search never needs the new record, nor
  // the new node's index, which is the record's.
  std::uint32_t index = store::append_record(directory, time, date, size);
  node->record_index = static_cast<std::uint16_t>(index);
  store::note_index(x, index);
  if (link_each_file) {
    return;
  }

  if (pending_nodes.empty()) {
    pending_first = index;
  }
  auto slot = static_cast<std::uint32_t>(pending_nodes.size());
  pending_keys.push_back(key_of_name(node->name, slot));
  pending_nodes.push_back(x);
  if (pending_nodes.size() >= batch_files) {
    chain_pending();
  }
}

void insert(store::vaddr x, unsigned level, std::uint32_t x_size,
            const char* x_dir) {
  const name_node* x_node = node_at(x);
  store::vaddr cur = list_head;
  name_node* cur_node = node_at(cur);
  for (int i = static_cast<int>(list_level); i >= 0; --i) {
    for (;;) {
      store::vaddr next = cur_node->forward[i];
      name_node* next_node = node_at(next);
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
}

void link_pending() {
  chain_pending();
  if (chains.empty()) {
    return;
  }
  // The list linked so far goes first among equal keys: a chain of its
  // own, chain 0, on level 0, ended by list_end rather than 0.
  rank_directories();
  heads.clear();
  name_node* head = node_at(list_head);
  if (head->forward[0] != list_end) {
    heads.push_back(head_of(head->forward[0], 0));
  }
  for (std::size_t c = 0; c < chains.size(); ++c) {
    heads.push_back(head_of(chains[c], static_cast<std::uint32_t>(c + 1)));
  }
  chains.clear();
  for (std::size_t k = heads.size() / 2; k-- > 0;) {
    sift_down(k);
  }
  // last[i]: the node that level i has reached, whose forward[i] the next
  // node of level i or more fills in.
  name_node* last[max_level + 1];
  std::fill(std::begin(last), std::end(last), head);
  while (!heads.empty()) {
    chain_head first = heads[0];
    name_node* node = node_at(first.node);
    store::vaddr next = chained_after(node);
    if (next == 0) {
      heads[0] = heads.back();
      heads.pop_back();
    } else {
      heads[0] = head_of(next, chain_of(first));
    }
    if (!heads.empty()) {
      sift_down(0);
    }
    for (unsigned i = 0; i <= node->level; ++i) {
      last[i]->forward[i] = first.node;
      last[i] = node;
    }
  }
  for (unsigned i = 0; i <= level_cap; ++i) {
    last[i]->forward[i] = list_end;
  }
}

}  // namespace qorl::index
