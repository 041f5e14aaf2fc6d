#include "store/file_records.h"

#include <cassert>

namespace qorl::store {

std::uint16_t record_pages[record_page_slots];
int record_slot = -1;
// A count above what a page holds (346 > 340), so that the first append
// takes a new page.
constexpr unsigned no_record_page = records_per_page + 5;

unsigned records_in_page = no_record_page;
vaddr wrap_thresholds[max_wraps];
unsigned wrap_count = 0;
std::uint8_t wraps_below[page_table_size];
unsigned wraps_known_through = 0;

void init_file_records() {
  record_slot = -1;
  records_in_page = no_record_page;
  wrap_count = 0;
  wraps_below[0] = 0;
  wraps_known_through = 0;
}

std::uint32_t append_record(dir_ref directory, std::uint16_t time,
                            std::uint16_t date, std::uint32_t size) {
  if (records_in_page >= records_per_page) {
    // The page limit comes first: the budget's pages can't fill all the
    // slots it is given.
    assert(record_slot + 1 <
           static_cast<int>(record_page_slots_for(page_limit)));
    ++record_slot;
    record_pages[record_slot] = static_cast<std::uint16_t>(new_page());
    records_in_page = 0;
  }
  auto* record = reinterpret_cast<file_record*>(translate(make_vaddr(
      record_pages[record_slot], records_in_page * sizeof(file_record))));
  *record = {directory, time, date, size};
  return static_cast<std::uint32_t>(record_slot) * records_per_page +
         records_in_page++;
}

void note_index(vaddr node_vaddr, std::uint32_t record_index) {
  if (record_index != 0 && record_index % 65536 == 0) {
    assert(wrap_count < max_wraps);
    // The pages up to this threshold's own have all the others below them.
    unsigned page = node_vaddr >> 16;
    assert(page > wraps_known_through);
    while (wraps_known_through < page) {
      wraps_below[++wraps_known_through] =
          static_cast<std::uint8_t>(wrap_count);
    }
    wrap_thresholds[wrap_count++] = node_vaddr;
  }
}

file_record* record_of(std::uint32_t record_index) {
  return reinterpret_cast<file_record*>(translate(
      make_vaddr(record_pages[record_index / records_per_page],
                 record_index % records_per_page * sizeof(file_record))));
}

}  // namespace qorl::store
