// The start of a run: every part of qorl's state at its start value.
#pragma once

#include "run_state/run_state.h"

namespace qorl::run {

// Brings every part of qorl's state to its start for a run with the given
// options, in the one order that works: the options and statistics, the
// page table (of store::page_budget pages), the name list (its end node
// takes the first page; the -i order is fixed here) and the reader with
// its directory records. Memory of an earlier run in this process (tests,
// the fuzz harness, the benchmark) goes back to the heap. The command
// line's parameters are the command line's own (init_command_line).
void start_run(run_state::option_counts options = {});

}  // namespace qorl::run
