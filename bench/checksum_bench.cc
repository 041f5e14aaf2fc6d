// qorl -ii against the cost of reading: what the checksum work adds to a
// run by name and size.
//
// Three DOS trees, the same on every run, built in a private scratch
// directory and removed at the end:
//  - small: 100,000 files of up to 8 KiB in 1,000 directories up to four
//    levels deep, names drawn from a pool so that most files share their
//    name and size with another, and about half of those are copies;
//  - large: 400 files of 1 to 8 MiB, four of each name and size, two of
//    them copies and two differing in their last byte;
//  - million: 1,000,000 files of up to 1 KiB in 10,000 directories, drawn
//    as the small tree's are from a pool so large that about a third of
//    the files share their name and size with another; past the default
//    budget of pages, so its runs are given QORLPAGES.
// Names are spelled in upper case, as a FAT volume copied to Linux shows
// them.
//
// The process keeps itself, and the programs it runs, to two processors,
// and reads each tree once before timing, so the cache is warm. Then, round
// after round, side by side so that a change in the machine's load falls
// on all alike:
//   by_size  qorl -i, end to end (jex, index, report);
//   reading  every candidate file (one whose name and size occur more than
//            once) read once, 32 KiB at a time, no checksum, one thread;
//   contents qorl -ii, end to end.
// The goal: contents at most 1.2 times by_size + reading, on the small
// and the million tree alike, and a peak resident size of qorl -ii within
// 2 MiB of qorl -i's.
//
// Then the pool's two figures, weighed in process on the same listings
// (the -ii pass alone, report lines off): the count of threads, and the
// size of each thread's read buffer; and the count of threads from 1 to
// 32, warm and cold (the page cache dropped before each pass where the
// benchmark runs as root), on two processors and on all.
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench_support.h"
#include "index/name_list.h"
#include "listing/reader.h"
#include "platform/drives.h"
#include "report/checksum_pool.h"
#include "report/duplicates.h"
#include "report/file_crc.h"
#include "run/start_run.h"
#include "run_state/run_state.h"
#include "store/dir_records.h"
#include "store/page_table.h"

extern char** environ;

namespace {

using namespace qorl;
using clock_type = std::chrono::steady_clock;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::perror(what.c_str());
    std::exit(1);
  }
}

// A small fixed-seed generator, so the trees are the same on every machine.
std::uint64_t seed = 0x9E3779B97F4A7C15;
std::uint64_t draw64() {
  seed ^= seed << 13;
  seed ^= seed >> 7;
  seed ^= seed << 17;
  return seed;
}
std::uint32_t draw(std::uint32_t below) {
  return static_cast<std::uint32_t>(draw64() % below);
}

std::string dos_like_name(bool with_extension) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
  static const char* extensions[] = {"EXE", "COM", "TXT", "DOC", "DAT",
                                     "BAT", "SYS", "C",   "H",   "ZIP"};
  std::string name;
  int length = 1 + static_cast<int>(draw(8));
  for (int i = 0; i < length; ++i) {
    name += letters[draw(sizeof letters - 1)];
  }
  if (with_extension) {
    name += '.';
    name += extensions[draw(10)];
  }
  return name;
}

// Bytes drawn from a seed of their own, so that a copy is the same bytes.
std::string contents_of(std::uint64_t contents_seed, std::size_t size) {
  std::string bytes(size, '\0');
  std::uint64_t s = contents_seed | 1;
  for (std::size_t i = 0; i < size; i += 8) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    std::memcpy(&bytes[i], &s, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

void write_file(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  check(fd >= 0, path);
  check(write(fd, bytes.data(), bytes.size()) ==
            static_cast<ssize_t>(bytes.size()),
        path);
  close(fd);
}

struct tree {
  const char* name;
  std::string root;                          // the tree, drive C:
  std::string pages = "";                    // QORLPAGES, where it is set
  std::string listing = {};                  // jex's listing of it
  std::string listing_file = {};             // where a copy of it is
  std::vector<std::string> candidates = {};  // host paths
  std::uint64_t candidate_bytes = 0;
};

// Directories below root: each new one below a random earlier one that is
// less than four levels deep.
std::vector<std::string> make_dirs(const std::string& root, int count) {
  std::vector<std::string> dirs = {root};
  std::vector<int> depth = {0};
  std::set<std::string> taken;
  while (static_cast<int>(dirs.size()) < count) {
    std::size_t parent = draw(static_cast<std::uint32_t>(dirs.size()));
    if (depth[parent] >= 4) {
      continue;
    }
    std::string path = dirs[parent] + "/" + dos_like_name(false);
    if (!taken.insert(path).second) {
      continue;
    }
    check(mkdir(path.c_str(), 0755) == 0, path);
    dirs.push_back(path);
    depth.push_back(depth[parent] + 1);
  }
  return dirs;
}

// Every file made, by name and size, to find the candidates.
std::map<std::pair<std::string, std::size_t>, std::vector<std::string>> made;

void add_made(const std::string& name, std::size_t size,
              const std::string& path) {
  made[{name, size}].push_back(path);
}

// files drawn from a pool of names, each with two sizes below size_limit
// and, for each size, a seed that its copies share: with files / 2 names
// in the pool most files have a name and size of another, with files
// * 1.23 about a third do.
void build_pooled(tree& t, int files, int dir_count, std::size_t pool_size,
                  std::uint32_t size_limit) {
  std::vector<std::string> dirs = make_dirs(t.root, dir_count);
  struct pooled {
    std::string name;
    std::size_t size[2];
    std::uint64_t seed[2];
  };
  std::vector<pooled> pool(pool_size);
  for (pooled& p : pool) {
    p.name = dos_like_name(draw(8) != 0);
    for (int k = 0; k < 2; ++k) {
      p.size[k] = draw(size_limit);
      p.seed[k] = draw64();
    }
  }
  std::set<std::string> taken(dirs.begin(), dirs.end());
  for (int i = 0; i < files;) {
    const pooled& p = pool[draw(static_cast<std::uint32_t>(pool.size()))];
    const std::string& d = dirs[draw(static_cast<std::uint32_t>(dirs.size()))];
    std::string path = d + "/" + p.name;
    if (!taken.insert(path).second) {
      continue;
    }
    int k = static_cast<int>(draw(2));
    // Half the files of a name and size are copies, the rest differ.
    std::uint64_t s = draw(2) == 0 ? p.seed[k] : draw64();
    write_file(path, contents_of(s, p.size[k]));
    add_made(p.name, p.size[k], path);
    ++i;
  }
}

void build_small(tree& t) {
  build_pooled(t, 100'000, 1'000, 25'000, 8193);
}

void build_million(tree& t) {
  build_pooled(t, 1'000'000, 10'000, 1'230'000, 1025);
}

void build_large(tree& t) {
  std::vector<std::string> dirs;
  for (int d = 0; d < 4; ++d) {
    dirs.push_back(t.root + "/DISK" + std::to_string(d));
    check(mkdir(dirs.back().c_str(), 0755) == 0, dirs.back());
  }
  std::set<std::string> names;
  while (names.size() < 100) {
    names.insert(dos_like_name(true));
  }
  for (const std::string& name : names) {
    std::size_t size = (1u << 20) + draw(7u << 20);
    std::string bytes = contents_of(draw64(), size);
    for (int d = 0; d < 4; ++d) {
      if (d >= 2) {
        bytes[size - 1] = static_cast<char>(d);
      }
      std::string path = dirs[static_cast<std::size_t>(d)] + "/" + name;
      write_file(path, bytes);
      add_made(name, size, path);
    }
  }
}

void note_candidates(tree& t) {
  for (const auto& [key, paths] : made) {
    if (paths.size() >= 2) {
      for (const std::string& p : paths) {
        t.candidates.push_back(p);
        t.candidate_bytes += key.second;
      }
    }
  }
  made.clear();
}

std::string scratch;
std::string bin_dir;   // where jex is
std::string copy_dir;  // where a "jex" is that copies the listing of $LISTING
std::string qorl_binary;

struct timed_run {
  double seconds;
  long max_rss_kib;
};

// The spawner: this program run again as "--spawn PROGRAM ARGS...". It
// runs the program with its output thrown away and writes the program's
// time and peak resident size on its standard output. A child's peak
// resident size starts from its parent's at the fork, so the program must
// be forked from a process as small as this one still is then, not from
// the benchmark with its trees' lists.
int spawn_and_measure(char** argv) {
  clock_type::time_point start = clock_type::now();
  pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv);
    _exit(127);
  }
  int status;
  rusage usage;
  check(wait4(pid, &status, 0, &usage) == pid, "wait4");
  double seconds =
      std::chrono::duration<double>(clock_type::now() - start).count();
  std::printf("%d %.6f %ld\n",
              WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status),
              seconds, usage.ru_maxrss);
  return 0;
}

std::string self;  // this program, for the spawner

// Runs a program in dir with C: mapped to the tree, through the spawner,
// with path_dir first on PATH.
timed_run run_in(const tree& t, const std::string& dir,
                 std::vector<std::string> args,
                 const std::string& path_dir = bin_dir) {
  std::string path = "PATH=" + path_dir + ":/usr/bin:/bin";
  std::string drives = "JEXDRIVES=C=" + t.root;
  std::string listing = "LISTING=" + t.listing_file;
  std::string pages = "QORLPAGES=" + t.pages;
  std::vector<char*> env = {path.data(), drives.data(), listing.data()};
  if (!t.pages.empty()) {
    env.push_back(pages.data());
  }
  env.push_back(nullptr);
  args.insert(args.begin(), {self, "--spawn"});
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  int out[2];
  check(pipe(out) == 0, "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid;
  check(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(),
                    env.data()) == 0,
        argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char text[128] = {};
  std::size_t got = 0;
  for (ssize_t n; (n = read(out[0], text + got, sizeof text - 1 - got)) > 0;) {
    got += static_cast<std::size_t>(n);
  }
  close(out[0]);
  int status;
  check(waitpid(pid, &status, 0) == pid, "waitpid");
  int program_status = -1;
  timed_run r{};
  check(std::sscanf(text, "%d %lf %ld", &program_status, &r.seconds,
                    &r.max_rss_kib) == 3 &&
            program_status == 0,
        args[2] + " failed");
  return r;
}

// Reads every candidate once, as plainly as can be.
double read_candidates(const tree& t) {
  static char buffer[32768];
  std::uint64_t total = 0;
  clock_type::time_point start = clock_type::now();
  for (const std::string& path : t.candidates) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    check(fd >= 0, path);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
      total += static_cast<std::uint64_t>(n);
    }
    close(fd);
  }
  check(total == t.candidate_bytes, "candidates read short");
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

void measure_ratio(const tree& t, int rounds) {
  std::string out_dir = scratch + "/out";
  std::vector<double> by_size, reading, contents;
  long rss_i = 0, rss_ii = 0;
  for (int r = 0; r < rounds; ++r) {
    by_size.push_back(run_in(t, out_dir, {qorl_binary, "-i"}).seconds);
    reading.push_back(read_candidates(t));
    contents.push_back(run_in(t, out_dir, {qorl_binary, "-ii"}).seconds);
  }
  // Peak resident sizes with a finder that only copies jex's listing, so
  // that they are qorl's own: the peak of a process counts its children's.
  for (int r = 0; r < 2; ++r) {
    rss_i = std::max(
        rss_i, run_in(t, out_dir, {qorl_binary, "-i"}, copy_dir).max_rss_kib);
    rss_ii = std::max(
        rss_ii, run_in(t, out_dir, {qorl_binary, "-ii"}, copy_dir).max_rss_kib);
  }
  double a = bench::median(by_size), b = bench::median(reading),
         c = bench::median(contents);
  std::printf(
      "%s tree: %zu candidates, %.1f MiB\n"
      "  qorl -i %.3f s, reading %.3f s, qorl -ii %.3f s (medians of %d)\n"
      "  qorl -ii / (qorl -i + reading): %.2f (goal: at most 1.20)\n"
      "  peak resident: qorl -i %ld KiB, qorl -ii %ld KiB, %+ld KiB "
      "(goal: at most +2048)\n",
      t.name, t.candidates.size(),
      static_cast<double>(t.candidate_bytes) / (1 << 20), a, b, c, rounds,
      c / (a + b), rss_i, rss_ii, rss_ii - rss_i);
  std::fflush(stdout);
}

// The -ii pass alone, in process, on the tree's listing.
double pass_seconds(const tree& t) {
  run::start_run({.i = 2, .q = 1});
  std::FILE* file =
      fmemopen(const_cast<char*>(t.listing.data()), t.listing.size(), "rb");
  check(file != nullptr, "fmemopen");
  listing::read_listing(file);
  std::fclose(file);
  clock_type::time_point start = clock_type::now();
  report::report_duplicates();
  double seconds =
      std::chrono::duration<double>(clock_type::now() - start).count();
  store::release_pages();
  store::release_dir_records();
  return seconds;
}

void weigh_pool(const tree& t, int rounds) {
  std::string drives = "C=" + t.root;
  setenv(platform::drive_table_variable, drives.c_str(), 1);
  platform::read_drive_table();
  const std::size_t sizes[] = {32768, 65536, 131072, 524288, 2097152};
  const unsigned threads[] = {1, 2, 3, 4, 8};
  std::printf("%s tree, -ii pass alone, seconds (median of %d):\n", t.name,
              rounds);
  std::printf("  buffer \\ threads");
  for (unsigned n : threads) {
    std::printf("%8u", n);
  }
  std::printf("\n");
  // All cells round by round, so a change of load falls on all alike.
  std::vector<std::vector<double>> cells(std::size(sizes) * std::size(threads));
  for (int r = 0; r < rounds; ++r) {
    std::size_t cell = 0;
    for (std::size_t size : sizes) {
      for (unsigned n : threads) {
        report::read_buffer_request = size;
        report::checksum_threads = n;
        cells[cell++].push_back(pass_seconds(t));
      }
    }
  }
  std::size_t cell = 0;
  for (std::size_t size : sizes) {
    std::printf("  %7zu KiB      ", size / 1024);
    for (std::size_t k = 0; k < std::size(threads); ++k) {
      std::printf("%8.3f", bench::median(cells[cell++]));
    }
    std::printf("\n");
  }
  report::read_buffer_request = report::read_buffer_size;
  report::checksum_threads = 0;
  std::fflush(stdout);
}

// Empties the cache of the candidates' pages, so that the next pass reads
// from the disk: as root, the system's whole page cache, written back and
// dropped (what a machine just started has); otherwise only the
// candidates' pages, through posix_fadvise, which leaves the directories
// and whatever else of theirs the system keeps. Says which, once.
void evict(const tree& t) {
  static int dropped = -1;  // not yet tried
  if (dropped != 0) {
    sync();
    int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    bool ok = fd >= 0 && write(fd, "3", 1) == 1;
    if (fd >= 0) {
      close(fd);
    }
    if (dropped == -1) {
      std::printf(ok ? "  (the page cache dropped before each cold pass)\n"
                     : "  (not root: the page cache can't be dropped; the "
                       "candidates' pages evicted with posix_fadvise)\n");
    }
    dropped = ok ? 1 : 0;
    if (ok) {
      return;
    }
  }
  for (const std::string& path : t.candidates) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    check(fd >= 0, path);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
}

// The count of threads, warm (the tree read just before) and cold (each
// pass reading from the disk), on the processors this process has now.
void weigh_threads(const tree& t, int rounds, const char* processors) {
  std::string drives = "C=" + t.root;
  setenv(platform::drive_table_variable, drives.c_str(), 1);
  platform::read_drive_table();
  const unsigned threads[] = {1, 2, 4, 8, 16, 32};
  std::printf("%s tree, -ii pass alone on %s, seconds (median of %d):\n",
              t.name, processors, rounds);
  std::vector<std::vector<double>> warm(std::size(threads)),
      cold(std::size(threads));
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < std::size(threads); ++k) {
      report::checksum_threads = threads[k];
      pass_seconds(t);  // warms the cache
      warm[k].push_back(pass_seconds(t));
      evict(t);
      cold[k].push_back(pass_seconds(t));
    }
  }
  std::printf("  threads");
  for (unsigned n : threads) {
    std::printf("%8u", n);
  }
  for (const auto* row : {&warm, &cold}) {
    std::printf("\n  %-7s", row == &warm ? "warm" : "cold");
    for (const std::vector<double>& cell : *row) {
      std::printf("%8.3f", bench::median(cell));
    }
  }
  std::printf("\n");
  report::checksum_threads = 0;
  std::fflush(stdout);
}

std::string read_whole(const std::string& path) {
  std::string bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  check(file != nullptr, path);
  char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    bytes.append(chunk, n);
  }
  std::fclose(file);
  return bytes;
}

// The processors the benchmark was given, before it kept to two.
cpu_set_t all_processors;

// Keeps this process, and what it runs, to the first two processors it may
// use.
void keep_to_two_processors() {
  check(sched_getaffinity(0, sizeof all_processors, &all_processors) == 0,
        "affinity");
  cpu_set_t two;
  CPU_ZERO(&two);
  int kept = 0;
  std::string which;
  for (int cpu = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all_processors)) {
      CPU_SET(cpu, &two);
      which += (kept++ ? "," : "") + std::to_string(cpu);
    }
  }
  check(sched_setaffinity(0, sizeof two, &two) == 0, "affinity");
  std::printf("on processors %s\n", which.c_str());
}

void use_all_processors() {
  check(sched_setaffinity(0, sizeof all_processors, &all_processors) == 0,
        "affinity");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--spawn") == 0) {
    return spawn_and_measure(argv + 2);
  }
  // checksum_bench [ROUNDS [threads]]: "threads" weighs the count of
  // threads alone.
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  bool threads_only = argc > 2 && std::strcmp(argv[2], "threads") == 0;
  qorl_binary = QORL_BINARY;
  bin_dir = JEX_DIR;
  char here[4096];
  ssize_t n = readlink("/proc/self/exe", here, sizeof here - 1);
  check(n > 0, "/proc/self/exe");
  self.assign(here, static_cast<std::size_t>(n));
  keep_to_two_processors();

  scratch = bench::make_scratch("qorl-ii-bench");
  check(mkdir((scratch + "/out").c_str(), 0755) == 0, "out");
  copy_dir = scratch + "/copy";
  check(mkdir(copy_dir.c_str(), 0755) == 0, copy_dir);
  write_file(copy_dir + "/jex", "#!/bin/sh\nexec cp \"$LISTING\" jexdup.tmp\n");
  check(chmod((copy_dir + "/jex").c_str(), 0755) == 0, "chmod");

  tree small{"small", scratch + "/small"};
  tree large{"large", scratch + "/large"};
  tree million{"million", scratch + "/million", "16000"};
  std::vector<tree*> trees = {&small, &large};
  if (!threads_only) {
    trees.push_back(&million);
  }
  for (tree* t : trees) {
    check(mkdir(t->root.c_str(), 0755) == 0, t->root);
    if (t == &small) {
      build_small(*t);
    } else if (t == &large) {
      build_large(*t);
    } else {
      build_million(*t);
    }
    note_candidates(*t);
    // jex's listing, for the in-process passes; this run also warms the
    // cache, as do one of each below.
    std::string listing_dir = scratch + "/out";
    run_in(*t, listing_dir, {bin_dir + "/jex", "-upp", "C:"});
    t->listing_file = scratch + "/" + t->name + ".listing";
    check(rename((listing_dir + "/jexdup.tmp").c_str(),
                 t->listing_file.c_str()) == 0,
          "rename");
    t->listing = read_whole(t->listing_file);
    read_candidates(*t);
    run_in(*t, listing_dir, {qorl_binary, "-ii"});
  }
  if (!threads_only) {
    measure_ratio(small, rounds);
    measure_ratio(large, rounds);
    measure_ratio(million, std::min(rounds, 3));
    weigh_pool(small, 3);
    weigh_pool(large, 3);
  }
  int thread_rounds = threads_only ? rounds : 3;
  weigh_threads(small, thread_rounds, "two processors");
  weigh_threads(large, thread_rounds, "two processors");
  use_all_processors();
  std::string all = std::to_string(CPU_COUNT(&all_processors)) + " processors";
  weigh_threads(small, thread_rounds, all.c_str());
  weigh_threads(large, thread_rounds, all.c_str());
  bench::remove_scratch(scratch);
  return 0;
}
