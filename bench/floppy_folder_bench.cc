// jex -m over a folder of 1,000 floppy images: the listing must be the same
// byte for byte on 1, 2 and 8 threads, and the walk as fast as it can be.
//
// The folder is built once under $TMPDIR (or /tmp): one 160 KiB floppy made
// by mkfs.fat and mcopy with 10 files, copied 1,000 times, each copy its
// own file. Each round runs the real jex -upp -m C: with JEXDRIVES mapping
// C: to the folder, on each thread count in turn, so that a change in the
// machine's load falls on all alike; it prints the mean time of each count
// and its ratio to one thread. With JEX_BASELINE set to another jex (an
// older build, say), that one is run in the same rounds on the default
// thread count and the ratio of this jex to it is printed too.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"

extern char** environ;

namespace {

constexpr int floppies = 1000;
constexpr int rounds = 10;

std::string scratch;

using bench::check;
using bench::read_file;

// Runs jex -upp -m C: in out/ on a number of threads (0: jex's default);
// returns the listing it wrote.
std::string run_jex(const std::string& binary, int threads) {
  std::vector<std::string> env = {"JEXDRIVES=C=../floppies", "TZ=UTC0"};
  if (threads > 0) {
    env.push_back("JEXTHREADS=" + std::to_string(threads));
  }
  std::string out = scratch + "/out";
  bench::run_program(binary, {binary, "-upp", "-m", "C:"}, env, out, false,
                     false);
  std::string listing = read_file(out + "/jexdup.tmp");
  unlink((out + "/jexdup.tmp").c_str());
  return listing;
}

void build() {
  scratch = bench::make_scratch("qorl-floppy-bench");
  for (const char* dir : {"/floppies", "/out", "/files"}) {
    check(mkdir((scratch + dir).c_str(), 0755) == 0, scratch + dir);
  }
  for (int f = 0; f < 10; ++f) {
    std::ofstream(scratch + "/files/FILE" + std::to_string(f) + ".TXT")
        << std::string(static_cast<std::size_t>(100 + f * 50), 'a' + f);
  }
  std::string image = scratch + "/floppy.img";
  std::string make =
      "MTOOLS_SKIP_CHECK=1 TZ=UTC PATH=/usr/sbin:/sbin:$PATH mkfs.fat -C '" +
      image + "' 160 >/dev/null && MTOOLS_SKIP_CHECK=1 TZ=UTC mcopy -m -i '" +
      image + "' '" + scratch + "'/files/* ::/";
  check(std::system(make.c_str()) == 0, "mkfs.fat and mcopy");
  std::string bytes = read_file(image);
  for (int i = 0; i < floppies; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/floppies/D%04d.IMG", i);
    std::ofstream(scratch + name, std::ios::binary) << bytes;
  }
}

}  // namespace

int main() {
  build();
  const std::string jex = JEX_BINARY;
  const char* baseline = std::getenv("JEX_BASELINE");
  const int counts[] = {1, 2, 8};
  double seconds[3] = {};
  double base_seconds = 0;
  double default_seconds = 0;
  std::string first = run_jex(jex, 1);
  using clock = std::chrono::steady_clock;
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < 3; ++i) {
      clock::time_point t0 = clock::now();
      std::string listing = run_jex(jex, counts[i]);
      seconds[i] += std::chrono::duration<double>(clock::now() - t0).count();
      if (listing != first) {
        std::fprintf(stderr, "the listing on %d threads differs\n", counts[i]);
        return 1;
      }
    }
    if (baseline != nullptr) {
      clock::time_point t0 = clock::now();
      run_jex(jex, 0);
      clock::time_point t1 = clock::now();
      run_jex(baseline, 0);
      clock::time_point t2 = clock::now();
      default_seconds += std::chrono::duration<double>(t1 - t0).count();
      base_seconds += std::chrono::duration<double>(t2 - t1).count();
    }
  }
  std::printf(
      "jex -m over %d floppy images, %zu bytes of listing, the same "
      "on 1, 2 and 8 threads\n",
      floppies, first.size());
  for (int i = 0; i < 3; ++i) {
    std::printf("  %d thread%s: %7.1f ms  (%.2fx one thread)\n", counts[i],
                counts[i] == 1 ? " " : "s", 1000 * seconds[i] / rounds,
                seconds[i] / seconds[0]);
  }
  if (baseline != nullptr) {
    std::printf("  default threads: %7.1f ms, %s: %7.1f ms (%.2fx)\n",
                1000 * default_seconds / rounds, baseline,
                1000 * base_seconds / rounds, default_seconds / base_seconds);
  }
  bench::remove_scratch(scratch);
  return 0;
}
