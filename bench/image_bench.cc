// A FAT32 image of 20,000 files against the same files in a host tree: the
// walk of jex, and qorl -ii, over each.
//
// The tree is the same on every run: 200 directories of 100 files, the
// names F000.DAT to F099.DAT in every directory, each file 1,000 to 3,000
// bytes of one size per name, so that every file has 199 namesakes of its
// size and qorl -ii reads all 20,000. The image is made from the tree by
// mkfs.fat and mcopy (scripts/install-deps.sh installs them), so it holds
// exactly the same files. Both are built once in a private scratch
// directory and removed at the end.
//
// Each measurement runs the real program, as a user does: jex -upp C: with
// JEXDRIVES mapping C: to the image or to the tree, and qorl -ii -q C:.
// The goals: jex's walk of the image takes less time than its walk of the
// tree, and qorl -ii over the image no longer than over the tree; the side
// by side runs take turns, round after round, and print the ratios. The
// image is also read through each container qemu-img writes (qemu-utils),
// compressed ones included, and as the data track of a cue sheet: jex and
// qorl -ii through a container take at most 1.5 times what they take on
// the raw image.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"

extern char** environ;

namespace {

constexpr int tree_dirs = 200;
constexpr int files_per_dir = 100;

const std::string jex_binary = JEX_BINARY;
const std::string qorl_binary = QORL_BINARY;

std::string scratch;  // holds tree/, image.img and out/
std::string tree_root;
std::string image_path;
std::string out_dir;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::perror(what.c_str());
    std::exit(1);
  }
}

// Runs a program in out/ with JEXDRIVES set; ends the benchmark when it
// fails.
void run(const std::string& binary, std::vector<std::string> args,
         const std::string& drives) {
  args.insert(args.begin(), binary);
  bench::run_program(binary, args,
                     {"JEXDRIVES=" + drives, "TZ=UTC0", "MTOOLS_SKIP_CHECK=1",
                      "PATH=" + jex_binary.substr(0, jex_binary.rfind('/')) +
                          ":/usr/sbin:/usr/bin:/sbin:/bin"},
                     out_dir, true, true);
}

void build() {
  // Under $TMPDIR, as every benchmark keeps its scratch files.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") +
                        "/qorl-image-bench-XXXXXX";
  check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  scratch = pattern;
  tree_root = scratch + "/tree";
  image_path = scratch + "/image.img";
  out_dir = scratch + "/out";
  check(mkdir(tree_root.c_str(), 0755) == 0, tree_root);
  check(mkdir(out_dir.c_str(), 0755) == 0, out_dir);
  std::uint64_t seed = 0x9E3779B97F4A7C15;
  for (int d = 0; d < tree_dirs; ++d) {
    char dir[32];
    std::snprintf(dir, sizeof dir, "/D%03d", d);
    std::string dir_path = tree_root + dir;
    check(mkdir(dir_path.c_str(), 0755) == 0, dir_path);
    for (int f = 0; f < files_per_dir; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "/F%03d.DAT", f);
      std::string bytes(static_cast<std::size_t>(1000 + f * 20), '\0');
      for (char& c : bytes) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        c = static_cast<char>(seed);
      }
      std::string path = dir_path + name;
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      check(fd >= 0 && write(fd, bytes.data(), bytes.size()) ==
                           static_cast<ssize_t>(bytes.size()),
            path);
      close(fd);
    }
  }
  // 512-byte clusters: 4 to 6 for each file, some 100,000 in all, so a
  // FAT32 (65,525 clusters at least) of 128 MiB.
  std::string make =
      "MTOOLS_SKIP_CHECK=1 TZ=UTC PATH=/usr/sbin:/sbin:$PATH mkfs.fat -C -F "
      "32 -s 1 '" +
      image_path +
      "' 131072 >/dev/null && MTOOLS_SKIP_CHECK=1 TZ=UTC mcopy "
      "-s -m -i '" +
      image_path + "' '" + tree_root + "'/* ::/";
  check(std::system(make.c_str()) == 0, "mkfs.fat and mcopy");
}

int remove_entry(const char* path, const struct stat*, int type, struct FTW*) {
  return type == FTW_DP ? rmdir(path) : unlink(path);
}

void jex_on(const std::string& drive) {
  run(jex_binary, {"-upp", "C:"}, "C=" + drive);
}

void qorl_on(const std::string& drive) {
  run(qorl_binary, {"-ii", "-q", "C:"}, "C=" + drive);
}

void BM_jex_walk_image(benchmark::State& state) {
  for (auto _ : state) {
    jex_on(image_path);
  }
}

void BM_jex_walk_tree(benchmark::State& state) {
  for (auto _ : state) {
    jex_on(tree_root);
  }
}

void BM_qorl_ii_image(benchmark::State& state) {
  for (auto _ : state) {
    qorl_on(image_path);
  }
}

void BM_qorl_ii_tree(benchmark::State& state) {
  for (auto _ : state) {
    qorl_on(tree_root);
  }
}

// The two sides in turn, round after round, so that a change in the
// machine's load falls on both alike; image time over tree time.
double walk_ratio = 0;
double qorl_ratio = 0;

double side_by_side(benchmark::State& state,
                    void (*measure)(const std::string&),
                    const std::string& first, const std::string& second) {
  using clock = std::chrono::steady_clock;
  clock::duration one{}, two{};
  for (auto _ : state) {
    clock::time_point t0 = clock::now();
    measure(first);
    clock::time_point t1 = clock::now();
    measure(second);
    clock::time_point t2 = clock::now();
    one += t1 - t0;
    two += t2 - t1;
  }
  return static_cast<double>(one.count()) / static_cast<double>(two.count());
}

void BM_walks_side_by_side(benchmark::State& state) {
  walk_ratio = side_by_side(state, jex_on, image_path, tree_root);
  state.counters["image/tree"] = walk_ratio;
}

void BM_qorl_ii_side_by_side(benchmark::State& state) {
  qorl_ratio = side_by_side(state, qorl_on, image_path, tree_root);
  state.counters["image/tree"] = qorl_ratio;
}

// The raw image in a container, as qemu-img -O format writes it (or as a
// cue sheet's data track), and its ratios to the raw image.
struct container {
  const char* name;
  const char* format;  // qemu-img's, with its options; null: a cue sheet
                       //   of one data track of 2048-byte sectors, the
                       //   raw image
  const char* file;
  std::string path;
  double walk_ratio = 0;
  double qorl_ratio = 0;
};

container containers[] = {
    {"vhd", "vpc", "image.vhd", "", 0, 0},
    {"vdi", "vdi", "image.vdi", "", 0, 0},
    {"qcow2", "qcow2", "image.qcow2", "", 0, 0},
    {"qcow2-compressed", "qcow2 -c", "packed.qcow2", "", 0, 0},
    {"vmdk", "vmdk", "image.vmdk", "", 0, 0},
    {"vmdk-stream", "vmdk -o subformat=streamOptimized", "stream.vmdk", "", 0,
     0},
    {"vmdk-flat", "vmdk -o subformat=monolithicFlat", "flat.vmdk", "", 0, 0},
    {"cue", nullptr, "image.cue", "", 0, 0},
};

void build_containers() {
  for (container& c : containers) {
    c.path = scratch + "/" + c.file;
    if (c.format == nullptr) {
      FILE* sheet = std::fopen(c.path.c_str(), "w");
      check(sheet != nullptr, c.path);
      std::fprintf(sheet,
                   "FILE \"image.img\" BINARY\n  TRACK 01 MODE1/2048\n"
                   "    INDEX 01 00:00:00\n");
      std::fclose(sheet);
      continue;
    }
    std::string convert = std::string("qemu-img convert -q -f raw -O ") +
                          c.format + " '" + image_path + "' '" + c.path + "'";
    check(std::system(convert.c_str()) == 0, convert);
  }
}

void BM_container_walk_side_by_side(benchmark::State& state, container* c) {
  c->walk_ratio = side_by_side(state, jex_on, c->path, image_path);
  state.counters["container/raw"] = c->walk_ratio;
}

void BM_container_qorl_ii_side_by_side(benchmark::State& state, container* c) {
  c->qorl_ratio = side_by_side(state, qorl_on, c->path, image_path);
  state.counters["container/raw"] = c->qorl_ratio;
}

// The work is in the child processes: the wall clock is timed, not this
// process's CPU, over a fixed number of runs (by this process's CPU time
// the library would ask for thousands).
BENCHMARK(BM_jex_walk_image)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->UseRealTime();
BENCHMARK(BM_jex_walk_tree)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->UseRealTime();
BENCHMARK(BM_qorl_ii_image)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();
BENCHMARK(BM_qorl_ii_tree)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();
BENCHMARK(BM_walks_side_by_side)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40)
    ->UseRealTime();
BENCHMARK(BM_qorl_ii_side_by_side)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  build();
  build_containers();
  for (container& c : containers) {
    benchmark::RegisterBenchmark(
        (std::string("BM_container_walk_side_by_side/") + c.name).c_str(),
        BM_container_walk_side_by_side, &c)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20)
        ->UseRealTime();
    benchmark::RegisterBenchmark(
        (std::string("BM_container_qorl_ii_side_by_side/") + c.name).c_str(),
        BM_container_qorl_ii_side_by_side, &c)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->UseRealTime();
  }
  jex_on(image_path);  // warm the cache
  jex_on(tree_root);
  qorl_on(image_path);
  qorl_on(tree_root);
  benchmark::RunSpecifiedBenchmarks();
  if (walk_ratio > 0) {
    std::printf(
        "jex walk, image / tree, side by side: %.2f (goal: below 1.00)\n",
        walk_ratio);
  }
  if (qorl_ratio > 0) {
    std::printf(
        "qorl -ii, image / tree, side by side: %.2f (goal: at most 1.00)\n",
        qorl_ratio);
  }
  for (const container& c : containers) {
    if (c.walk_ratio > 0) {
      std::printf(
          "jex walk, %s / raw image, side by side: %.2f (goal: at most "
          "1.50)\n",
          c.name, c.walk_ratio);
    }
    if (c.qorl_ratio > 0) {
      std::printf(
          "qorl -ii, %s / raw image, side by side: %.2f (goal: at most "
          "1.50)\n",
          c.name, c.qorl_ratio);
    }
  }
  check(chdir("/") == 0, "/");
  nftw(scratch.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  return 0;
}
