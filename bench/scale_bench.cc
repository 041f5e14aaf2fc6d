// qorl's own work on a finished listing, at 100,000, 1,000,000 and
// 5,000,000 files: the real program, end to end, from a synthetic listing
// that a test finder hands it; then jex's walk of trees of 100,000 and
// 1,000,000 files (jex_on_trees), and of 10,000 floppy images against the
// same files in a tree (floppies_against_tree).
//
// The listing is DOS-like and the same on every run: directories of 25
// files, 8.3 names drawn from a pool of a third as many, so that most
// names stand about three times and the search often meets equal names
// and compares sizes and directories; sizes, dates and times from a fixed
// seed. The finder on PATH as "jex" links the listing in as jexdup.tmp,
// so that qorl's time is its own: reading, indexing, the duplicate pass
// and the report (to /dev/null). A run of an empty listing gives the fixed
// cost of starting qorl and the finder, which is taken off.
//
// QORLPAGES is the budget that jex would name for each listing. The peak
// memory is qorl's own (wait4), the pages used those of its -v line. The
// goals, printed with the measured figures:
//  - the time per file grows no faster than log n: at most 1.6 times from
//    100,000 to 5,000,000 files;
//  - peak memory at most 1.1 times the pages used (4 KiB each), plus 8 MiB.
#include <fcntl.h>
#include <sys/mount.h>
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
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/page_budget.h"

extern char** environ;

namespace {

std::string scratch;  // holds bin/, out/ and the listings

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::perror(what.c_str());
    std::exit(1);
  }
}

// The same listing on every machine.
std::uint32_t draw(std::uint32_t below) {
  return bench::fixed_draw(below);
}

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
}

// The listing of n files, written to path.
void write_listing(const std::string& path, unsigned long n) {
  static const char* const prefixes[] = {"GA", "UT", "DO", "SN", "PI",
                                         "TX", "MA", "LE", "SE", "IN"};
  static const char* const extensions[] = {"EXE", "COM", "DAT", "TXT",
                                           "DOC", "BAT", "SYS", "ZIP"};
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::uint32_t pool = static_cast<std::uint32_t>(n / 3 + 1);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  check(out != nullptr, path);
  std::string bytes;
  for (unsigned long i = 0; i < n; ++i) {
    if (i % 25 == 0) {
      char dir[40];
      int length = std::snprintf(dir, sizeof dir, "C:\\D%03lu\\S%05lu",
                                 i / 25 / 1000, i / 25);
      bytes += static_cast<char>(length);
      bytes.append(dir, static_cast<std::size_t>(length));
    }
    std::uint32_t k = draw(pool);
    std::string name = prefixes[k % 10];
    for (std::uint32_t v = k / 10, places = 0; places < 4; ++places) {
      name += digits[v % 36];
      v /= 36;
    }
    name += '.';
    name += extensions[k / 7 % 8];
    bytes += static_cast<char>(0x80 | name.size());
    put16(bytes, draw(0xBF7F));                      // time
    put16(bytes, (draw(20) + 5) << 9 | 1 << 5 | 1);  // date
    std::uint32_t size = k % 4 == 0 ? draw(4) : draw(100000);
    put16(bytes, size & 0xFFFF);
    put16(bytes, size >> 16);
    bytes += name;
    if (bytes.size() > (1 << 20)) {
      check(std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size(),
            path);
      bytes.clear();
    }
  }
  check(std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size(), path);
  check(std::fclose(out) == 0, path);
}

struct run_figures {
  double ms;
  long peak_kib;
  double cpu_ms;  // user and system time
};

// Runs the program in out/ with this environment alone; its standard
// output goes to stdout_path, its errors nowhere. Its time and its own peak
// memory; a failure ends the benchmark.
run_figures run_in_out(const char* binary, std::vector<std::string> arguments,
                       std::vector<std::string> env,
                       const std::string& stdout_path) {
  using clock = std::chrono::steady_clock;
  clock::time_point t0 = clock::now();
  pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    if (chdir((scratch + "/out").c_str()) != 0) {
      _exit(126);
    }
    int out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_WRONLY);
    if (out < 0 || null < 0 || dup2(out, 1) < 0 || dup2(null, 2) < 0) {
      _exit(126);
    }
    std::vector<char*> envp;
    for (std::string& e : env) {
      envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& a : arguments) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    execve(binary, argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  check(wait4(pid, &status, 0, &usage) == pid, "wait4");
  double ms =
      std::chrono::duration<double, std::milli>(clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", binary, status);
    std::exit(1);
  }
  auto ms_of = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 +
           static_cast<double>(t.tv_usec) / 1e3;
  };
  return {ms, usage.ru_maxrss, ms_of(usage.ru_utime) + ms_of(usage.ru_stime)};
}

// qorl in out/, with the listing given to the finder and the budget set.
run_figures run_qorl(const std::string& listing, unsigned budget,
                     const char* option, const std::string& stdout_path) {
  std::vector<std::string> argv = {"qorl"};
  if (option != nullptr) {
    argv.push_back(option);
  }
  return run_in_out(
      QORL_BINARY, argv,
      {"PATH=" + scratch + "/bin:/usr/bin:/bin",
       "QORL_BENCH_LISTING=" + listing, "QORLPAGES=" + std::to_string(budget)},
      stdout_path);
}

// A tree of so many empty files, 1,000 to a directory.
void build_tree(const std::string& root, unsigned long files) {
  check(mkdir(root.c_str(), 0755) == 0, root);
  char path[64];
  for (unsigned long i = 0; i < files; ++i) {
    if (i % 1000 == 0) {
      std::snprintf(path, sizeof path, "/D%04lu", i / 1000);
      check(mkdir((root + path).c_str(), 0755) == 0, root + path);
    }
    std::snprintf(path, sizeof path, "/D%04lu/F%06lu.DAT", i / 1000, i);
    int fd = open((root + path).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    check(fd >= 0, root + path);
    close(fd);
  }
}

// jex -upp over trees of 100,000 and 1,000,000 files, built in a tmpfs
// where one can be mounted (as root), else in the scratch directory: the
// time per file and jex's peak memory. Goals: at most 1.2 times the time
// per file of the smaller tree, and 16 MiB.
void jex_on_trees() {
  const std::string trees = scratch + "/trees";
  check(mkdir(trees.c_str(), 0755) == 0, trees);
  bool in_tmpfs = mount("qorl-bench", trees.c_str(), "tmpfs", 0,
                        "size=4g,nr_inodes=2m") == 0;
  std::printf(
      "\njex -upp on trees of empty files, 1,000 to a directory, %s "
      "(median of the rounds)\n",
      in_tmpfs ? "in a tmpfs" : "in the scratch directory (no tmpfs)");
  std::printf("%10s %10s %10s %10s\n", "files", "ms", "ns/file", "peak MiB");
  struct tree_row {
    unsigned long files;
    int rounds;
    double ns_per_file = 0;
    long peak_kib = 0;
  } rows[] = {{100000, 7}, {1000000, 3}};
  for (tree_row& row : rows) {
    std::string root = trees + "/T" + std::to_string(row.files);
    build_tree(root, row.files);
    std::vector<double> times;
    for (int round = -1; round < row.rounds; ++round) {  // -1 warms up
      run_figures f = run_in_out(JEX_BINARY, {"jex", "-upp"},
                                 {"JEXDRIVES=C=" + root}, "/dev/null");
      if (round >= 0) {
        times.push_back(f.ms);
        row.peak_kib = std::max(row.peak_kib, f.peak_kib);
      }
    }
    double ms = bench::median(times);
    row.ns_per_file = ms * 1e6 / static_cast<double>(row.files);
    std::printf("%10lu %10.1f %10.1f %10.1f\n", row.files, ms, row.ns_per_file,
                static_cast<double>(row.peak_kib) / 1024);
    check(unlink((scratch + "/out/jexdup.tmp").c_str()) == 0, "jexdup.tmp");
  }
  if (in_tmpfs) {
    check(umount(trees.c_str()) == 0, "umount");
  }
  std::printf(
      "goals:\n"
      "  jex per file, 1,000,000 / 100,000 files: %.2f (at most 1.2)\n"
      "  jex peak memory, 1,000,000 files:        %.1f MiB (at most 16)\n",
      rows[1].ns_per_file / rows[0].ns_per_file,
      static_cast<double>(rows[1].peak_kib) / 1024);
}

// The high page of a -v run's last line.
unsigned pages_used(const std::string& stdout_path) {
  std::FILE* f = std::fopen(stdout_path.c_str(), "r");
  check(f != nullptr, stdout_path);
  char line[256];
  unsigned pages = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::sscanf(line, "High pfloc: %*u  high page: %u", &pages);
  }
  std::fclose(f);
  return pages;
}

struct size_row {
  unsigned long files;
  int rounds;
  double ms = 0;  // median, the fixed cost taken off
  double ns_per_file = 0;
  double cpu_ns_per_file = 0;  // by user and system time
  long peak_kib = 0;
  unsigned pages = 0;
};

// A copy of bytes at path, its runs of zero blocks left as holes, as a
// floppy that is mostly empty takes little room in a tmpfs.
void write_sparse(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  check(fd >= 0, path);
  constexpr std::size_t block = 4096;
  for (std::size_t at = 0; at < bytes.size(); at += block) {
    std::size_t n = std::min(block, bytes.size() - at);
    if (bytes.find_first_not_of('\0', at) < at + n) {
      check(pwrite(fd, bytes.data() + at, n, static_cast<off_t>(at)) ==
                static_cast<ssize_t>(n),
            path);
    }
  }
  check(ftruncate(fd, static_cast<off_t>(bytes.size())) == 0, path);
  close(fd);
}

std::string read_whole(const std::string& path) {
  std::string bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  check(f != nullptr, path);
  char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
    bytes.append(chunk, n);
  }
  std::fclose(f);
  return bytes;
}

// jex -upp -m over a folder of 10,000 floppy images of 30 files each
// (one 160 KiB floppy made by mkfs.fat and mcopy, copied), against jex
// -upp over the same 300,000 files extracted to a host tree, a directory
// an image; in a tmpfs where one can be mounted. Goal: at most 1.5 times
// the time of the tree.
void floppies_against_tree() {
  constexpr int floppies = 10000;
  constexpr int files_each = 30;
  const std::string area = scratch + "/floppy-area";
  check(mkdir(area.c_str(), 0755) == 0, area);
  bool in_tmpfs = mount("qorl-bench", area.c_str(), "tmpfs", 0,
                        "size=3g,nr_inodes=1m") == 0;
  for (const char* dir : {"/files", "/floppies", "/tree"}) {
    check(mkdir((area + dir).c_str(), 0755) == 0, area + dir);
  }
  std::vector<std::string> contents;
  for (int f = 0; f < files_each; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "/files/FILE%02d.TXT", f);
    contents.push_back(
        std::string(static_cast<std::size_t>(100 + f * 50), 'a' + f % 26));
    write_sparse(area + name, contents.back());
  }
  const std::string image = area + "/floppy.img";
  const std::string make =
      "MTOOLS_SKIP_CHECK=1 PATH=/usr/sbin:/sbin:$PATH mkfs.fat -C '" + image +
      "' 160 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" +
      area + "'/files/* ::/";
  check(std::system(make.c_str()) == 0, "mkfs.fat and mcopy");
  const std::string bytes = read_whole(image);
  char path[64];
  for (int i = 0; i < floppies; ++i) {
    std::snprintf(path, sizeof path, "/floppies/D%04d.IMG", i);
    write_sparse(area + path, bytes);
    std::snprintf(path, sizeof path, "/tree/D%04d.IMG", i);
    check(mkdir((area + path).c_str(), 0755) == 0, area + path);
    for (int f = 0; f < files_each; ++f) {
      std::snprintf(path, sizeof path, "/tree/D%04d.IMG/FILE%02d.TXT", i, f);
      write_sparse(area + path, contents[static_cast<std::size_t>(f)]);
    }
  }
  std::vector<double> images, tree;
  for (int round = -1; round < 5; ++round) {  // -1 warms up
    run_figures a =
        run_in_out(JEX_BINARY, {"jex", "-upp", "-m", "C:"},
                   {"JEXDRIVES=C=" + area + "/floppies"}, "/dev/null");
    run_figures b = run_in_out(JEX_BINARY, {"jex", "-upp", "C:"},
                               {"JEXDRIVES=C=" + area + "/tree"}, "/dev/null");
    if (round >= 0) {
      images.push_back(a.ms);
      tree.push_back(b.ms);
    }
  }
  check(unlink((scratch + "/out/jexdup.tmp").c_str()) == 0, "jexdup.tmp");
  if (in_tmpfs) {
    check(umount(area.c_str()) == 0, "umount");
  }
  std::printf(
      "\njex on 10,000 floppy images of 30 files (-m) and on the same "
      "300,000 files\nextracted to a tree, %s (median of 5 rounds)\n"
      "  images %.1f ms, tree %.1f ms\n"
      "goals:\n"
      "  jex -m on the images / jex on the tree:  %.2f (at most 1.5)\n",
      in_tmpfs ? "in a tmpfs" : "in the scratch directory (no tmpfs)",
      bench::median(images), bench::median(tree),
      bench::median(images) / bench::median(tree));
}

// qorl on synthetic listings of 100,000 to 5,000,000 files; the figures,
// and the goals' ratios, printed.
void qorl_on_listings() {
  const std::string report = scratch + "/report";
  // The fixed cost: qorl and the finder started, an empty listing.
  const std::string empty = scratch + "/empty.listing";
  write_listing(empty, 0);
  std::vector<double> fixed;
  std::vector<double> fixed_cpu;
  for (int round = 0; round < 15; ++round) {
    run_figures f =
        run_qorl(empty, platform::default_page_budget, nullptr, "/dev/null");
    fixed.push_back(f.ms);
    fixed_cpu.push_back(f.cpu_ms);
  }
  const double fixed_ms = bench::median(fixed);
  const double fixed_cpu_ms = bench::median(fixed_cpu);

  std::vector<size_row> rows = {{100000, 9}, {1000000, 5}, {5000000, 3}};
  std::printf(
      "\nqorl on a finished listing (median of the rounds; %.1f ms "
      "of starting taken off)\n",
      fixed_ms);
  std::printf("%10s %7s %10s %10s %10s %8s %10s %12s\n", "files", "budget",
              "ms", "ns/file", "cpu ns/f", "pages", "peak MiB", "MiB allowed");
  for (size_row& row : rows) {
    const std::string listing =
        scratch + "/" + std::to_string(row.files) + ".listing";
    write_listing(listing, row.files);
    auto budget = static_cast<unsigned>(std::max<std::uint64_t>(
        platform::default_page_budget, platform::pages_to_index(row.files)));
    run_qorl(listing, budget, nullptr, "/dev/null");  // warms the cache
    std::vector<double> times;
    std::vector<double> cpu_times;
    for (int round = 0; round < row.rounds; ++round) {
      run_figures f = run_qorl(listing, budget, nullptr, "/dev/null");
      times.push_back(f.ms);
      cpu_times.push_back(f.cpu_ms);
      row.peak_kib = std::max(row.peak_kib, f.peak_kib);
    }
    run_qorl(listing, budget, "-vq", report);
    row.pages = pages_used(report);
    row.ms = bench::median(times) - fixed_ms;
    row.ns_per_file = row.ms * 1e6 / static_cast<double>(row.files);
    row.cpu_ns_per_file = (bench::median(cpu_times) - fixed_cpu_ms) * 1e6 /
                          static_cast<double>(row.files);
    double allowed = 1.1 * row.pages * 4.0 / 1024 + 8;
    std::printf("%10lu %7u %10.1f %10.1f %10.1f %8u %10.1f %12.1f\n", row.files,
                budget, row.ms, row.ns_per_file, row.cpu_ns_per_file, row.pages,
                static_cast<double>(row.peak_kib) / 1024, allowed);
    check(unlink(listing.c_str()) == 0, listing);
  }

  double worst_memory = 0;
  for (const size_row& row : rows) {
    double allowed = 1.1 * row.pages * 4.0 + 8 * 1024;
    worst_memory =
        std::max(worst_memory, static_cast<double>(row.peak_kib) / allowed);
  }
  std::printf(
      "\ngoals:\n"
      "  per file, 1,000,000 / 100,000 files:    %.2f\n"
      "  per file, 5,000,000 / 1,000,000 files:  %.2f\n"
      "  per file, 5,000,000 / 100,000 files:    %.2f (at most 1.6)\n"
      "  the same by processor time:             %.2f\n"
      "  peak memory / allowed, worst of three:  %.2f (at most 1.00)\n",
      rows[1].ns_per_file / rows[0].ns_per_file,
      rows[2].ns_per_file / rows[1].ns_per_file,
      rows[2].ns_per_file / rows[0].ns_per_file,
      rows[2].cpu_ns_per_file / rows[0].cpu_ns_per_file, worst_memory);
}

}  // namespace

int main(int argc, char** argv) {
  // scale_bench --listing N PATH writes the listing of N files alone, for
  // a closer look at one run (perf, time -v).
  if (argc == 4 && std::strcmp(argv[1], "--listing") == 0) {
    write_listing(argv[3], std::strtoul(argv[2], nullptr, 10));
    return 0;
  }
  scratch = bench::make_scratch("qorl-scale-bench");
  check(mkdir((scratch + "/out").c_str(), 0755) == 0, "out");
  check(mkdir((scratch + "/bin").c_str(), 0755) == 0, "bin");
  {
    std::FILE* jex = std::fopen((scratch + "/bin/jex").c_str(), "w");
    check(jex != nullptr, "bin/jex");
    std::fputs("#!/bin/sh\nexec ln -f \"$QORL_BENCH_LISTING\" jexdup.tmp\n",
               jex);
    check(std::fclose(jex) == 0, "bin/jex");
    check(chmod((scratch + "/bin/jex").c_str(), 0755) == 0, "chmod");
  }
  double load[3];
  if (getloadavg(load, 3) == 3) {
    std::printf("load average before: %.2f %.2f %.2f on %ld processors\n",
                load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN));
  }
  // scale_bench qorl, scale_bench jex and scale_bench floppies run that
  // part alone.
  if (argc == 2) {
    std::string part = argv[1];
    check(part == "qorl" || part == "jex" || part == "floppies",
          "parts: qorl, jex, floppies");
    if (part != "qorl") {
      part == "jex" ? jex_on_trees() : floppies_against_tree();
      bench::remove_scratch(scratch);
      return 0;
    }
  }

  if (argc != 2 || std::strcmp(argv[1], "qorl") == 0) {
    qorl_on_listings();
  }
  if (argc == 2) {
    bench::remove_scratch(scratch);
    return 0;
  }
  jex_on_trees();
  floppies_against_tree();
  if (getloadavg(load, 3) == 3) {
    std::printf("load average after: %.2f %.2f %.2f\n", load[0], load[1],
                load[2]);
  }
  bench::remove_scratch(scratch);
  return 0;
}
