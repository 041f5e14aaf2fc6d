// A folder of 1,000 ZIP files against the same files extracted to a host
// tree: jex -upp -m over the archives against jex -upp over the tree (the
// listing must cost at most 1.5 times as much), and qorl -ii over each
// (over the archives at most what it costs over the tree, as a member's
// checksum is the CRC-32 its archive keeps).
//
// Built once under $TMPDIR (or /tmp): one archive made by Debian's zip of
// 10 files in two folders, half stored and half deflated, copied 1,000
// times, each copy its own file; the tree holds a folder per archive with
// the files unzip extracted from it. Each round runs the four commands in
// turn, so that a change in the machine's load falls on all alike; the mean
// of each and the two ratios are printed.
#include <fcntl.h>
#include <ftw.h>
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

constexpr int archives = 1000;
constexpr int rounds = 5;

std::string scratch;

using bench::check;
using bench::read_file;

// Runs a program in out/ with C: mapped to a folder of the scratch
// directory; returns its time in seconds.
double run(const std::string& binary, const std::vector<std::string>& args,
           const std::string& drive) {
  std::vector<std::string> all = {binary};
  all.insert(all.end(), args.begin(), args.end());
  std::string out = scratch + "/out";
  double seconds = bench::run_program(
      binary, all,
      {"JEXDRIVES=C=../" + drive, "TZ=UTC0", "PATH=" JEX_DIR ":/usr/bin:/bin"},
      out, true, false);
  unlink((out + "/jexdup.tmp").c_str());
  return seconds;
}

void build() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
      "/qorl-zip-bench-XXXXXX";
  check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  scratch = pattern;
  for (const char* dir :
       {"/zips", "/tree", "/out", "/files", "/files/DOCS", "/files/BIN"}) {
    check(mkdir((scratch + dir).c_str(), 0755) == 0, scratch + dir);
  }
  for (int f = 0; f < 5; ++f) {
    std::string text;
    for (int line = 0; line < 20 + f * 10; ++line) {
      text += "line " + std::to_string(line) + " of file " + std::to_string(f) +
              "\r\n";
    }
    std::ofstream(scratch + "/files/DOCS/DOC" + std::to_string(f) + ".TXT")
        << text;
    std::string bin(static_cast<std::size_t>(2000 + f * 500), '\0');
    for (std::size_t i = 0; i < bin.size(); ++i) {
      bin[i] = static_cast<char>((i * 7919 + f) % 251);
    }
    std::ofstream(scratch + "/files/BIN/PROG" + std::to_string(f) + ".EXE",
                  std::ios::binary)
        << bin;
  }
  std::string make = "cd '" + scratch +
                     "/files' && TZ=UTC zip -q -X -n .EXE ../one.zip "
                     "DOCS/*.TXT BIN/*.EXE";
  check(std::system(make.c_str()) == 0, "zip");
  std::string bytes = read_file(scratch + "/one.zip");
  for (int i = 0; i < archives; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Z%04d", i);
    std::ofstream(scratch + "/zips/" + name + ".ZIP", std::ios::binary)
        << bytes;
    std::string unzip = "cd '" + scratch + "/tree' && mkdir " + name +
                        " && TZ=UTC unzip -q -d " + name + " ../one.zip";
    check(std::system(unzip.c_str()) == 0, "unzip");
  }
}

int remove_entry(const char* path, const struct stat*, int type, struct FTW*) {
  return type == FTW_DP ? rmdir(path) : unlink(path);
}

}  // namespace

int main() {
  build();
  const std::string jex = JEX_DIR "/jex";
  const std::string qorl = QORL_BINARY;
  double list_zips = 0;
  double list_tree = 0;
  double ii_zips = 0;
  double ii_tree = 0;
  for (int round = 0; round < rounds; ++round) {
    list_zips += run(jex, {"-upp", "-m", "C:"}, "zips");
    list_tree += run(jex, {"-upp", "C:"}, "tree");
    ii_zips += run(qorl, {"-ii", "C: -m"}, "zips");
    ii_tree += run(qorl, {"-ii", "C:"}, "tree");
  }
  std::printf("%d ZIP files of 10 members against the same files extracted\n",
              archives);
  std::printf(
      "  jex -upp:  archives %7.1f ms, tree %7.1f ms  (%.2fx; at "
      "most 1.5x)\n",
      1000 * list_zips / rounds, 1000 * list_tree / rounds,
      list_zips / list_tree);
  std::printf(
      "  qorl -ii:  archives %7.1f ms, tree %7.1f ms  (%.2fx; at "
      "most 1x)\n",
      1000 * ii_zips / rounds, 1000 * ii_tree / rounds, ii_zips / ii_tree);
  nftw(scratch.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  return 0;
}
