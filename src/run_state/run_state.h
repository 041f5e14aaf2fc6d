// The run's options and statistics: set and counted by the subsystems named
// beside each, printed by run control in the summary.
#pragma once

#include <cstdint>

namespace qorl::run_state {

// Counts of each option letter seen on the command line.
struct option_counts {
  unsigned d = 0;  // accepted, never read
  unsigned i = 0;  // 0: names decide; 1: and sizes; 2 or more: and contents
  unsigned n = 0;  // names only: one line per duplicated name, no paths
  unsigned q = 0;  // quiet: no report lines
  unsigned v = 0;  // 1: trace the run; 2 or more: also every record read
};

struct run_statistics {
  std::uint32_t dir_count;       // listing: directory records read
  std::uint32_t file_count;      // listing: file records read, ignored too
  std::uint32_t ignored_count;   // listing: files with an ignorable name
  std::uint32_t unique_names;    // report: names that stood alone
  std::uint32_t dup_names;       // report: groups of same files
  std::uint32_t surplus_copies;  // report: files beyond the first of a group
};

extern option_counts options;
extern run_statistics stats;

// Sets the options and statistics to zero, for a fresh run.
void init_run_state();

}  // namespace qorl::run_state
