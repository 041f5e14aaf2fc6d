/*
 * Starts a program with fork and execve, then feeds its input and collects its output in one
 * polling loop, and turns its wait status into a program_result. The argument and environment
 * arrays are built before the fork, because the child may not allocate. A fourth pipe brings back
 * the child's errno when its setup or execve fails, and the parent waits on that pipe before it
 * enters the loop. The loop runs until the program has been reaped and both output streams have
 * ended.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "gtest/gtest.h"

namespace test_support {

namespace {

constexpr const char* passed_on[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS",
                                     "LSAN_OPTIONS", "TSAN_OPTIONS",
                                     "JEXTHREADS"};

// Builds the whole environment from nothing, so a variable of the test process gets through only
// by way of passed_on. With path_dirs holding /a and /b, the first entry is PATH=/a:/b.
std::vector<std::string> make_environment(const run_options& options) {
  std::vector<std::string> env;
  if (!options.path_dirs.empty()) {
    std::string path = "PATH=";
    for (std::size_t i = 0; i < options.path_dirs.size(); ++i) {
      path += (i == 0 ? "" : ":") + options.path_dirs[i];
    }
    env.push_back(path);
  }
  if (options.posix_option_order) {
    env.push_back("_POSIX_OPTION_ORDER=1");
  }
  for (const auto& [name, value] : options.env) {
    env.push_back(name + "=" + value);
  }
  // A name the case has set is skipped, or the program would find two entries for it.
  for (const char* name : passed_on) {
    bool given = std::any_of(options.env.begin(), options.env.end(),
                             [&](const auto& e) { return e.first == name; });
    if (const char* value = std::getenv(name); value != nullptr && !given) {
      env.push_back(std::string(name) + "=" + value);
    }
  }
  return env;
}

// The array execve wants, with its closing null. It points into the strings themselves, so they
// must outlive it and stay unchanged while it is in use.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) {
    p.push_back(s.data());
  }
  p.push_back(nullptr);
  return p;
}

void set_nonblocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Reads what is there; false once the pipe is at its end.
bool drain(int fd, std::string& into) {
  // The descriptor must be non-blocking: the loop reads on until nothing is left, and would
  // otherwise hang here on a program that is alive but silent.
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return false;
    } else {
      // A terminal's master reads EIO once the program's end is closed.
      return errno == EAGAIN || errno == EINTR;
    }
  }
}

// Replaces the error pipe with a pseudo-terminal in raw mode, so that what
// is written reaches the master unchanged: ends[0] the master, ends[1] the
// terminal the program gets.
bool open_terminal(int ends[2]) {
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    return false;
  }
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct termios mode;
  if (slave < 0 || ::tcgetattr(slave, &mode) != 0) {
    return false;
  }
  ::cfmakeraw(&mode);
  ::tcsetattr(slave, TCSANOW, &mode);
  ::close(ends[0]);
  ::close(ends[1]);
  ends[0] = master;
  ends[1] = slave;
  return true;
}

}  // namespace

program_result run_program(const std::string& binary,
                           const std::vector<std::string>& args,
                           const run_options& options) {
  program_result result;
  // argv0 changes only the name the program is told; execve still starts binary.
  std::vector<std::string> argv_strings{options.argv0.value_or(binary)};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = make_environment(options);
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env_strings);

  // All ends are close-on-exec, while the copies dup2 makes on 0 to 2 are not. For exec_pipe this
  // also reports success: a working execve closes the child's write end, and the parent reads end
  // of file.
  int out_pipe[2], err_pipe[2], in_pipe[2], exec_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    result.start_failed = true;
    return result;
  }
  if (options.stderr_terminal && !open_terminal(err_pipe)) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    result.start_failed = true;
    return result;
  }
  // Writing to a program that has stopped reading must not end the test.
  ::signal(SIGPIPE, SIG_IGN);

  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  bool has_stdin = options.stdin_bytes.has_value();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to execve.
    ::setpgid(0, 0);
    // A signal mask and ignored signals survive execve, and SIGPIPE has just been ignored above,
    // so the child clears the one and resets the others.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) {
      ::signal(sig, SIG_DFL);
    }
    int in_fd = in_pipe[0];
    if (!has_stdin) {
      in_fd = ::open("/dev/null", O_RDONLY);
    }
    // The change of directory comes before execve, so a relative binary path is looked up from
    // cwd.
    if (in_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 ||
        ::dup2(err_pipe[1], 2) < 0 || (cwd != nullptr && ::chdir(cwd) != 0)) {
      int e = errno;
      if (::write(exec_pipe[1], &e, sizeof e) < 0) {
        ::_exit(126);
      }
      ::_exit(127);
    }
    // Nothing else the test process holds (ctest may hand it descriptors)
    // reaches the program: its descriptors are its own.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(binary.c_str(), argv.data(), envp.data());
    int e = errno;
    // The errno in the pipe is what tells a failed start from a program that itself exits with
    // 127.
    if (::write(exec_pipe[1], &e, sizeof e) < 0) {
      ::_exit(126);
    }
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(in_pipe[0]);
  ::close(exec_pipe[1]);
  // The parent had to drop its copies of the write ends above: with one still open, drain would
  // never see the end of that pipe.
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ::close(in_pipe[1]);
    ::close(exec_pipe[0]);
    result.start_failed = true;
    return result;
  }
  ::setpgid(pid, pid);  // also here, so the group exists before any kill

  int exec_errno = 0;
  // Blocks until the child has got through execve (0 bytes) or has sent an errno. After a failed
  // start the loop below still runs, which reaps the child.
  if (::read(exec_pipe[0], &exec_errno, sizeof exec_errno) > 0) {
    ADD_FAILURE() << "can't start " << binary << ": "
                  << std::strerror(exec_errno);
    result.start_failed = true;
  }
  ::close(exec_pipe[0]);

  set_nonblocking(out_pipe[0]);
  set_nonblocking(err_pipe[0]);
  std::string input = has_stdin ? *options.stdin_bytes : "";
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  // With nothing to write, closing now lets a program that reads the pipe see end of file at once.
  if (in_fd >= 0 && written == input.size()) {
    ::close(in_fd);
    in_fd = -1;
  } else {
    set_nonblocking(in_fd);
  }

  auto start = std::chrono::steady_clock::now();
  auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - start)
        .count();
  };
  bool out_open = true, err_open = true, exited = false, signalled = false;
  bool group_killed = false;
  int wait_status = 0;
  // A program may exit with output still in its pipes, or close its streams long before it exits,
  // so all three conditions are needed.
  while (!exited || out_open || err_open) {
    if (!exited) {
      struct rusage usage {};
      // WNOHANG keeps the loop turning while the program runs. After the call that returns pid it
      // is not made again, so wait_status keeps the final value.
      pid_t w = ::wait4(pid, &wait_status, WNOHANG, &usage);
      if (w == pid) {
        result.peak_kib = usage.ru_maxrss;
      }
      exited = w == pid;
    }
    if (exited && !group_killed) {
      // A child left behind would hold the pipes open; the group outlives
      // its leader while such a child runs.
      ::kill(-pid, SIGKILL);
      group_killed = true;
    }
    // Sent at most once. A signal_when takes the place of the delay, and is asked again on each
    // pass until it returns true.
    if (!exited && !signalled && options.signal_number != 0) {
      bool due = options.signal_when ? options.signal_when()
                                     : elapsed_ms() >= options.signal_after_ms;
      if (due) {
        ::kill(options.signal_group ? -pid : pid, options.signal_number);
        signalled = true;
      }
    }
    // The loop is not left here: later passes reap the killed program and still collect what it
    // wrote.
    if (!result.timed_out && elapsed_ms() > options.timeout_ms) {
      ::kill(-pid, SIGKILL);
      result.timed_out = true;
    }
    // poll only paces the loop. Its result is not needed, since the open descriptors are
    // non-blocking and are tried below in any case; the 2 ms limit keeps the exit, signal and
    // timeout checks going while the streams are idle.
    struct pollfd fds[3];
    int n = 0;
    if (out_open) {
      fds[n++] = {out_pipe[0], POLLIN, 0};
    }
    if (err_open) {
      fds[n++] = {err_pipe[0], POLLIN, 0};
    }
    if (in_fd >= 0) {
      fds[n++] = {in_fd, POLLOUT, 0};
    }
    ::poll(fds, static_cast<nfds_t>(n), 2);
    if (out_open) {
      out_open = drain(out_pipe[0], result.out);
    }
    if (err_open) {
      err_open = drain(err_pipe[0], result.err);
    }
    if (in_fd >= 0) {
      // A short write just moves written on: if the pipe takes 65536 of 100000 bytes, 34464 are
      // left for later passes. EAGAIN is tried again; EPIPE means that nobody reads any more, and
      // the rest is dropped.
      ssize_t k =
          ::write(in_fd, input.data() + written, input.size() - written);
      if (k > 0) {
        written += static_cast<std::size_t>(k);
      }
      if (written == input.size() || (k < 0 && errno == EPIPE)) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) {
    ::close(in_fd);
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);

  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.signal = WTERMSIG(wait_status);
  }
  return result;
}

run_options drive_run_options(const std::string& out_dir,
                              const std::string& drives,
                              const std::string& jex_binary) {
  run_options options;
  options.cwd = out_dir;
  options.env = {{"TZ", "UTC0"}, {"JEXDRIVES", drives}};
  // A relative folder in PATH would be looked up from out_dir, the working directory, so
  // jex_binary should be an absolute path.
  options.path_dirs = {
      std::filesystem::path(jex_binary).parent_path().string()};
  return options;
}

program_result run_until_signalled(const std::string& binary,
                                   const std::vector<std::string>& args,
                                   const run_options& options,
                                   const std::function<void()>& before_each) {
  program_result r;
  // The first run is made whatever r.signal holds. After twenty runs without the signal the last
  // result is returned as it is, so the caller has to check r.signal.
  for (int attempt = 0;
       attempt < 20 && (attempt == 0 || r.signal != options.signal_number);
       ++attempt) {
    before_each();
    r = run_program(binary, args, options);
  }
  return r;
}

}  // namespace test_support
