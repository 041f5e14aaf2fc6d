#include "report/progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/status_line.h"

namespace qorl::report {

namespace {

bool enabled = false;        // the line is on
bool shares_stdout = false;  // standard output is the same terminal
std::uint64_t all_files = 0, all_bytes = 0;

bool same_terminal(int a, int b) {
  struct stat sa, sb;
  return isatty(a) && isatty(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
         sa.st_rdev == sb.st_rdev;
}

}  // namespace

bool progress_wanted() {
  return isatty(STDERR_FILENO) != 0;
}

void start_progress(std::uint64_t total_files, std::uint64_t total_bytes) {
  enabled = true;
  shares_stdout = same_terminal(STDOUT_FILENO, STDERR_FILENO);
  platform::start_status_line(progress_interval);
  all_files = total_files;
  all_bytes = total_bytes;
}

void show_progress(std::uint64_t files, std::uint64_t bytes) {
  if (!enabled || !platform::status_line_due()) {
    return;
  }
  constexpr double mib = 1024.0 * 1024.0;
  // What was drawn is flushed to the terminal first, so that the report's
  // lines and this one don't interleave.
  if (shares_stdout) {
    std::fflush(stdout);
  }
  platform::draw_status_line("checksummed %llu of %llu files, %.1f of %.1f MiB",
                             static_cast<unsigned long long>(files),
                             static_cast<unsigned long long>(all_files),
                             static_cast<double>(bytes) / mib,
                             static_cast<double>(all_bytes) / mib);
}

void clear_progress_for_output() {
  if (shares_stdout) {
    platform::erase_status_line();
  }
}

void clear_progress() {
  platform::erase_status_line();
  enabled = false;
}

}  // namespace qorl::report
