// Runs a real program the way a user's shell would, but in a fully
// controlled setting: a chosen working directory, an environment that holds
// only what the case gives it, optional bytes on standard input, and an
// optional signal sent after a delay or once a condition holds. Returns
// what the program wrote, as exact bytes, and how it ended.
//
// The program gets descriptors 0 to 2 and no others. It runs as the leader
// of a process group of its own; when it has
// ended, whatever is left in that group (a child it left behind) is killed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct run_options {
  std::string cwd;                     // working directory; "" keeps ours
  std::optional<std::string> argv0;    // argv[0]; none: the binary's path
  std::vector<std::string> path_dirs;  // PATH, joined with ':'; when empty
                                       //   PATH is not set at all
  bool posix_option_order = false;     // set _POSIX_OPTION_ORDER=1
  std::vector<std::pair<std::string, std::string>> env;  // further variables
  std::optional<std::string> stdin_bytes;  // none: stdin is /dev/null
  bool stderr_terminal = false;       // the error stream is a terminal (a raw
                                      //   pseudo-terminal), not a pipe
  int signal_number = 0;              // 0: send no signal
  bool signal_group = false;          // send it to the whole group, as
                                      //   a terminal's Ctrl-C does
  int signal_after_ms = 0;            // delay, counted from the start
  std::function<bool()> signal_when;  // or: once this returns true
  int timeout_ms = 30000;             // then SIGKILL, and timed_out set
};

struct program_result {
  std::string out;            // standard output, exact bytes
  std::string err;            // standard error, exact bytes
  int status = -1;            // exit status; -1 when ended by a signal
  int signal = 0;             // the terminating signal, 0 when it exited
  bool timed_out = false;     // killed because it ran past timeout_ms
  bool start_failed = false;  // could not be started at all
  long peak_kib = 0;          // the largest resident set of the program or
                              //   of a child it waited for, in KiB
};

// Variables the sanitizers read
// (ASAN_OPTIONS, UBSAN_OPTIONS, LSAN_OPTIONS, TSAN_OPTIONS) are passed on
// when set here, since they change nothing but how a sanitizer report
// looks; so is JEXTHREADS, which changes only how many threads jex walks
// with, so that a whole suite can run with each number. A variable the
// options give wins.
program_result run_program(const std::string& binary,
                           const std::vector<std::string>& args,
                           const run_options& options);

// How the tests of jex and of qorl over its listing run them: from the
// folder out_dir, with drives as JEXDRIVES, in UTC, and with PATH the
// folder of the jex under test, so that qorl starts that one.
run_options drive_run_options(const std::string& out_dir,
                              const std::string& drives,
                              const std::string& jex_binary);

// Runs the program, with before_each first, until it ends by the signal
// that options sends, twenty times at most: on a busy machine a program may
// finish before the moment its signal_when waits for comes.
program_result run_until_signalled(const std::string& binary,
                                   const std::vector<std::string>& args,
                                   const run_options& options,
                                   const std::function<void()>& before_each);

}  // namespace test_support
