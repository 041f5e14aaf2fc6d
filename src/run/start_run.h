// The start of a run: every part of qorl's state at its start value.
#pragma once

namespace qorl::run {

// Brings every part of qorl's state to its start, in the one order that
// works: the options and statistics, the command line's parameters, the
// page table, the name list (its end node takes the first page) and the
// reader with its directory records. Memory of an earlier run in this
// process (tests, the fuzz harness, the benchmark) goes back to the heap.
void start_run();

}  // namespace qorl::run
