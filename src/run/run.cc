#include "run/run.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "index/name_list.h"
#include "listing/listing_format.h"
#include "listing/reader.h"
#include "platform/end_program.h"
#include "platform/page_budget.h"
#include "platform/process.h"
#include "platform/spawn.h"
#include "report/duplicates.h"
#include "report/read_ahead.h"
#include "report/records.h"
#include "run/command_line.h"
#include "run/directory_lock.h"
#include "run/start_run.h"
#include "run_state/fatal.h"
#include "run_state/run_state.h"
#include "store/page_table.h"

namespace qorl::run {

namespace {

constexpr char page_file_name[] = "pagefile.tmp";

// unlink, not remove: a read-only listing goes too, and unlink is safe
// inside a signal handler.
void delete_temporary_files() {
  unlink(page_file_name);
  unlink(listing_format::file_name);
}

// Waits for the file-finder to end, but not for ever: one that ignores the
// signal must not keep the run from ending.
void wait_briefly_for(pid_t child) {
  for (int tries = 0; tries < 200; ++tries) {
    pid_t waited = waitpid(child, nullptr, WNOHANG);
    if (waited == child || (waited < 0 && errno != EINTR)) {
      return;
    }
    struct timespec pause = {0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
}

// On a signal that ends the run: pass it on to the file-finder and let it
// end first, so that it can't name a listing after we deleted it; delete
// the temporary files, unless another run holds the directory (we were
// still waiting for it); and end by the same signal, so that the caller
// sees how the run ended.
void on_signal(int sig) {
  pid_t child = platform::running_child;
  if (child > 0) {
    kill(child, sig);
    wait_briefly_for(child);
  }
  if (directory_locked) {
    delete_temporary_files();
  }
  platform::end_by_signal(sig);
}

void run_file_finder() {
  if (run_state::options.v >= 1) {
    std::printf("spawning: JEX -upp %s %s\n", disk_parameter,
                filespec_parameter ? filespec_parameter : "(null)");
  }
  // An absent parameter ends the list; an empty one is passed as "".
  const char* argv[] = {"jex", "-upp", disk_parameter, filespec_parameter,
                        nullptr};
  // Not on PATH: the one beside this qorl, as in a build tree or an
  // unpacked release.
  bool started = false;
  bool ended_well = platform::run_program("jex", argv, &started);
  if (!started) {
    std::string beside = platform::beside_this_program("jex");
    ended_well = !beside.empty() && platform::run_program(beside.c_str(), argv);
  }
  if (!ended_well) {
    std::printf("JEX aborted, no report.\n");
    // Not through fatal, which writes to the error stream: this message
    // goes to standard output. The exit path is the same.
    platform::end_program(exit_parameter);
  }
}

// With a format the summary is the last record; -v's lines then go where
// all text goes (report/records.h (5)).
void print_summary() {
  if (report::format != report::report_format::dos) {
    report::write_summary_record();
  } else {
    std::printf("# of duplicated filenames: %lu.",
                static_cast<unsigned long>(run_state::stats.dup_names));
    std::printf("   %lu `extra' files.\n",
                static_cast<unsigned long>(run_state::stats.surplus_copies));
    std::printf("# of unique filenames: %lu.\n",
                static_cast<unsigned long>(run_state::stats.unique_names));
  }
  if (run_state::options.v >= 1) {
    std::printf("Examined %lu files in %d directories. (%lu files ignored)\n",
                static_cast<unsigned long>(run_state::stats.file_count),
                static_cast<int>(run_state::stats.dir_count),
                static_cast<unsigned long>(run_state::stats.ignored_count));
    std::printf("High pfloc: %u  high page: %u\n", store::pfloc_high,
                store::page_count);
  }
}

// A directory is no listing: it opens on Linux, as it would not on DOS, and
// would read as an empty listing.
std::FILE* open_listing() {
  std::FILE* listing = std::fopen(listing_format::file_name, "rb");
  struct stat st;
  if (listing != nullptr &&
      (fstat(fileno(listing), &st) != 0 || S_ISDIR(st.st_mode))) {
    std::fclose(listing);
    listing = nullptr;
  }
  if (listing == nullptr) {
    fatal(exit_parameter, "Can't open temp file for duplicate info.\r\n");
  }
  return listing;
}

// The page budget from QORLPAGES, when it is set: the number of pages the
// index may take, 999 to 65535, in decimal digits alone. Anything else
// ends the run before the file-finder runs, as a parameter error does.
void read_page_budget() {
  const char* value = std::getenv(platform::page_budget_setting);
  if (value == nullptr) {
    return;
  }
  unsigned long pages = 0;
  bool digits = *value != '\0';
  for (const char* p = value; *p != '\0' && digits; ++p) {
    digits = *p >= '0' && *p <= '9';
    // Past the largest budget the value is bad whatever follows.
    if (pages <= platform::max_page_budget) {
      pages = pages * 10 + static_cast<unsigned long>(*p - '0');
    }
  }
  if (!digits || pages < platform::default_page_budget ||
      pages > platform::max_page_budget) {
    fatal(exit_parameter,
          "%s must be a number of pages from %u to %u, not `%s'\n",
          platform::page_budget_setting, platform::default_page_budget,
          platform::max_page_budget, value);
  }
  store::page_budget = static_cast<unsigned>(pages);
}

// Out of memory in the C++ heap: the same message and status as when the
// heap refuses a page or a directory chunk, through the exit path, rather
// than an exception that would end the run by SIGABRT.
void on_new_failure() {
  out_of_memory();
}

}  // namespace

// An end before the run took the lock deletes what an earlier run left,
// but never the files of a run that is still going.
void cleanup() {
  if (try_lock_directory()) {
    delete_temporary_files();
  }
}

int run_main(int argc, char** argv) {
  // First of all: no file opened later may take descriptor 0, 1 or 2.
  platform::open_standard_descriptors();
  std::atexit(cleanup);
  platform::catch_ending_signals(on_signal);
  // Past a file size limit the report's write fails and says so, rather
  // than the signal killing the run.
  signal(SIGXFSZ, SIG_IGN);
  std::set_new_handler(on_new_failure);
  std::fprintf(stderr, "%s\n", banner);
  read_page_budget();
  parse_command_line(argc, argv);
  // After the banner and with the exit handler in place, as every fatal
  // end expects, and with the options known, which fix the list's order:
  // the list's end node takes the first page here.
  start_run(run_state::options);

  // A listing left by an earlier run must not pass for this one's, should
  // the file-finder end with status 0 and write none.
  lock_directory();
  delete_temporary_files();
  run_file_finder();

  std::FILE* listing = open_listing();

  // Where the report will need the listing's directories on the host, idle
  // processors read them while the listing is read.
  report::start_reading_ahead();
  listing::read_listing(listing);
  std::fclose(listing);

  report::report_duplicates();
  print_summary();
  // A report lost on a full disk or a closed output is no success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    fatal(exit_write_failed, "Can't write report: %s\n", std::strerror(errno));
  }
  if (report::format != report::report_format::dos) {
    report::end_records();
  }
  return exit_ok;
}

}  // namespace qorl::run
