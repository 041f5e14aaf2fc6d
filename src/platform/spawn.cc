#include "platform/spawn.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/process.h"

extern char** environ;

namespace platform {

volatile std::sig_atomic_t running_child = 0;

bool run_program(const char* program, const char* const* argv, bool* started) {
  std::fflush(stdout);
  struct sigaction child_action;
  if (sigaction(SIGCHLD, nullptr, &child_action) == 0 &&
      child_action.sa_handler == SIG_IGN) {
    signal(SIGCHLD, SIG_DFL);
  }

  // Hold back the ending signals until running_child names the child, so
  // that a handler never misses it; the child starts with the mask we had.
  sigset_t ending = ending_signal_set(), before;
  sigprocmask(SIG_BLOCK, &ending, &before);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigmask(&attr, &before);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  pid_t pid;
  // posix_spawnp takes char* const*, but does not change the strings.
  int failed = posix_spawnp(&pid, program, nullptr, &attr,
                            const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attr);
  if (failed == 0) {
    running_child = pid;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (started != nullptr) {
    *started = failed == 0;
  }
  if (failed != 0) {
    return false;
  }

  int status;
  pid_t waited;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  running_child = 0;
  return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string beside_this_program(const char* program) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof self) {
    return "";
  }
  std::string path(self, static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return "";
  }
  return path.substr(0, slash + 1) + program;
}

}  // namespace platform
