#include "run/start_run.h"

#include "index/name_list.h"
#include "listing/reader.h"
#include "run/command_line.h"
#include "run_state/run_state.h"
#include "store/page_table.h"

namespace qorl::run {

void start_run() {
  run_state::init_run_state();
  init_command_line();
  store::init_page_table();
  index::init_name_list();
  listing::init_reader();
}

}  // namespace qorl::run
