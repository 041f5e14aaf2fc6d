#include "report/duplicates.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "drive/dos_path.h"
#include "index/name_list.h"
#include "platform/dos_lookup.h"
#include "report/by_disk.h"
#include "report/checksum_pool.h"
#include "report/progress.h"
#include "report/read_ahead.h"
#include "report/records.h"
#include "report/report_line.h"
#include "report/runs.h"
#include "run_state/run_state.h"
#include "store/dir_records.h"
#include "store/file_records.h"

namespace qorl::report {

namespace {

// The nodes of the run being reported, in list order, and for -ii their
// checksums; kept from run to run so that their memory is taken once.
std::vector<store::vaddr> run_files;
std::vector<std::uint32_t> run_crcs;
// For -ii: whether each file of the run has a checksum; one that has none
// (an archive's member whose checksum can't be had) is a class of its own.
std::vector<bool> run_compared;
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

// The runs that printed a group so far: the group number of records.
std::uint32_t groups_reported = 0;

// One group of k >= 2 same files, given by their positions in the run, in
// list order: k lines, one with -n (or as many records, records.h).
void report_group(const std::uint32_t* positions, std::size_t k,
                  const group_place& place) {
  clear_progress_for_output();
  ++run_state::stats.dup_names;
  run_state::stats.surplus_copies += static_cast<std::uint32_t>(k - 1);
  if (run_state::options.q != 0) {
    return;
  }
  std::size_t lines = run_state::options.n != 0 ? 1 : k;
  for (std::size_t i = 0; i < lines; ++i) {
    store::vaddr v = run_files[positions[i]];
    if (format == report_format::dos) {
      print_entry(index::node_at(v), v);
    } else {
      write_file_record(index::node_at(v), v, place);
    }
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
  run_compared.resize(k);
  for (std::size_t i = 0; i < k; ++i) {
    bool compared = true;
    run_crcs[i] = next_checksum(&compared);
    run_compared[i] = compared;
  }
  // Stable: within a class the positions stay in list order. The files
  // without a checksum come last, each alone.
  std::stable_sort(order.begin(), order.end(),
                   [](std::uint32_t a, std::uint32_t b) {
                     if (run_compared[a] != run_compared[b]) {
                       return static_cast<bool>(run_compared[a]);
                     }
                     return run_compared[a] && run_crcs[a] < run_crcs[b];
                   });
  classes.clear();
  for (std::uint32_t start = 0; start < k;) {
    std::uint32_t end = start + 1;
    while (end < k && run_compared[order[start]] && run_compared[order[end]] &&
           run_crcs[order[end]] == run_crcs[order[start]]) {
      ++end;
    }
    classes.push_back({order[start], start, end - start});
    start = end;
  }
  std::sort(
      classes.begin(), classes.end(),
      [](const crc_class& a, const crc_class& b) { return a.first < b.first; });
  std::uint32_t class_number = 0;
  for (const crc_class& c : classes) {
    if (by_disk) {
      count_copies(run_files, &order[c.start], c.length);
    }
    if (c.length == 1) {
      ++run_state::stats.unique_names;
    } else {
      if (class_number == 0) {
        ++groups_reported;
      }
      report_group(&order[c.start], c.length,
                   {groups_reported, ++class_number, run_crcs[order[c.start]]});
    }
  }
}

void report_run() {
  std::size_t k = run_files.size();
  order.resize(k);
  for (std::uint32_t i = 0; i < k; ++i) {
    order[i] = i;
  }
  if (k == 1) {
    if (by_disk) {
      count_copies(run_files, order.data(), 1);
    }
    ++run_state::stats.unique_names;
    return;
  }
  if (run_state::options.i >= 2) {
    report_run_by_contents();
    return;
  }
  if (by_disk) {
    count_copies(run_files, order.data(), k);
  }
  report_group(order.data(), k, {++groups_reported, 0, 0});
}

// Scouts ahead of the walk on level 0. Past the cache (a million files and
// more) each node, its record and its directory's path lie at a random
// place in memory, and a walk that asks for each as it comes waits for
// them one after another. The scouts ask for them ahead, many at once:
// level 0 is cut into segments, each from a node of level 2 or more to the
// next (found on level 2, a sixteenth as many nodes), and scouts_at_once
// scouts walk the segments ahead of the walk, taking turns, each asking for
// the next node of its segment and for what the node before it points to.
// They only read: the walk decides everything, and so the report is the
// same with them or without.
//  (1) the scouts walk at most scouts_at_once segments past the one the
//      walk is in (segments_allowed), so what they ask for is still in the
//      cache when the walk comes to it;
//  (2) next_segment is the start of the first segment no scout has taken,
//      or list_end.
constexpr unsigned segment_level = 2;
constexpr unsigned scouts_at_once = 8;
struct scout {
  store::vaddr at;     // the next node to read, 0 when done
  store::vaddr start;  // the first node of its segment
  // What the scout asked for at its last steps, which is there by now: the
  // record of the node it read before, the place of the path of the one
  // before that (0, none).
  store::vaddr record_asked;
  store::dir_ref path_asked;
};
scout scouts[scouts_at_once];
unsigned scout_turn = 0;
store::vaddr next_segment = 0;
unsigned segments_allowed = 0;

// A scout that has read its segment takes the next, when that is allowed.
void next_segment_for(scout& s) {
  s.at = s.start = 0;
  if (next_segment == index::list_end || segments_allowed == 0) {
    return;
  }
  --segments_allowed;
  s.at = s.start = next_segment;
  next_segment = index::node_at(next_segment)->forward[segment_level];
  __builtin_prefetch(index::node_at(next_segment));
}

// One step of a scout: the next node of its segment, the record of the node
// before it, the path's place of the one before that, and that path. False
// when it has no node of a segment to read (it takes the next segment,
// when that is allowed).
bool step_scout(scout& s) {
  if (s.path_asked != 0) {
    __builtin_prefetch(store::dir_path(s.path_asked));
    s.path_asked = 0;
  }
  if (s.record_asked != 0) {
    s.path_asked =
        index::record_of_node(index::node_at(s.record_asked), s.record_asked)
            ->directory;
    store::prefetch_dir_path(s.path_asked);
    s.record_asked = 0;
  }
  if (s.at == 0) {
    next_segment_for(s);
    return false;
  }
  const index::name_node* node = index::node_at(s.at);
  if (s.at == index::list_end ||
      (s.at != s.start && node->level >= segment_level)) {
    next_segment_for(s);
    return false;
  }
  __builtin_prefetch(index::record_of_node(node, s.at));
  s.record_asked = s.at;
  s.at = node->forward[0];
  __builtin_prefetch(index::node_at(s.at));
  return true;
}

void start_scouts(store::vaddr first) {
  const index::name_node* head = index::node_at(index::list_head);
  next_segment = head->forward[segment_level];
  segments_allowed = scouts_at_once - 1;
  scouts[0] = {first, first, 0, 0};
  for (unsigned k = 1; k < scouts_at_once; ++k) {
    scouts[k] = {0, 0, 0, 0};
    next_segment_for(scouts[k]);
  }
  scout_turn = 0;
}

// The walk has come to node v: scouts read two nodes, in turn, those that
// have none to read passing theirs on, and a segment more is allowed when v
// starts one.
void move_scouts(const index::name_node* v_node) {
  if (v_node->level >= segment_level) {
    ++segments_allowed;
  }
  unsigned read = 0;
  for (unsigned k = 0; k < scouts_at_once && read < 2; ++k) {
    read += step_scout(scouts[scout_turn]);
    scout_turn = (scout_turn + 1) % scouts_at_once;
  }
}

// Calls each_run with run_files holding each run in turn, in list order.
void for_each_run(void (*each_run)()) {
  store::vaddr v = index::node_at(index::list_head)->forward[0];
  start_scouts(v);
  while (v != index::list_end && v != 0) {
    run_files.clear();
    const index::name_node* node = index::node_at(v);
    store::vaddr next = node->forward[0];
    run_files.push_back(v);
    while (next != 0) {
      const index::name_node* next_node = index::node_at(next);
      move_scouts(next_node);
      if (!same_run(node, v, next_node, next)) {
        break;
      }
      node = next_node;
      v = next;
      next = node->forward[0];
      run_files.push_back(v);
    }
    each_run();
    v = next;
  }
}

// The directories whose places the records and --by-disk will ask for,
// by dir_ref: those of every run of two or more (the report's files), or
// with --by-disk every directory.
std::vector<bool> wanted_dirs;

void want_run_dirs() {
  if (run_files.size() < 2) {
    return;
  }
  for (store::vaddr v : run_files) {
    wanted_dirs[index::record_of_node(index::node_at(v), v)->directory] = true;
  }
}

// Finds where those directories lie before the pass, on several threads
// (drive::locate_dos_directories), so that the pass, on one, finds
// them kept.
void locate_wanted_dirs() {
  bool records = format != report_format::dos && run_state::options.q == 0;
  if (!records && !by_disk) {
    return;
  }
  wanted_dirs.assign(run_state::stats.dir_count + 1, by_disk);
  if (!by_disk) {
    for_each_run(want_run_dirs);
  }
  std::vector<std::string> dirs;
  for (store::dir_ref dir = 1; dir < wanted_dirs.size(); ++dir) {
    if (wanted_dirs[dir]) {
      dirs.emplace_back(store::dir_path(dir));
    }
  }
  wanted_dirs.clear();
  drive::locate_dos_directories(dirs);
}

}  // namespace

void report_duplicates() {
  checksums_started = false;
  groups_reported = 0;
  if (format != report_format::dos) {
    begin_records();
  }
  stop_reading_ahead();
  // -ii opens file after file of every directory by DOS path: names that
  // need a directory's DOS names find them kept, once read, whatever the
  // list's order (within the memory the names may take).
  if (run_state::options.i >= 2) {
    platform::keep_dos_names_of(run_state::stats.dir_count);
  }
  locate_wanted_dirs();
  for_each_run(report_run);
  stop_checksums();
  if (by_disk) {
    report_disks();
  }
}

}  // namespace qorl::report
