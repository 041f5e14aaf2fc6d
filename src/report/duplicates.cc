#include "report/duplicates.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "index/name_list.h"
#include "report/checksum_pool.h"
#include "report/progress.h"
#include "report/report_line.h"
#include "report/runs.h"
#include "run_state/run_state.h"
#include "store/file_records.h"

namespace qorl::report {

namespace {

// The nodes of the run being reported, in list order, and for -ii their
// checksums; kept from run to run so that their memory is taken once.
std::vector<store::vaddr> run_files;
std::vector<std::uint32_t> run_crcs;
// Positions in the run, in the order their lines are printed.
std::vector<std::uint32_t> order;

// A class of equal checksums: its files are order[start] onwards, the
// first of them at run position first.
struct crc_class {
  std::uint32_t first, start, length;
};
std::vector<crc_class> classes;

// For -ii: the checksum pool is started at the first run that is read.
bool checksums_started = false;

// One group of k >= 2 same files, given by their positions in the run, in
// list order: k lines, one with -n.
void report_group(const std::uint32_t* positions, std::size_t k) {
  clear_progress_for_output();
  ++run_state::stats.dup_names;
  run_state::stats.surplus_copies += static_cast<std::uint32_t>(k - 1);
  std::size_t lines = run_state::options.n != 0 ? 1 : k;
  for (std::size_t i = 0; i < lines; ++i) {
    store::vaddr v = run_files[positions[i]];
    print_entry(index::node_at(v), v);
  }
}

// With -ii: every file of the run is read once, in list order, and the run
// splits into classes of equal checksum. A class of two or more is a
// group; a class of one is a unique name. The classes are reported in the
// order of their first file, each class's files in list order.
void report_run_by_contents() {
  std::size_t k = run_files.size();
  if (!checksums_started) {
    start_checksums();
    checksums_started = true;
  }
  run_crcs.resize(k);
  for (std::size_t i = 0; i < k; ++i) {
    run_crcs[i] = next_checksum();
  }
  // Stable: within a class the positions stay in list order.
  std::stable_sort(order.begin(), order.end(),
                   [](std::uint32_t a, std::uint32_t b) {
                     return run_crcs[a] < run_crcs[b];
                   });
  classes.clear();
  for (std::uint32_t start = 0; start < k;) {
    std::uint32_t end = start + 1;
    while (end < k && run_crcs[order[end]] == run_crcs[order[start]]) {
      ++end;
    }
    classes.push_back({order[start], start, end - start});
    start = end;
  }
  std::sort(
      classes.begin(), classes.end(),
      [](const crc_class& a, const crc_class& b) { return a.first < b.first; });
  for (const crc_class& c : classes) {
    if (c.length == 1) {
      ++run_state::stats.unique_names;
    } else {
      report_group(&order[c.start], c.length);
    }
  }
}

void report_run() {
  std::size_t k = run_files.size();
  if (k == 1) {
    ++run_state::stats.unique_names;
    return;
  }
  order.resize(k);
  for (std::uint32_t i = 0; i < k; ++i) {
    order[i] = i;
  }
  if (run_state::options.i >= 2) {
    report_run_by_contents();
  } else {
    report_group(order.data(), k);
  }
}

}  // namespace

void report_duplicates() {
  checksums_started = false;
  store::vaddr v = index::node_at(index::list_head)->forward[0];
  while (v != index::list_end && v != 0) {
    run_files.clear();
    const index::name_node* node = index::node_at(v);
    store::vaddr next = node->forward[0];
    run_files.push_back(v);
    while (next != 0) {
      const index::name_node* next_node = index::node_at(next);
      if (!same_run(node, v, next_node, next)) {
        break;
      }
      node = next_node;
      v = next;
      next = node->forward[0];
      run_files.push_back(v);
    }
    report_run();
    v = next;
  }
  stop_checksums();
}

}  // namespace qorl::report
