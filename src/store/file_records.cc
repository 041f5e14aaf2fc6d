#include "store/file_records.h"

#include <cassert>

#include "index/name_node.h"

namespace qorl::store {

std::uint16_t record_pages[record_page_slots];
int record_slot = -1;
unsigned records_in_page = records_per_page + 5;  // above 340: page needed
vaddr wrap_threshold = 0xFFFFFFFF;

void init_file_records() {
  record_slot = -1;
  records_in_page = records_per_page + 5;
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

file_record* record_of(const index::name_node* node, vaddr node_vaddr) {
  std::uint32_t i = node->record_index;
  if (node_vaddr >= wrap_threshold) {
    i += 65536;
  }
  return reinterpret_cast<file_record*>(
      translate(make_vaddr(record_pages[i / records_per_page],
                           i % records_per_page * sizeof(file_record))));
}

}  // namespace qorl::store
