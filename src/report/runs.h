// Runs: the maximal sequences of neighbours on level 0 of the name list
// with equal names and, with -i, equal sizes. The list's order puts all
// files of one name (and size) side by side, so a run holds every
// candidate for one group.
#pragma once

#include "index/name_node.h"

namespace qorl::report {

// True when b, the node after a, is in a's run. The list's head and end
// are in no run, whatever their names.
bool same_run(const index::name_node* a, store::vaddr a_vaddr,
              const index::name_node* b, store::vaddr b_vaddr);

}  // namespace qorl::report
