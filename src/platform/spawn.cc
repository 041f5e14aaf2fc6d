#include "platform/spawn.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

namespace platform {

bool run_program(const char* program, const char* const* argv) {
  std::fflush(stdout);
  pid_t pid;
  // posix_spawnp takes char* const*, but does not change the strings.
  if (posix_spawnp(&pid, program, nullptr, nullptr,
                   const_cast<char* const*>(argv), environ) != 0) {
    return false;
  }
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform
