#include "store/file_records.h"

#include <cassert>

namespace qorl::store {

std::uint16_t record_pages[record_page_slots];
int record_slot = -1;
// A count above what a page holds (346 > 340), so that the first append
// takes a new page.
constexpr unsigned no_record_page = records_per_page + 5;

unsigned records_in_page = no_record_page;
vaddr wrap_threshold = 0xFFFFFFFF;

void init_file_records() {
  record_slot = -1;
  records_in_page = no_record_page;
  wrap_threshold = 0xFFFFFFFF;
}

void append_record(dir_ref directory, std::uint16_t time, std::uint16_t date,
                   std::uint32_t size) {
  if (records_in_page >= records_per_page) {
    // The page limit comes first: 999 pages can't fill all the slots.
    assert(record_slot + 1 < static_cast<int>(record_page_slots));
    ++record_slot;
    record_pages[record_slot] = static_cast<std::uint16_t>(new_page());
    records_in_page = 0;
  }
  auto* record = reinterpret_cast<file_record*>(translate(make_vaddr(
      record_pages[record_slot], records_in_page * sizeof(file_record))));
  *record = {directory, time, date, size};
  ++records_in_page;
}

void note_index(vaddr node_vaddr, std::uint32_t record_index) {
  if (record_index == 65536) {
    wrap_threshold = node_vaddr;
  }
}

file_record* record_of(std::uint32_t record_index) {
  return reinterpret_cast<file_record*>(translate(
      make_vaddr(record_pages[record_index / records_per_page],
                 record_index % records_per_page * sizeof(file_record))));
}

}  // namespace qorl::store
