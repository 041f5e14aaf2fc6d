// What the benchmarks share: a private scratch directory under $TMPDIR
// (or /tmp), removed with all it holds at the end, the median of a round
// of timings, a program run and timed, and the end of a benchmark whose
// setting-up failed.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bench {

// Ends the benchmark, saying what failed, unless ok.
inline void check(bool ok, const std::string& what) {
  if (!ok) {
    std::perror(what.c_str());
    std::exit(1);
  }
}

// The bytes of a file; "" when it can't be read.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

// Makes $TMPDIR/NAME-XXXXXX; ends the benchmark when it can't.
inline std::string make_scratch(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/" +
                      name + "-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return templ;
}

inline int remove_entry(const char* path, const struct stat*, int, FTW*) {
  return ::remove(path);
}

inline void remove_scratch(const std::string& path) {
  nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// A small fixed-seed generator (xorshift), so that what a benchmark builds
// is the same on every machine: a number below below.
inline std::uint32_t fixed_draw(std::uint32_t below) {
  static std::uint64_t seed = 0x9E3779B97F4A7C15;
  seed ^= seed << 13;
  seed ^= seed >> 7;
  seed ^= seed << 17;
  return static_cast<std::uint32_t>(seed % below);
}

// Runs the program at binary with args (args[0] its name) and exactly the
// environment env, in directory dir, its standard output and its errors
// thrown away where asked. Ends the benchmark unless the program ends with
// status 0; returns its wall-clock seconds.
inline double run_program(const std::string& binary,
                          std::vector<std::string> args,
                          std::vector<std::string> env, const std::string& dir,
                          bool quiet_output, bool quiet_errors) {
  std::vector<char*> envp;
  for (std::string& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet_output) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (quiet_errors) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int error = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(),
                          envp.data());
  posix_spawn_file_actions_destroy(&actions);
  errno = error;
  check(error == 0, binary);
  int status;
  check(waitpid(pid, &status, 0) == pid, binary);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", binary.c_str());
    std::exit(1);
  }
  return seconds;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2]
                           : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace bench
