#include "run/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "run_state/fatal.h"

namespace qorl::run {

volatile std::sig_atomic_t directory_locked = 0;

namespace {

int lock_fd = -1;  // the current directory, open for the lock's lifetime

// Opens the directory and asks for the lock; false, with errno set, when
// it is not had.
bool ask_for_lock(int how) {
  if (lock_fd < 0) {
    // Not closed on exec: the file-finder holds the lock too, so that it
    // lasts while either process lives.
    lock_fd = open(".", O_RDONLY | O_DIRECTORY);
    if (lock_fd < 0) {
      return false;
    }
  }
  int result;
  while ((result = flock(lock_fd, how)) != 0 && errno == EINTR) {
  }
  if (result == 0) {
    directory_locked = 1;
  }
  return result == 0;
}

[[noreturn]] void cant_lock() {
  fatal(exit_parameter, "Can't lock this directory for the run: %s\n",
        std::strerror(errno));
}

}  // namespace

void lock_directory() {
  if (directory_locked || ask_for_lock(LOCK_EX | LOCK_NB)) {
    return;
  }
  if (errno != EWOULDBLOCK) {
    cant_lock();
  }
  if (isatty(STDERR_FILENO)) {
    std::fprintf(stderr,
                 "Waiting for the other run in this directory to end...\n");
  }
  if (!ask_for_lock(LOCK_EX)) {
    cant_lock();
  }
}

bool try_lock_directory() {
  return directory_locked || ask_for_lock(LOCK_EX | LOCK_NB);
}

}  // namespace qorl::run
