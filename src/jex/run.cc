#include "jex/run.h"

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "jex/command_line.h"
#include "jex/directory.h"
#include "jex/fatal.h"
#include "jex/output.h"
#include "jex/passed_over.h"
#include "jex/printable.h"
#include "jex/progress.h"
#include "jex/searches.h"
#include "jex/walk.h"
#include "platform/code_page.h"
#include "platform/drives.h"
#include "platform/page_budget.h"
#include "platform/process.h"
#include "platform/version.h"

namespace jex {

namespace {

// A signal that ends jex takes the named temporary file with it; an
// unnamed one goes by itself.
void on_signal(int sig) {
  remove_temporary();
  platform::end_by_signal(sig);
}

std::thread::id main_thread;  // the thread that writes the listing

// The heap refused memory. On the writing thread, through fatal and the
// exit path. On a reader of the walk, the exit handlers can't run (one of
// them waits for the readers to end), so the named temporary file is
// removed here and the process ends at once; an unnamed one goes by
// itself.
[[noreturn]] void out_of_memory() {
  if (std::this_thread::get_id() == main_thread) {
    fatal(exit_out_of_memory, "out of memory\n");
  }
  static constexpr char message[] = "jex: out of memory\n";
  ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
  (void)written;  // nothing more to do if the message can't be written
  remove_temporary();
  _exit(exit_out_of_memory);
}

// qorl indexes only so many files in its default page budget; past them its
// run ends out of pages, after the whole walk, with no report. Said here,
// where the count is known, so that qorl's own output stays as it is.
void warn_past_page_budget(std::uint64_t files) {
  if (files <= platform::default_budget_files ||
      std::getenv(platform::page_budget_setting) != nullptr) {
    return;
  }
  auto count = static_cast<unsigned long long>(files);
  std::uint64_t pages = platform::pages_to_index(files);
  if (pages <= platform::max_page_budget) {
    warn(
        "the listing holds %llu files, more than qorl indexes in its "
        "default %u pages (%lu files); set %s=%llu to index them all\n",
        count, platform::default_page_budget,
        static_cast<unsigned long>(platform::default_budget_files),
        platform::page_budget_setting, static_cast<unsigned long long>(pages));
  } else {
    warn(
        "the listing holds %llu files, more than qorl indexes even with "
        "%s=%u; search by names in parts (such as \"C: [A-M]*.*\", then "
        "\"C: [N-Z]*.*\"), which keeps the copies on other disks in each "
        "report\n",
        count, platform::page_budget_setting, platform::max_page_budget);
  }
}

}  // namespace

int run(int argc, char** argv) {
  // First of all, before the parent that started us may have ended.
  pid_t parent = getppid();
  platform::open_standard_descriptors();
  platform::catch_ending_signals(on_signal);
  // Past a file size limit a write should fail with EFBIG, which ends the
  // run with its message, rather than kill the program outright.
  signal(SIGXFSZ, SIG_IGN);
  main_thread = std::this_thread::get_id();
  std::set_new_handler(out_of_memory);

  // The code page is read before anything is converted, and before any
  // thread could start: after this its tables are only read.
  platform::read_code_page();
  if (platform::host_code_page.out_of_memory) {
    fatal(exit_out_of_memory, "out of memory\n");
  }
  if (platform::host_code_page.number == 0) {
    fatal(exit_parameter,
          "the code page of host names can't be used: %s (JEXCODEPAGE may "
          "be 437, the default, or 850)\n",
          printable(platform::host_code_page.problem).c_str());
  }
  command_line command = parse_command_line(split_arguments(argc, argv));
  // A listing is written for the run that asked for it (qorl): when that
  // run ends, even by SIGKILL, this one ends with it, as by SIGTERM, rather
  // than name a listing in its directory after it.
  if (command.listing) {
    platform::end_with_parent(SIGTERM, parent);
  }
  if (command.help) {
    std::fputs(usage_text, stdout);
    // Whoever asked for a listing gets none, so this is no success for them.
    return command.listing ? exit_parameter : exit_ok;
  }
  if (command.version) {
    std::printf("jex %s\n", QORL_VERSION);
    return command.listing ? exit_parameter : exit_ok;
  }
  platform::read_drive_table();
  look_inside_images = command.images;
  list_every_one = command.list_passed;
  search_plan plan = plan_searches(command);
  warn_overlapping_searches(plan);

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
  if (command.listing) {
    warn_past_page_budget(files_in_listing());
  }
  // A name that matched nothing is most often a mistyped one ("C:\GAMSE").
  for (const std::string& name : unmatched_plain_names(plan.patterns)) {
    warn("no file matched %s\n",
         printable(platform::to_host_text(name)).c_str());
  }
  return 0;
}

}  // namespace jex
