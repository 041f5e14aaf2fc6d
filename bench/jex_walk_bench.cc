// jex's walk against a bare walk of the same tree.
//
// The tree is DOS-like and the same on every run: 100,000 files with 8.3
// names in mixed case, 1,000 directories up to four levels deep, sizes and
// dates drawn from a fixed seed. It is built once in a private scratch
// directory and removed at the end.
//
// bare_walk only reads every directory and stats every file, each relative
// to its parent's descriptor, single-threaded: the least any walk must do.
// jex_walk is jex's own walk writing the listing (names checked, entries
// sorted, records written to the unnamed file, linked at the end). The goal
// is jex_walk within 1.5 times bare_walk from a warm cache; side_by_side
// runs the two in turn and prints the ratio of their times.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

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

// A small fixed-seed generator, so the tree is the same on every machine.
std::uint64_t seed = 0x9E3779B97F4A7C15;
std::uint32_t draw(std::uint32_t below) {
  seed ^= seed << 13;
  seed ^= seed >> 7;
  seed ^= seed << 17;
  return static_cast<std::uint32_t>(seed % below);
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
  const char* tmp = std::getenv("TMPDIR");
  std::string templ =
      std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/jex-bench-XXXXXX";
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  check(mkdtemp(buffer.data()) != nullptr, "mkdtemp");
  scratch = buffer.data();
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

int remove_entry(const char* path, const struct stat*, int type, struct FTW*) {
  return type == FTW_DP ? rmdir(path) : unlink(path);
}

void remove_tree() {
  nftw(scratch.c_str(), remove_entry, 32, FTW_DEPTH | FTW_PHYS);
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

std::uint64_t jex_walk() {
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
  for (auto _ : state) {
    benchmark::DoNotOptimize(jex_walk());
  }
  state.counters["files"] = static_cast<double>(jex_walk());
}

// Both walks in turn, round after round, so that a change in the machine's
// load falls on both alike; the ratio of their summed times is kept as a
// counter and printed at the end.
double side_by_side_ratio = 0;

void BM_side_by_side(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  clock::duration bare{}, jex{};
  for (auto _ : state) {
    clock::time_point t0 = clock::now();
    benchmark::DoNotOptimize(bare_walk());
    clock::time_point t1 = clock::now();
    benchmark::DoNotOptimize(jex_walk());
    clock::time_point t2 = clock::now();
    bare += t1 - t0;
    jex += t2 - t1;
  }
  side_by_side_ratio =
      static_cast<double>(jex.count()) / static_cast<double>(bare.count());
  state.counters["jex/bare"] = side_by_side_ratio;
}

BENCHMARK(BM_bare_walk)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_jex_walk)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_side_by_side)->Unit(benchmark::kMillisecond)->MinTime(4.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  build_tree();
  check(chdir(out_dir.c_str()) == 0, out_dir);
  bare_walk();  // warm the cache
  jex_walk();
  benchmark::RunSpecifiedBenchmarks();
  if (side_by_side_ratio > 0) {
    std::printf(
        "jex walk / bare walk, side by side: %.2f (goal: at most "
        "1.50)\n",
        side_by_side_ratio);
  }
  check(chdir("/") == 0, "/");
  remove_tree();
  benchmark::Shutdown();
  return 0;
}
