/*
 * Holds the process-wide option and statistics counters, zeroed together between runs.
 */
#include "run_state/run_state.h"

namespace qorl::run_state {

option_counts options = {};
run_statistics stats = {};

void init_run_state() {
  options = {};
  stats = {};
}

}  // namespace qorl::run_state
