// What the fuzz targets share: the seam that turns a fatal end into an
// exception, a private scratch directory, and the program's output streams
// kept in memory.
//
// (1) platform::end_program, which every fatal end of qorl and jex calls,
//     throws program_end here; a target catches it, so that a detected
//     failure ends one input, not the process. The programs link the real
//     end_program, which exits, and throw nothing.
// (2) A target runs in a scratch directory of its own, made once with
//     mkdtemp and removed at exit: qorl reads "jexdup.tmp" and opens the
//     files of -ii relative to the current directory.
// (3) The C streams stdout and stderr, which the programs print through,
//     point at memory, so that a target can check what a run printed.
//     libFuzzer and the sanitizers keep the real error stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

struct program_end {
  int status;  // the exit status the program asked for
};

// Once per process, before the first input: makes the scratch directory,
// moves into it and points the output streams at memory.
void start_harness();

// Calls set_up (which calls start_harness) on the first call only.
void set_up_once(void (*set_up)());

// Makes a file (and its directory, when the name has one) in the scratch
// directory.
void write_file(const std::string& name, std::string_view bytes);

// The input of a target that reads it as a file: written so.
void write_input(const std::string& name, const std::uint8_t* data,
                 std::size_t size);

// Forgets what earlier runs printed.
void clear_output();

// What the run printed since clear_output, on standard output and on the
// error stream. Each is kept up to 1 MiB; the rest is cut.
std::string_view output();
std::string_view errors();

// With FUZZ_TRACE set in the environment, prints the run's exit status and
// what it printed on the real error stream; for looking into an input.
void trace_run(int status);

// A check failed: prints why, the exit status and what the run printed on
// the real error stream, and aborts, which libFuzzer and the replay driver
// report as a finding.
[[noreturn]] void fail(const char* why, int status);

}  // namespace fuzz
