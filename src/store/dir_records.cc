#include "store/dir_records.h"

#include <atomic>
#include <cstring>

#include "platform/memory.h"
#include "run_state/fatal.h"

namespace qorl::store {

dir_ref current_dir = 0;

namespace {

constexpr std::size_t chunk_size = 1024;

// The first records need no heap: they go into this static area, once the
// banner's storage on DOS, and as large as that storage was (84 bytes). It
// holds at least one path of the greatest length, 66 bytes and its
// terminator.
alignas(8) char first_area[84];

// Chunks are chained through a header in front of their 1024 bytes, so that
// release_dir_records can find them all.
struct chunk_header {
  chunk_header* previous;
};

char* arena_next = first_area;  // the next byte dir_arena_alloc hands out
std::size_t arena_left = sizeof first_area;
chunk_header* last_chunk = nullptr;

// dir_table[r - 1] is the path of dir_ref r. Only the reading thread
// writes the table; other threads may read the records published so far
// (dirs_published): a table outgrown stays in place, so that a reader
// that holds it reads what it held, until release_dir_records.
std::atomic<const char**> dir_table{nullptr};
std::atomic<std::uint32_t> dir_table_used{0};
std::uint32_t dir_table_size = 0;
constexpr int max_tables = 32;  // 256 << 31 records would be past a dir_ref
const char** outgrown[max_tables];
int outgrown_count = 0;

void grow_dir_table() {
  std::uint32_t size = dir_table_size == 0 ? 256 : dir_table_size * 2;
  auto* table = static_cast<const char**>(
      platform::heap_block(size * sizeof(const char*)));
  if (table == nullptr || outgrown_count == max_tables) {
    out_of_memory();
  }
  const char** old = dir_table.load(std::memory_order_relaxed);
  std::uint32_t used = dir_table_used.load(std::memory_order_relaxed);
  if (used > 0) {
    std::memcpy(table, old, used * sizeof(const char*));
  }
  if (old != nullptr) {
    outgrown[outgrown_count++] = old;
  }
  // Published before any record that goes into it.
  dir_table.store(table, std::memory_order_release);
  dir_table_size = size;
}

}  // namespace

void* dir_arena_alloc(std::size_t size) {
  size = (size + 1) & ~std::size_t{1};
  if (arena_left < size) {
    auto* chunk = static_cast<chunk_header*>(
        platform::heap_block(sizeof(chunk_header) + chunk_size));
    if (chunk == nullptr) {
      out_of_memory();
    }
    chunk->previous = last_chunk;
    last_chunk = chunk;
    arena_next = reinterpret_cast<char*>(chunk + 1);
    arena_left = chunk_size;
  }
  void* block = arena_next;
  arena_next += size;
  arena_left -= size;
  return block;
}

void add_dir_record(const char* path, std::size_t size_with_terminator) {
  auto* record = static_cast<char*>(dir_arena_alloc(size_with_terminator));
  std::memcpy(record, path, size_with_terminator);
  std::uint32_t used = dir_table_used.load(std::memory_order_relaxed);
  if (used == dir_table_size) {
    grow_dir_table();
  }
  dir_table.load(std::memory_order_relaxed)[used] = record;
  // The record and its place in the table are written before the count
  // that publishes them.
  dir_table_used.store(used + 1, std::memory_order_release);
  current_dir = used + 1;
}

const char* dir_path(dir_ref dir) {
  return dir_table.load(std::memory_order_relaxed)[dir - 1];
}

void prefetch_dir_path(dir_ref dir) {
  __builtin_prefetch(dir_table.load(std::memory_order_relaxed) + (dir - 1));
}

dir_ref dirs_published() {
  return dir_table_used.load(std::memory_order_acquire);
}

const char* published_dir_path(dir_ref dir) {
  // Loaded after the count: a table at least as new as the one that held
  // the record when the count was published.
  return dir_table.load(std::memory_order_acquire)[dir - 1];
}

void release_dir_records() {
  while (last_chunk != nullptr) {
    chunk_header* previous = last_chunk->previous;
    platform::release_block(last_chunk);
    last_chunk = previous;
  }
  platform::release_block(dir_table.load(std::memory_order_relaxed));
  while (outgrown_count > 0) {
    platform::release_block(outgrown[--outgrown_count]);
  }
  dir_table.store(nullptr, std::memory_order_relaxed);
  dir_table_used.store(0, std::memory_order_relaxed);
  dir_table_size = 0;
  arena_next = first_area;
  arena_left = sizeof first_area;
  current_dir = 0;
}

}  // namespace qorl::store
