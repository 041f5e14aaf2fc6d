/*
 * Runs the subsystems' initializers in the order they depend on.
 */
#include "run/start_run.h"

#include "index/name_list.h"
#include "listing/reader.h"
#include "store/page_table.h"

namespace qorl::run {

void start_run(run_state::option_counts options) {
  run_state::init_run_state();
  // Assigned after init_run_state, which would zero them.
  run_state::options = options;
  store::init_page_table();
  index::init_name_list();
  listing::init_reader();
}

}  // namespace qorl::run
