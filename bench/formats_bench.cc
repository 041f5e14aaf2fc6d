// What the report's formats cost: qorl end to end on a tree of 100,000
// files, the DOS report against --format=tsv, --format=json and --by-disk,
// each with -i and with -ii: the wall time and the processor time (user
// and system, qorl's and its finder's) of each.
//
// The tree is the same on every run: 1,000 directories two levels deep
// (DIR000 to DIR999 below 40 top directories), 100 files in each, half
// their names in lower case; a third of the names stand in two to four
// directories, with the same size and contents in each (so that -i and
// -ii report the same groups), the rest once. Every file holds a few
// bytes, so that -ii reads little and the cost of the records shows. The
// goal: each format adds at most 10 % to the DOS report's time. The
// commands run in turn, round after round, so that a change in the
// machine's load falls on all alike; first on two cores (as `taskset -c
// 0,1` would run them), then on all this process may use.
#include <fcntl.h>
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
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

constexpr int top_dirs = 40;
constexpr int tree_dirs = 1'000;
constexpr int files_per_dir = 100;

std::string scratch;  // holds tree/ and out/

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::perror(what.c_str());
    std::exit(1);
  }
}

std::string dir_path(int d) {
  char name[64];
  std::snprintf(name, sizeof name, "/tree/top%02d/DIR%03d", d % top_dirs, d);
  return scratch + name;
}

void write_file(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  check(fd >= 0 && write(fd, bytes.data(), bytes.size()) ==
                       static_cast<ssize_t>(bytes.size()),
        path);
  close(fd);
}

// File n of the tree: its name, and the directories it stands in.
void build_tree() {
  check(mkdir((scratch + "/tree").c_str(), 0755) == 0, "tree");
  check(mkdir((scratch + "/out").c_str(), 0755) == 0, "out");
  for (int t = 0; t < top_dirs; ++t) {
    char name[32];
    std::snprintf(name, sizeof name, "/tree/top%02d", t);
    check(mkdir((scratch + name).c_str(), 0755) == 0, name);
  }
  for (int d = 0; d < tree_dirs; ++d) {
    check(mkdir(dir_path(d).c_str(), 0755) == 0, dir_path(d));
  }
  std::vector<int> filled(tree_dirs, 0);
  int d = 0;
  for (int n = 0; d < tree_dirs; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, n % 2 == 0 ? "F%06d.DAT" : "f%06d.dat", n);
    int copies = n % 3 == 0 ? 2 + static_cast<int>(bench::fixed_draw(3)) : 1;
    std::string contents(1 + n % 7, static_cast<char>('a' + n % 26));
    for (int c = 0; c < copies && d < tree_dirs; ++c) {
      int at = c == 0 ? d : static_cast<int>(bench::fixed_draw(tree_dirs));
      if (filled[at] == files_per_dir) {
        at = d;
      }
      std::string path = dir_path(at) + "/" + name;
      if (access(path.c_str(), F_OK) == 0) {
        continue;
      }
      write_file(path, contents);
      ++filled[at];
      while (d < tree_dirs && filled[d] == files_per_dir) {
        ++d;
      }
    }
  }
}

struct run_time {
  double ms;      // wall
  double cpu_ms;  // user and system time of qorl and its finder
};

run_time run_ms(const std::vector<std::string>& args) {
  using clock = std::chrono::steady_clock;
  clock::time_point t0 = clock::now();
  pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    int null_fd = open("/dev/null", O_WRONLY);
    std::string drives = "JEXDRIVES=C=" + scratch + "/tree";
    std::string path = std::string("PATH=") + JEX_DIR + ":/usr/bin:/bin";
    if (null_fd < 0 || dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0 ||
        chdir((scratch + "/out").c_str()) != 0 || putenv(drives.data()) != 0 ||
        putenv(path.data()) != 0) {
      _exit(127);
    }
    std::vector<char*> argv = {const_cast<char*>("qorl")};
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(QORL_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  check(wait4(pid, &status, 0, &usage) == pid, "wait4");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "qorl failed\n");
    std::exit(1);
  }
  // wait4 counts the children qorl waited for (the finder) in its own.
  auto ms_of = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 +
           static_cast<double>(t.tv_usec) / 1e3;
  };
  return {std::chrono::duration<double, std::milli>(clock::now() - t0).count(),
          ms_of(usage.ru_utime) + ms_of(usage.ru_stime)};
}

struct command {
  const char* name;
  std::vector<std::string> args;
  std::vector<double> ms = {};
  std::vector<double> cpu_ms = {};
};

// Returns the worst ratio of a format to its DOS report.
double run_table(const cpu_set_t& cpus, const char* title) {
  check(sched_setaffinity(0, sizeof cpus, &cpus) == 0, "sched_setaffinity");
  std::vector<command> commands;
  for (const char* rule : {"-i", "-ii"}) {
    std::string r = rule;
    commands.push_back({"DOS report", {r}});
    commands.push_back({"--format=tsv", {r, "--format=tsv"}});
    commands.push_back({"--format=json", {r, "--format=json"}});
    commands.push_back({"--by-disk", {r, "--by-disk"}});
    commands.push_back(
        {"--format=json --by-disk", {r, "--format=json", "--by-disk"}});
  }
  constexpr int rounds = 15;
  for (int round = -1; round < rounds; ++round) {  // round -1 warms up
    for (command& c : commands) {
      run_time t = run_ms(c.args);
      if (round >= 0) {
        c.ms.push_back(t.ms);
        c.cpu_ms.push_back(t.cpu_ms);
      }
    }
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("\n%s: %d cores; median of %d rounds; load average %.2f\n", title,
              CPU_COUNT(&cpus), rounds, load[0]);
  std::printf("%-4s %-26s %9s %8s %9s %8s\n", "rule", "output", "ms", "/ DOS",
              "cpu ms", "/ DOS");
  double worst = 0;
  double dos = 0;
  double dos_cpu = 0;
  for (const command& c : commands) {
    double m = bench::median(c.ms);
    double cpu = bench::median(c.cpu_ms);
    if (c.args.size() == 1) {
      dos = m;
      dos_cpu = cpu;
    } else {
      worst = std::max(worst, m / dos);
    }
    std::printf("%-4s %-26s %9.1f %8.3f %9.1f %8.3f\n", c.args[0].c_str(),
                c.name, m, m / dos, cpu, cpu / dos_cpu);
  }
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  // formats_bench --tree DIR builds the tree alone in DIR/tree (DIR/out
  // beside it), for a closer look at one run (perf, time -v).
  if (argc == 3 && std::string(argv[1]) == "--tree") {
    scratch = argv[2];
    build_tree();
    return 0;
  }
  scratch = bench::make_scratch("qorl-formats-bench");
  build_tree();
  cpu_set_t all;
  check(sched_getaffinity(0, sizeof all, &all) == 0, "sched_getaffinity");
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  double worst_two = run_table(two, "Two cores");
  double worst_all = run_table(all, "All cores");
  std::printf(
      "\nGoal: each format at most 1.10 of the DOS report; "
      "worst %.3f on two cores, %.3f on all\n",
      worst_two, worst_all);
  bench::remove_scratch(scratch);
  return 0;
}
