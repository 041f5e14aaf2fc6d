#include "report/progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace qorl::report {

namespace {

using clock = std::chrono::steady_clock;

bool enabled = false;        // the line is on
bool shares_stdout = false;  // standard output is the same terminal
int shown_width = 0;         // characters of the line now on the screen
clock::time_point last_draw;
std::uint64_t all_files = 0, all_bytes = 0;

bool same_terminal(int a, int b) {
  struct stat sa, sb;
  return isatty(a) && isatty(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
         sa.st_rdev == sb.st_rdev;
}

void erase() {
  if (shown_width == 0) {
    return;
  }
  std::fprintf(stderr, "\r%*s\r", shown_width, "");
  std::fflush(stderr);
  shown_width = 0;
}

}  // namespace

bool progress_wanted() {
  return isatty(STDERR_FILENO) != 0;
}

void start_progress(std::uint64_t total_files, std::uint64_t total_bytes) {
  enabled = true;
  shares_stdout = same_terminal(STDOUT_FILENO, STDERR_FILENO);
  shown_width = 0;
  last_draw = clock::now();
  all_files = total_files;
  all_bytes = total_bytes;
}

void show_progress(std::uint64_t files, std::uint64_t bytes) {
  if (!enabled) {
    return;
  }
  clock::time_point now = clock::now();
  if (now - last_draw < progress_interval) {
    return;
  }
  last_draw = now;
  constexpr double mib = 1024.0 * 1024.0;
  // What was drawn is flushed to the terminal first, so that the report's
  // lines and this one don't interleave.
  if (shares_stdout) {
    std::fflush(stdout);
  }
  int width = std::fprintf(
      stderr, "\rchecksummed %llu of %llu files, %.1f of %.1f MiB",
      static_cast<unsigned long long>(files),
      static_cast<unsigned long long>(all_files),
      static_cast<double>(bytes) / mib, static_cast<double>(all_bytes) / mib);
  // The counts only grow, so each line covers the one before it.
  shown_width = width > 1 ? width - 1 : 0;
  std::fflush(stderr);
}

void clear_progress_for_output() {
  if (shares_stdout) {
    erase();
  }
}

void clear_progress() {
  erase();
  enabled = false;
}

}  // namespace qorl::report
