#include "run_state/run_state.h"

namespace qorl::run {

option_counts options = {};
run_statistics stats = {};

void init_run_state() {
  options = {};
  stats = {};
}

}  // namespace qorl::run
