// The page store: a 32-bit virtual address space of 4096-byte pages, in
// which the name list's nodes and the file records live.
//
// A vaddr is a page number in the high 16 bits and a byte offset in the low
// 16 bits. What the rest of the program relies on:
//  (1) vaddr 0 is never an object's address; it ends a list.
//  (2) page 0 is never handed out; it maps onto page_zero, static storage,
//      so that a static object such as the list head has an address.
//  (3) pages are handed out as 1, 2, 3, ... up to the page budget (999
//      unless QORLPAGES raises it), so a page handed out later has a higher
//      number, and addresses given out later are larger.
//  (4) a translated pointer stays valid until exit: frames never move.
//  (5) entries past page_limit are never read: translation tests the page
//      number against it first.
//  (6) past the default budget, frames are carved from regions of
//      pages_per_region frames, in page order: page p lies at
//      regions[(p - 1) / pages_per_region], frame (p - 1) % pages_per_region,
//      which is also its entry, for p from 1 to page_count.
#pragma once

#include <cstdint>

#include "platform/page_budget.h"

namespace qorl::store {

using vaddr = std::uint32_t;

inline constexpr std::uint32_t page_size = 4096;
// Room for every page number a vaddr can hold; a run uses entries 0 to
// page_limit.
inline constexpr unsigned page_table_size = platform::max_page_budget + 1;

// The budget of the next run, 999 to 65535: set before init_page_table
// (the program from QORLPAGES, tests directly), kept from run to run.
extern unsigned page_budget;
// The budget of this run, the highest page number it may hand out.
extern unsigned page_limit;

inline constexpr vaddr make_vaddr(unsigned page, unsigned offset) {
  return static_cast<vaddr>(page) << 16 | offset;
}

// The frame of each page number, or unmapped (all bits set).
extern std::uint8_t* page_table[page_table_size];
extern std::uint8_t* const unmapped;

// What page 0 maps onto: 64 KB, so that every page-0 address translates
// inside it.
extern std::uint8_t page_zero[65536];

// Regions for a raised budget (6). Translation then reads the small table
// of regions rather than the page table (512 KiB at the largest budget,
// past the processor's nearer caches when pages are read at random), and
// the regions are asked for the system's large pages.
inline constexpr unsigned pages_per_region = 512;
extern std::uint8_t* regions[page_table_size / pages_per_region + 1];
extern bool pages_in_regions;  // this run's budget is above the default

extern unsigned page_count;  // highest page number handed out ("high page")
extern unsigned pfloc_high;  // page-file high-water mark: pages are never
                             //   written out, so it stays 0

// Maps page 0 and nothing else, for a run of page_budget pages; the frames
// of an earlier run in this process (tests, the fuzz harness) go back to
// the heap.
void init_page_table();

// Hands out the next page, zeroed. Ends the run with status 255 when the
// budget's pages are used up or the heap refuses a frame.
unsigned new_page();

// Gives every frame back to the heap and unmaps every page but 0, for tests
// and the fuzz harness.
void release_pages();

[[noreturn]] void bad_address(vaddr address);

// A pointer to the byte at address. Ends the run with status 1 for a page
// that has no frame: no correct run gets here.
inline std::uint8_t* translate(vaddr address) {
  unsigned page = address >> 16;
  // Page 0 wraps to the largest number, past page_count.
  if (pages_in_regions && page - 1 < page_count) {
    unsigned k = page - 1;
    return regions[k / pages_per_region] + k % pages_per_region * page_size +
           (address & 0xFFFF);
  }
  if (page > page_limit || page_table[page] == unmapped) {
    bad_address(address);
  }
  return page_table[page] + (address & 0xFFFF);
}

}  // namespace qorl::store
