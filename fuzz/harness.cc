/*
 * Lets a fuzz target run the program's code inside one process and look at what it printed and how
 * it ended. start_harness moves into a fresh scratch directory and points stdout and stderr at
 * memory buffers, so it has to run before anything is captured. For each input a target clears the
 * streams, runs the code, catches program_end if it is thrown, and compares the captured text.
 */
#include "harness.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/end_program.h"

namespace platform {

// Throwing in place of exiting unwinds to the target's catch, so the process lives on to take the
// next input.
void end_program(int status) {
  throw fuzz::program_end{status};
}

}  // namespace platform

namespace fuzz {

namespace {

constexpr std::size_t capture_size = 1 << 20;

char output_area[capture_size];
char error_area[capture_size];

std::FILE* real_stderr = nullptr;  // the error stream before start_harness
std::string scratch_path;

// Runs at normal exit only: abort skips atexit handlers, so a failed check leaves its scratch
// directory behind.
void remove_scratch_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch_path, ignored);
}

std::FILE* memory_stream(char* area) {
  std::FILE* stream = fmemopen(area, capture_size, "w");
  if (stream == nullptr) {
    std::perror("fuzz harness: fmemopen");
    std::abort();
  }
  return stream;
}

// The stream's position is the length, so bytes left from a longer earlier run are not seen. The
// view points into the static buffer and holds only until the stream is next written; copy it to
// keep it.
std::string_view captured(std::FILE* stream, const char* area) {
  std::fflush(stream);
  long length = std::ftell(stream);
  return std::string_view(area, length < 0 ? 0 : length);
}

}  // namespace

void start_harness() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
      "/qorl-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) {
    std::perror("fuzz harness: scratch directory");
    std::abort();
  }
  scratch_path = pattern;
  std::atexit(remove_scratch_dir);

  std::fflush(stdout);
  std::fflush(stderr);
  // Saved before stderr is replaced, as the harness's own messages must not land in the captured
  // text.
  real_stderr = stderr;
  stdout = memory_stream(output_area);
  stderr = memory_stream(error_area);
}

void set_up_once(void (*set_up)()) {
  static bool done = false;
  if (!done) {
    done = true;
    set_up();
  }
}

void write_input(const std::string& name, const std::uint8_t* data,
                 std::size_t size) {
  write_file(name, std::string_view(reinterpret_cast<const char*>(data), size));
}

void write_file(const std::string& name, std::string_view bytes) {
  std::filesystem::path path(name);
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path());
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) {
    std::fprintf(real_stderr, "fuzz harness: can't write %s\n", name.c_str());
    std::abort();
  }
}

// Rewinding is enough to empty a capture; clearerr also drops an error left by output that overran
// the buffer.
void clear_output() {
  for (std::FILE* stream : {stdout, stderr}) {
    std::fflush(stream);
    std::clearerr(stream);
    std::fseek(stream, 0, SEEK_SET);
  }
}

std::string_view output() {
  return captured(stdout, output_area);
}
std::string_view errors() {
  return captured(stderr, error_area);
}

namespace {

// %.*s stops at a zero byte, so the byte count can exceed the text shown.
void print_run(int status) {
  std::string_view out = output();
  std::string_view err = errors();
  std::fprintf(real_stderr,
               "exit status: %d\n"
               "standard output (%zu bytes):\n%.*s\n"
               "error stream (%zu bytes):\n%.*s\n",
               status, out.size(), static_cast<int>(out.size()), out.data(),
               err.size(), static_cast<int>(err.size()), err.data());
  std::fflush(real_stderr);
}

}  // namespace

void trace_run(int status) {
  static const bool tracing = std::getenv("FUZZ_TRACE") != nullptr;
  if (tracing) {
    print_run(status);
  }
}

void fail(const char* why, int status) {
  std::fprintf(real_stderr, "fuzz check failed: %s\n", why);
  print_run(status);
  std::abort();
}

}  // namespace fuzz
