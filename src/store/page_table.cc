#include "store/page_table.h"

#include <cstdio>

#include "platform/end_program.h"
#include "platform/memory.h"
#include "run_state/fatal.h"
#include "run_state/run_state.h"

namespace qorl::store {

std::uint8_t* page_table[page_table_size];
std::uint8_t* const unmapped =
    reinterpret_cast<std::uint8_t*>(~std::uintptr_t{0});
alignas(16) std::uint8_t page_zero[65536];
unsigned page_budget = platform::default_page_budget;
unsigned page_limit = platform::default_page_budget;
unsigned page_count = 0;
unsigned pfloc_high = 0;
std::uint8_t* regions[page_table_size / pages_per_region + 1];
bool pages_in_regions = false;

namespace {

constexpr std::size_t region_size = std::size_t{pages_per_region} * page_size;

// The frame of the page after page_count, or null when the heap refuses:
// one of its own, or the next of a region, which the first page of each
// region takes whole.
std::uint8_t* next_frame() {
  if (!pages_in_regions) {
    return static_cast<std::uint8_t*>(platform::heap_block(page_size));
  }
  unsigned k = page_count;  // the new page's number, less one
  if (k % pages_per_region == 0) {
    regions[k / pages_per_region] =
        static_cast<std::uint8_t*>(platform::heap_region(region_size));
  }
  std::uint8_t* region = regions[k / pages_per_region];
  return region == nullptr ? nullptr
                           : region + k % pages_per_region * page_size;
}

}  // namespace

void init_page_table() {
  release_pages();
  page_limit = page_budget;
  pages_in_regions = page_limit > platform::default_page_budget;
  for (unsigned page = 1; page <= page_limit; ++page) {
    page_table[page] = unmapped;
  }
  page_table[0] = page_zero;
  pfloc_high = 0;
}

unsigned new_page() {
  std::uint8_t* frame = nullptr;
  if (page_count <= page_limit) {
    frame = next_frame();
  }
  ++page_count;
  if (page_count > page_limit || frame == nullptr) {
    if (!pages_in_regions) {
      platform::release_block(frame);
    }
    fatal(exit_out_of_memory,
          "Sorry, out of virtual memory pages!!!\r\n"
          "Processed %d directories, %lu files.\n"
          "High pfloc: %u  high page: %u\n",
          static_cast<int>(run_state::stats.dir_count),
          static_cast<unsigned long>(run_state::stats.file_count), pfloc_high,
          page_count);
  }
  page_table[page_count] = frame;
  return page_count;
}

// Only the pages handed out have frames; the entries above them are
// unmapped, or never set (null) before the first run.
void release_pages() {
  for (unsigned page = 1; page <= page_count && page <= page_limit; ++page) {
    if (!pages_in_regions && page_table[page] != unmapped &&
        page_table[page] != nullptr) {
      platform::release_block(page_table[page]);
    }
    page_table[page] = unmapped;
  }
  if (pages_in_regions) {
    for (unsigned k = 0; k < page_count && k < page_limit;
         k += pages_per_region) {
      platform::release_region(regions[k / pages_per_region], region_size);
      regions[k / pages_per_region] = nullptr;
    }
  }
  page_count = 0;
}

void bad_address(vaddr address) {
  unsigned page = address >> 16;
  // A page number past the table has no entry; it reads as unmapped.
  std::uint8_t* entry = page <= page_limit ? page_table[page] : unmapped;
  std::fflush(stdout);
  std::fprintf(stderr, "BAD virtual address: %08lx  phadr: %08lx\n",
               static_cast<unsigned long>(address),
               static_cast<unsigned long>(static_cast<std::uint32_t>(
                   reinterpret_cast<std::uintptr_t>(entry))));
  std::printf("dir#%3d\n", static_cast<int>(run_state::stats.dir_count));
  // Not through fatal: the message is in two parts, the second on standard
  // output after it. end_program is the same exit path, so the exit
  // handler still runs.
  platform::end_program(exit_bad_address);
}

}  // namespace qorl::store
