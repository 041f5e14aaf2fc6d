#include "report/duplicates.h"

#include "index/name_list.h"
#include "report/file_crc.h"
#include "report/report_line.h"
#include "run_state/run_state.h"
#include "store/file_records.h"

namespace qorl::report {

namespace {

bool same_file(const index::name_node* prev, store::vaddr prev_vaddr,
               const index::name_node* node, store::vaddr node_vaddr) {
  // The head and the end are nobody's duplicate, whatever their names.
  if (prev_vaddr == index::list_head || node_vaddr == index::list_end) {
    return false;
  }
  if (index::compare_names(prev->name, node->name) != 0) {
    return false;
  }
  if (run::options.i >= 1 &&
      store::size_of(prev, prev_vaddr) != store::size_of(node, node_vaddr)) {
    return false;
  }
  // Checksums are not remembered: each comparison reads both files again.
  if (run::options.i >= 2 &&
      file_crc(prev, prev_vaddr) != file_crc(node, node_vaddr)) {
    return false;
  }
  return true;
}

}  // namespace

void report_duplicates() {
  store::vaddr prev_vaddr = index::list_head;
  const index::name_node* prev = index::node_at(prev_vaddr);
  store::vaddr node_vaddr = prev->forward[0];
  bool group_start = true;  // prev begins a group, if it is in one

  while (node_vaddr != 0) {
    const index::name_node* node = index::node_at(node_vaddr);
    if (same_file(prev, prev_vaddr, node, node_vaddr)) {
      ++run::stats.surplus_copies;
      if (group_start) {
        ++run::stats.dup_names;
        print_entry(prev, prev_vaddr);
      }
      if (run::options.n == 0) {
        print_entry(node, node_vaddr);
      }
      group_start = false;
    } else {
      if (group_start && prev_vaddr != index::list_head) {
        ++run::stats.unique_names;
      }
      group_start = true;
    }
    prev = node;
    prev_vaddr = node_vaddr;
    node_vaddr = node->forward[0];
  }
}

}  // namespace qorl::report
