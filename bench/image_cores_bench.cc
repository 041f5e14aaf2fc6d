// qorl -ii over a FAT32 image of 100,000 files, on two processors and on
// all of them: the checksum part of the run should shrink as processors
// are added, as it does over a host tree.
//
// The image holds 500 directories of 200 files, F000.DAT to F199.DAT in
// each, of one size per name (100 to 299 bytes), so that every file is a
// candidate of -ii and all 100,000 are read. It is made from a host tree
// by mkfs.fat and mcopy. jex walks it once; its listing is then handed to
// every run by a finder of two lines on PATH, so that what is timed is
// qorl's own. The checksum part is qorl -ii's time less qorl -i's, on the
// same processors (sched_setaffinity, which the pool's size follows),
// the median of a number of rounds taken in turn.
//
// The goal, printed with the figures: on all processors, the checksum
// part takes at most 0.6 times what it takes on two. QORL=another-qorl
// measures that one instead (an older build, say).
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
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

constexpr int dir_count = 500;
constexpr int files_per_dir = 200;
constexpr int rounds = 15;

const std::string jex_binary = JEX_BINARY;
std::string qorl_binary = QORL_BINARY;

std::string scratch;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::perror(what.c_str());
    std::exit(1);
  }
}

void write_file(const std::string& path, const std::string& bytes,
                mode_t mode = 0644) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  check(fd >= 0 && write(fd, bytes.data(), bytes.size()) ==
                       static_cast<ssize_t>(bytes.size()),
        path);
  close(fd);
}

// Runs a program in scratch/out with its output thrown away; returns its
// wall-clock seconds.
double timed(std::vector<std::string> args, const std::string& path_dir) {
  return bench::run_program(
      args[0], args,
      {"PATH=" + path_dir + ":/usr/sbin:/usr/bin:/sbin:/bin",
       "JEXDRIVES=C=" + scratch + "/image.img",
       "LISTING=" + scratch + "/listing"},
      scratch + "/out", true, true);
}

void build() {
  scratch = bench::make_scratch("qorl-image-cores-bench");
  for (const char* dir : {"/tree", "/out", "/bin"}) {
    check(mkdir((scratch + dir).c_str(), 0755) == 0, scratch + dir);
  }
  for (int d = 0; d < dir_count; ++d) {
    char dir[32];
    std::snprintf(dir, sizeof dir, "/tree/D%03d", d);
    check(mkdir((scratch + dir).c_str(), 0755) == 0, scratch + dir);
    for (int f = 0; f < files_per_dir; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "/F%03d.DAT", f);
      std::string bytes(static_cast<std::size_t>(100 + f), '\0');
      for (char& c : bytes) {
        c = static_cast<char>(bench::fixed_draw(256));
      }
      write_file(scratch + dir + name, bytes);
    }
  }
  // 512-byte clusters, one or two a file: a FAT32 of 128 MiB.
  std::string image = scratch + "/image.img";
  std::string make =
      "MTOOLS_SKIP_CHECK=1 PATH=/usr/sbin:/sbin:$PATH mkfs.fat -C -F 32 -s 1 "
      "'" +
      image +
      "' 131072 >/dev/null && MTOOLS_SKIP_CHECK=1 TZ=UTC mcopy -s -m "
      "-i '" +
      image + "' '" + scratch + "'/tree/* ::/";
  check(std::system(make.c_str()) == 0, "mkfs.fat and mcopy");
  timed({jex_binary, "-upp", "C:"}, "/nonexistent");
  check(rename((scratch + "/out/jexdup.tmp").c_str(),
               (scratch + "/listing").c_str()) == 0,
        "the listing");
  write_file(scratch + "/bin/jex",
             "#!/bin/sh\nexec cp \"$LISTING\" jexdup.tmp\n", 0755);
}

void use_processors(int count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < count; ++i) {
    CPU_SET(i, &set);
  }
  check(sched_setaffinity(0, sizeof set, &set) == 0, "sched_setaffinity");
}

}  // namespace

int main() {
  if (const char* other = std::getenv("QORL")) {
    qorl_binary = other;
  }
  build();
  int all = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  const int counts[] = {2, all};
  std::vector<double> part[2], by_size[2];
  std::string bin = scratch + "/bin";
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < 2; ++i) {
      use_processors(counts[i]);
      double sizes = timed({qorl_binary, "-i", "-q", "C:"}, bin);
      double contents = timed({qorl_binary, "-ii", "-q", "C:"}, bin);
      by_size[i].push_back(sizes);
      part[i].push_back(contents - sizes);
    }
  }
  use_processors(all);
  for (int i = 0; i < 2; ++i) {
    std::printf("%2d processors: qorl -i %.1f ms, checksum part %.1f ms\n",
                counts[i], bench::median(by_size[i]) * 1000,
                bench::median(part[i]) * 1000);
  }
  std::printf("checksum part, %d processors / 2: %.2f (goal: at most 0.60)\n",
              all, bench::median(part[1]) / bench::median(part[0]));
  bench::remove_scratch(scratch);
  return 0;
}
