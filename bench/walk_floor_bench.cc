// jex's ordered walk against the floor it can approach: an unordered
// parallel walk of the same tree that reads every directory and stats
// every entry, on as many threads, and writes nothing.
//
// The floor keeps one stack of directories to read, shared under a lock:
// each thread takes one, reads it whole, stats each entry relative to the
// directory's descriptor, and pushes the subdirectories it finds; nothing
// is sorted, nothing waits for order. jex walks the same tree with -upp,
// JEXTHREADS set, writing its listing. The floor runs as a program of its
// own (this one, started again with --floor), timed as jex is, from fork
// to exit: a run of either pays for starting a process and its threads,
// which on a busy machine costs milliseconds. The floor walked inside this
// process, with none of that, is a second row, for comparison.
//
// The tree, built once in a scratch directory under $TMPDIR: 100,000
// files in 1,000 directories of 100, in 20 folders; then the same tree
// with one more directory of 18,000 files. Every command runs in turn,
// round after round, from a warm cache, so that a change of the machine's
// load falls on all alike; each row gives the median time and the
// context switches (voluntary and not) of a run. First on all the
// processors this process may use, then on two. The figures printed, with
// the goals of the walk:
//  - jex / the floor at 8 threads (goal at most 1.3), and their context
//    switches; and jex / the floor walked in this process;
//  - on two cores, jex (its default threads) / jex on one thread (goal at
//    most 0.6);
//  - what the one large directory adds to each.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

std::string scratch;  // holds tree/ and out/

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::perror(what.c_str());
    std::exit(1);
  }
}

void make_files(const std::string& dir, int count) {
  check(mkdir(dir.c_str(), 0755) == 0, dir);
  for (int f = 0; f < count; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "/F%05d.DAT", f);
    int fd = open((dir + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    check(fd >= 0, dir + name);
    close(fd);
  }
}

void build_tree(const std::string& root) {
  check(mkdir(root.c_str(), 0755) == 0, root);
  for (int folder = 0; folder < 20; ++folder) {
    std::string top = root + "/G" + std::to_string(folder);
    check(mkdir(top.c_str(), 0755) == 0, top);
    for (int d = 0; d < 50; ++d) {
      make_files(top + "/D" + std::to_string(d), 100);
    }
  }
}

// ---- The floor ----

std::mutex lock;
std::condition_variable more_work;
std::vector<std::string> stack;  // directories yet to read
int busy = 0;                    // threads reading one
std::uint64_t entries_seen = 0;

void floor_worker() {
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> held(lock);
  while (true) {
    more_work.wait(held, [] { return !stack.empty() || busy == 0; });
    if (stack.empty()) {
      break;
    }
    std::string dir = std::move(stack.back());
    stack.pop_back();
    ++busy;
    held.unlock();
    std::vector<std::string> found;
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (d != nullptr) {
      while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.' &&
            (e->d_name[1] == '\0' ||
             (e->d_name[1] == '.' && e->d_name[2] == '\0'))) {
          continue;
        }
        struct stat st;
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          ++seen;
          if (S_ISDIR(st.st_mode)) {
            found.push_back(dir + "/" + e->d_name);
          }
        }
      }
      closedir(d);
    }
    held.lock();
    --busy;
    for (std::string& f : found) {
      stack.push_back(std::move(f));
    }
    more_work.notify_all();
  }
  entries_seen += seen;
  more_work.notify_all();
}

std::uint64_t floor_walk(const std::string& root, int threads) {
  stack = {root};
  busy = 0;
  entries_seen = 0;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back(floor_worker);
  }
  for (std::thread& t : pool) {
    t.join();
  }
  return entries_seen;
}

// ---- Timing ----

struct timing {
  double ms;
  long switches;
};

long switches_of(const rusage& u) {
  return u.ru_nvcsw + u.ru_nivcsw;
}

// The floor as a program: this one, started again with --floor.
timing time_floor_program(const std::string& root, int threads) {
  std::string count = std::to_string(threads);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    char* argv[] = {const_cast<char*>("walk_floor_bench"),
                    const_cast<char*>("--floor"),
                    const_cast<char*>(root.c_str()), count.data(), nullptr};
    char* envp[] = {nullptr};
    execve("/proc/self/exe", argv, envp);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  check(wait4(pid, &status, 0, &usage) == pid, "wait4");
  auto t1 = std::chrono::steady_clock::now();
  check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the floor");
  return {std::chrono::duration<double, std::milli>(t1 - t0).count(),
          switches_of(usage)};
}

timing time_floor(const std::string& root, int threads) {
  rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  auto t0 = std::chrono::steady_clock::now();
  floor_walk(root, threads);
  auto t1 = std::chrono::steady_clock::now();
  getrusage(RUSAGE_SELF, &after);
  return {std::chrono::duration<double, std::milli>(t1 - t0).count(),
          switches_of(after) - switches_of(before)};
}

timing time_jex(const std::string& root, int threads) {
  std::string drives = "JEXDRIVES=C=" + root;
  std::string count = "JEXTHREADS=" + std::to_string(threads);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    if (chdir((scratch + "/out").c_str()) != 0) {
      _exit(126);
    }
    char* envp[] = {drives.data(), threads > 0 ? count.data() : nullptr,
                    nullptr};
    char* argv[] = {const_cast<char*>("jex"), const_cast<char*>("-upp"),
                    nullptr};
    execve(JEX_BINARY, argv, envp);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  check(wait4(pid, &status, 0, &usage) == pid, "wait4");
  auto t1 = std::chrono::steady_clock::now();
  check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "jex");
  return {std::chrono::duration<double, std::milli>(t1 - t0).count(),
          switches_of(usage)};
}

enum walker { floor_program, floor_in_process, jex };

struct row {
  std::string name;
  walker is;
  int threads;  // 0: jex's default
  std::vector<double> ms = {}, switches = {};
};

// Every row in turn, round after round; the medians by row name.
std::vector<row> run_rounds(const std::string& root, std::vector<row> rows,
                            int rounds) {
  for (int round = -1; round < rounds; ++round) {  // round -1 warms up
    for (row& r : rows) {
      timing t = r.is == jex             ? time_jex(root, r.threads)
                 : r.is == floor_program ? time_floor_program(root, r.threads)
                                         : time_floor(root, r.threads);
      if (round >= 0) {
        r.ms.push_back(t.ms);
        r.switches.push_back(static_cast<double>(t.switches));
      }
    }
  }
  return rows;
}

const row& find(const std::vector<row>& rows, const std::string& name) {
  for (const row& r : rows) {
    if (r.name == name) {
      return r;
    }
  }
  std::fprintf(stderr, "no row %s\n", name.c_str());
  std::exit(1);
}

void print_rows(const char* title, const std::vector<row>& rows) {
  std::printf("\n%s\n%-24s %9s %10s\n", title, "walk", "ms", "switches");
  for (const row& r : rows) {
    std::printf("%-24s %9.1f %10.0f\n", r.name.c_str(), bench::median(r.ms),
                bench::median(r.switches));
  }
}

std::vector<row> rows_for(std::vector<int> threads, bool in_process) {
  std::vector<row> rows;
  for (int t : threads) {
    std::string n = std::to_string(t);
    rows.push_back({"floor, " + n + " threads", floor_program, t});
    if (in_process) {
      rows.push_back({"floor in process, " + n, floor_in_process, t});
    }
    rows.push_back({"jex, " + n + " threads", jex, t});
  }
  rows.push_back({"jex, default threads", jex, 0});
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--floor") {
    return floor_walk(argv[2], std::max(1, std::atoi(argv[3]))) > 0 ? 0 : 1;
  }
  scratch = bench::make_scratch("qorl-walk-floor");
  check(mkdir((scratch + "/out").c_str(), 0755) == 0, "out");
  const std::string root = scratch + "/tree";
  build_tree(root);

  double load[3];
  if (getloadavg(load, 3) == 3) {
    std::printf("load average before: %.2f %.2f %.2f on %ld processors\n",
                load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN));
  }
  constexpr int rounds = 7;
  cpu_set_t all;
  check(sched_getaffinity(0, sizeof all, &all) == 0, "sched_getaffinity");
  std::vector<row> wide = run_rounds(root, rows_for({1, 4, 8}, true), rounds);
  print_rows("100,000 files, all processors", wide);

  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &two);
    }
  }
  check(sched_setaffinity(0, sizeof two, &two) == 0, "sched_setaffinity");
  std::vector<row> narrow = run_rounds(root, rows_for({1, 2}, false), rounds);
  print_rows("100,000 files, two processors", narrow);
  check(sched_setaffinity(0, sizeof all, &all) == 0, "sched_setaffinity");

  make_files(root + "/BIG", 18000);
  std::vector<row> big = run_rounds(root, rows_for({8}, true), rounds);
  print_rows("118,000 files, one directory of 18,000, all processors", big);

  auto ratio = [](const row& a, const row& b) {
    return bench::median(a.ms) / bench::median(b.ms);
  };
  auto added = [&](const std::string& name) {
    return 100 * (ratio(find(big, name), find(wide, name)) - 1);
  };
  std::printf(
      "\ngoals:\n"
      "  jex / floor, 8 threads:                  %.2f (at most 1.3)\n"
      "  their context switches, jex / floor:     %.2f\n"
      "  jex / floor in process, 8 threads:       %.2f\n"
      "  jex 8 threads / jex 4 threads:           %.2f\n"
      "  two cores, jex default / jex 1 thread:   %.2f (at most 0.60)\n"
      "  two cores, floor 2 / floor 1 thread:     %.2f\n"
      "  18,000-file directory adds, jex:         %.0f %%\n"
      "  18,000-file directory adds, floor:       %.0f %%\n",
      ratio(find(wide, "jex, 8 threads"), find(wide, "floor, 8 threads")),
      bench::median(find(wide, "jex, 8 threads").switches) /
          std::max(1.0, bench::median(find(wide, "floor, 8 threads").switches)),
      ratio(find(wide, "jex, 8 threads"), find(wide, "floor in process, 8")),
      ratio(find(wide, "jex, 8 threads"), find(wide, "jex, 4 threads")),
      ratio(find(narrow, "jex, default threads"),
            find(narrow, "jex, 1 threads")),
      ratio(find(narrow, "floor, 2 threads"), find(narrow, "floor, 1 threads")),
      added("jex, 8 threads"), added("floor, 8 threads"));
  if (getloadavg(load, 3) == 3) {
    std::printf("load average after: %.2f %.2f %.2f\n", load[0], load[1],
                load[2]);
  }
  bench::remove_scratch(scratch);
  return 0;
}
