#include "jex/run.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "jex/command_line.h"
#include "jex/fatal.h"
#include "jex/output.h"
#include "jex/passed_over.h"
#include "jex/progress.h"
#include "jex/searches.h"
#include "jex/walk.h"
#include "platform/code_page.h"
#include "platform/drives.h"
#include "platform/version.h"

namespace jex {

int run(int argc, char** argv) {
  // Past a file size limit a write should fail with EFBIG, which ends the
  // run with its message, rather than kill the program outright.
  signal(SIGXFSZ, SIG_IGN);

  // The code page is read before anything is converted, and before any
  // thread could start: after this its tables are only read.
  platform::read_code_page();
  if (platform::host_code_page.number == 0) {
    fatal(exit_parameter,
          "the code page of host names can't be used: %s (JEXCODEPAGE may "
          "be 437, the default, or 850)\n",
          platform::host_code_page.problem.c_str());
  }
  command_line command = parse_command_line(split_arguments(argc, argv));
  if (command.help) {
    std::fputs(usage_text, stdout);
    return 0;
  }
  if (command.version) {
    std::printf("jex %s\n", QORL_VERSION);
    return 0;
  }
  platform::read_drive_table();
  search_plan plan = plan_searches(command);

  walk_threads = walk_threads_from(std::getenv("JEXTHREADS"));
  init_walk();
  init_passed_over();
  // Paths printed on a terminal would run through the progress line.
  init_progress(isatty(STDERR_FILENO) &&
                (command.listing || !isatty(STDOUT_FILENO)));
  start_output(command.listing);
  for (const search_root& root : plan.roots) {
    walk_search(root, plan.patterns);
  }
  clear_progress();
  finish_output();
  print_passed_over();
  return 0;
}

}  // namespace jex
