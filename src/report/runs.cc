/*
 * Decides whether two neighbours in the name list share a run, looking at the list's ends first,
 * then the names, and fetching the records' sizes only with -i.
 */
#include "report/runs.h"

#include "index/name_list.h"
#include "run_state/run_state.h"
#include "store/file_records.h"

namespace qorl::report {

bool same_run(const index::name_node* a, store::vaddr a_vaddr,
              const index::name_node* b, store::vaddr b_vaddr) {
  // As b follows a, the head can only be a and the end only b.
  if (a_vaddr == index::list_head || b_vaddr == index::list_end) {
    return false;
  }
  if (index::compare_names(a->name, b->name) != 0) {
    return false;
  }
  return run_state::options.i == 0 ||
         index::record_of_node(a, a_vaddr)->size ==
             index::record_of_node(b, b_vaddr)->size;
}

}  // namespace qorl::report
