// jex's walk against a bare walk of the same tree, and jex and qorl
// against the commands a user would run instead.
//
// The tree is DOS-like and the same on every run: 100,000 files with 8.3
// names in mixed case, 1,000 directories up to four levels deep, sizes and
// dates drawn from a fixed seed. It is built once in a private scratch
// directory and removed at the end.
//
// bare_walk only reads every directory and stats every file, each relative
// to its parent's descriptor, on one thread: the least a one-thread walk
// must do. jex_walk is jex's own walk writing the listing (names checked,
// entries sorted, records written to the unnamed file, linked at the end),
// on 1 to 8 threads.
//
// Then the table: every command run in turn, round after round, so that a
// change in the machine's load falls on all alike, from a warm cache, first
// on two cores (as `taskset -c 0,1` would run it) and then on all the cores
// this process may use; each row gives the median time, its ratio to the
// bare walk, the median processor time (all threads; when the time is far
// above it divided by the cores, others were using them) and for jex its
// peak memory. The goals, printed with the measured figures:
//  - jex -upp at most 0.60 of the bare walk on two cores, at most 0.25 on
//    eight or more;
//  - qorl end to end at most 0.60 of the find | sort | awk pipeline on two
//    cores: the lean pipeline, with times unformatted; the one with dates
//    formatted by find is a second row, for comparison only;
//  - jex's peak memory at most 8 MiB.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench_support.h"
#include "jex/output.h"
#include "jex/passed_over.h"
#include "jex/progress.h"
#include "jex/walk.h"

namespace {

constexpr int tree_files = 100'000;
constexpr int tree_dirs = 1'000;

std::string scratch;    // the scratch directory, holding tree/ and out/
std::string tree_root;  // the tree, searched as drive C:
std::string out_dir;    // where jex_walk writes its listing

// The same tree on every machine.
std::uint32_t draw(std::uint32_t below) {
  return bench::fixed_draw(below);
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
  if (draw(2) == 0) {
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
  }
  return name;
}

// A fresh name for the directory, unique in it ignoring case.
std::string fresh_name(std::set<std::string>& taken, bool with_extension) {
  while (true) {
    std::string name = dos_like_name(with_extension);
    std::string upper = name;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      }
    }
    if (taken.insert(upper).second) {
      return name;
    }
  }
}

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::perror(what.c_str());
    std::exit(1);
  }
}

void build_tree() {
  scratch = bench::make_scratch("jex-bench");
  tree_root = scratch + "/tree";
  out_dir = scratch + "/out";
  check(mkdir(tree_root.c_str(), 0755) == 0, tree_root);
  check(mkdir(out_dir.c_str(), 0755) == 0, out_dir);

  // Directories: each new one goes below a random earlier one that is less
  // than four levels deep.
  std::vector<std::string> dirs = {tree_root};
  std::vector<int> depth = {0};
  std::map<std::string, std::set<std::string>> taken;
  while (static_cast<int>(dirs.size()) < tree_dirs) {
    std::size_t parent = draw(static_cast<std::uint32_t>(dirs.size()));
    if (depth[parent] >= 4) {
      continue;
    }
    std::string path =
        dirs[parent] + "/" + fresh_name(taken[dirs[parent]], false);
    check(mkdir(path.c_str(), 0755) == 0, path);
    dirs.push_back(path);
    depth.push_back(depth[parent] + 1);
  }
  for (int i = 0; i < tree_files; ++i) {
    const std::string& d = dirs[draw(static_cast<std::uint32_t>(dirs.size()))];
    std::string path = d + "/" + fresh_name(taken[d], draw(8) != 0);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    check(fd >= 0, path);
    check(ftruncate(fd, draw(1 << 20)) == 0, path);
    timespec times[2];
    times[0].tv_sec = 315532800 + draw(1'000'000'000);  // 1980 to 2011
    times[0].tv_nsec = 0;
    times[1] = times[0];
    check(futimens(fd, times) == 0, path);
    close(fd);
  }
}

void remove_tree() {
  bench::remove_scratch(scratch);
}

// Counts what it saw, so the work can't be optimised away.
void bare_visit(int dir_fd, std::uint64_t& files) {
  DIR* dir = fdopendir(dir_fd);
  check(dir != nullptr, "fdopendir");
  int fd = dirfd(dir);
  while (const dirent* d = readdir(dir)) {
    if (d->d_name[0] == '.' &&
        (d->d_name[1] == '\0' ||
         (d->d_name[1] == '.' && d->d_name[2] == '\0'))) {
      continue;
    }
    if (d->d_type == DT_DIR) {
      int child = openat(fd, d->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      check(child >= 0, d->d_name);
      bare_visit(child, files);
    } else {
      struct stat st;
      check(fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0, d->d_name);
      benchmark::DoNotOptimize(st.st_size);
      ++files;
    }
  }
  closedir(dir);
}

std::uint64_t bare_walk() {
  std::uint64_t files = 0;
  bare_visit(open(tree_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
             files);
  return files;
}

std::uint64_t jex_walk(int threads) {
  jex::walk_threads = threads;
  jex::init_walk();
  jex::init_passed_over();
  jex::init_progress(false);
  jex::start_output(true);
  jex::walk_tree(open(tree_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                 "C:", jex::pattern_set{});
  jex::finish_output();
  return jex::files_found;
}

void BM_bare_walk(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(bare_walk());
  }
  state.counters["files"] = static_cast<double>(bare_walk());
}

void BM_jex_walk(benchmark::State& state) {
  int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(jex_walk(threads));
  }
  state.counters["files"] = static_cast<double>(jex_walk(threads));
}

BENCHMARK(BM_bare_walk)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_jex_walk)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// The table.

struct command {
  std::string name;
  std::string shell;  // run by /bin/sh -c in out_dir; "" for the bare walk
  bool is_jex;        // its peak memory is shown
  std::vector<double> ms = {};
  std::vector<double> cpu_ms = {};  // user and system time, all threads and
                                    //   children
  long peak_kib = 0;
};

struct timing {
  double ms;
  double cpu_ms;
};

double ms_of(const timeval& user, const timeval& system) {
  return (user.tv_sec + system.tv_sec) * 1e3 +
         (user.tv_usec + system.tv_usec) / 1e3;
}

std::string quoted(const std::string& s) {
  return "'" + s + "'";
}

std::string on_path(const char* program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t begin = 0;
  while (begin <= dirs.size()) {
    std::size_t end = dirs.find(':', begin);
    if (end == std::string::npos) {
      end = dirs.size();
    }
    std::string candidate = dirs.substr(begin, end - begin) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    begin = end + 1;
  }
  return "";
}

// Runs a command and returns its times.
timing run_timed(const std::string& shell) {
  using clock = std::chrono::steady_clock;
  clock::time_point t0 = clock::now();
  pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0 || dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0 ||
        chdir(out_dir.c_str()) != 0) {
      _exit(127);
    }
    execl("/bin/sh", "sh", "-c", ("exec " + shell).c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};  // the command's, and its waited-for children's
  check(wait4(pid, &status, 0, &usage) == pid, "wait4");
  double ms =
      std::chrono::duration<double, std::milli>(clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed: %s\n", shell.c_str());
    std::exit(1);
  }
  return {ms, ms_of(usage.ru_utime, usage.ru_stime)};
}

// The peak memory of a command in KiB, through GNU time: a child's own
// figure would count the memory of this process, which it was forked from;
// time forks it from a small one. 0 when time is not installed.
long peak_kib_of(const std::string& shell) {
  if (access("/usr/bin/time", X_OK) != 0) {
    return 0;
  }
  std::string report = scratch + "/peak";
  run_timed("/usr/bin/time -f %M -o " + quoted(report) + " " + shell);
  long kib = 0;
  if (std::FILE* f = std::fopen(report.c_str(), "r")) {
    if (std::fscanf(f, "%ld", &kib) != 1) {
      kib = 0;
    }
    std::fclose(f);
  }
  return kib;
}

struct table_figures {
  double jex_ratio;   // jex -upp (default threads) / bare walk
  double qorl_ratio;  // qorl / pipeline
  long jex_peak_kib;
};

table_figures run_table(const cpu_set_t& cpus, const char* title) {
  check(sched_setaffinity(0, sizeof cpus, &cpus) == 0, "sched_setaffinity");
  int cores = CPU_COUNT(&cpus);
  const std::string env =
      "env JEXDRIVES=C=" + quoted(tree_root) +
      " PATH=" + quoted(std::string(BUILD_DIR) + ":/usr/bin:/bin") + " ";
  const std::string jex = env + JEX_BINARY + " -upp";
  // The yardstick: the same names grouped, case-blind as DOS names are, by
  // the leanest pipeline that does it: times as find keeps them (seconds
  // since the epoch, no formatting) and a sort of bytes, which folds case
  // at little cost in the C locale.
  const std::string awk_groups =
      "| awk 'toupper(\\$1) == p { if (!s) print l; print; s = 1; next } "
      "{ p = toupper(\\$1); l = \\$0; s = 0 }'\"";
  const std::string pipeline =
      "sh -c \"find " + quoted(tree_root) +
      " -type f -printf '%f %s %T@ %h\\n' | LC_ALL=C sort -f -k1,1 " +
      awk_groups;
  // The first yardstick, kept as a second row: dates formatted by find,
  // which costs about 0.87 s per 100,000 files and so flatters qorl.
  const std::string dated_pipeline =
      "sh -c \"find " + quoted(tree_root) +
      " -type f -printf '%f %s %TD %TH:%TM %h\\n' | LC_ALL=C sort -f -k1,1 " +
      awk_groups;
  std::vector<command> commands = {
      {"bare walk, one thread", "", false},
      {"jex -upp", jex, true},
      {"jex -upp, 1 thread", "env JEXTHREADS=1 " + jex, true},
      {"jex -upp, 2 threads", "env JEXTHREADS=2 " + jex, true},
      {"jex -upp, 4 threads", "env JEXTHREADS=4 " + jex, true},
      {"jex -upp, 8 threads", "env JEXTHREADS=8 " + jex, true},
      {"qorl (jex, index, report)", env + QORL_BINARY, false},
      {"find | sort | awk", pipeline, false},
      {"find | sort | awk, dates", dated_pipeline, false},
      {"find -type f", "find " + quoted(tree_root) + " -type f", false},
  };
  for (const char* fd : {"fd", "fdfind"}) {
    std::string path = on_path(fd);
    if (!path.empty()) {
      commands.push_back(
          {"fd -u -t f", path + " -u -t f . " + quoted(tree_root), false});
      break;
    }
  }
  using clock = std::chrono::steady_clock;
  constexpr int rounds = 15;
  for (int round = -1; round < rounds; ++round) {  // round -1 warms up
    for (command& c : commands) {
      timing t;
      if (c.shell.empty()) {
        rusage before, after;
        getrusage(RUSAGE_THREAD, &before);
        clock::time_point t0 = clock::now();
        benchmark::DoNotOptimize(bare_walk());
        t.ms = std::chrono::duration<double, std::milli>(clock::now() - t0)
                   .count();
        getrusage(RUSAGE_THREAD, &after);
        t.cpu_ms = ms_of(after.ru_utime, after.ru_stime) -
                   ms_of(before.ru_utime, before.ru_stime);
      } else {
        t = run_timed(c.shell);
      }
      if (round >= 0) {
        c.ms.push_back(t.ms);
        c.cpu_ms.push_back(t.cpu_ms);
      }
    }
  }
  for (command& c : commands) {
    if (c.is_jex) {
      c.peak_kib = peak_kib_of(c.shell);
    }
  }
  double bare = bench::median(commands[0].ms);
  double pipe = bench::median(commands[7].ms);
  std::printf("\n%s: %d cores, jex's default %d threads; median of %d rounds\n",
              title, cores, jex::default_walk_threads(), rounds);
  std::printf("%-28s %9s %8s %9s %10s\n", "command", "ms", "/ bare", "cpu ms",
              "peak MiB");
  for (const command& c : commands) {
    double m = bench::median(c.ms);
    std::printf("%-28s %9.1f %8.2f %9.1f", c.name.c_str(), m, m / bare,
                bench::median(c.cpu_ms));
    if (c.is_jex) {
      std::printf(" %10.1f", static_cast<double>(c.peak_kib) / 1024);
    }
    std::printf("\n");
  }
  return {bench::median(commands[1].ms) / bare,
          bench::median(commands[6].ms) / pipe, commands[1].peak_kib};
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  build_tree();
  check(chdir(out_dir.c_str()) == 0, out_dir);
  bare_walk();  // warm the cache
  jex_walk(1);
  benchmark::RunSpecifiedBenchmarks();

  cpu_set_t all;
  check(sched_getaffinity(0, sizeof all, &all) == 0, "sched_getaffinity");
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &two);
    }
  }
  double load[3];
  if (getloadavg(load, 3) == 3) {
    std::printf("\nload average before the table: %.2f %.2f %.2f\n", load[0],
                load[1], load[2]);
  }
  table_figures on_two = run_table(two, "two cores");
  table_figures on_all = run_table(all, "all cores");
  check(sched_setaffinity(0, sizeof all, &all) == 0, "sched_setaffinity");
  long peak = std::max(on_two.jex_peak_kib, on_all.jex_peak_kib);
  std::printf(
      "\ngoals:\n"
      "  jex -upp / bare walk, two cores:        %.2f (at most 0.60)\n"
      "  jex -upp / bare walk, %2d cores:         %.2f (at most 0.25 on 8 or "
      "more)\n"
      "  qorl / find | sort | awk, two cores:    %.2f (at most 0.60)\n"
      "  peak memory of jex:                     %.1f MiB (at most 8)\n",
      on_two.jex_ratio, CPU_COUNT(&all), on_all.jex_ratio, on_two.qorl_ratio,
      static_cast<double>(peak) / 1024);
  if (getloadavg(load, 3) == 3) {
    std::printf("load average after: %.2f %.2f %.2f\n", load[0], load[1],
                load[2]);
  }
  check(chdir("/") == 0, "/");
  remove_tree();
  benchmark::Shutdown();
  return 0;
}
