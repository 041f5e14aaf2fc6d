#include "platform/descriptor_wait.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {

namespace {

std::mutex lock;
std::condition_variable given_back;  // a descriptor came back
int held = 0;                        // descriptors threads hold, or are
                                     //   opening, now
std::uint64_t returns = 0;           // descriptors given back so far
// Of those held, the ones this thread holds, and the ones threads that
// wait hold: a thread that waits gives none back (a reader of a directory
// opens a file in it while it holds the directory), so when every one held
// is held by a waiter, none will come back.
thread_local int held_here = 0;
int held_by_waiters = 0;

}  // namespace

bool open_waiting(const std::function<bool()>& try_open) {
  while (true) {
    std::uint64_t returns_before;
    {
      std::lock_guard<std::mutex> guard(lock);
      ++held;
      returns_before = returns;
    }
    if (try_open()) {
      ++held_here;
      return true;
    }
    int error = errno;
    std::unique_lock<std::mutex> guard(lock);
    --held;
    given_back.notify_all();  // whoever waits on this one must look again
    if (error != EMFILE && error != ENFILE) {
      errno = error;
      return false;
    }
    held_by_waiters += held_here;
    given_back.notify_all();  // a waiter that waits on this one gives up
    given_back.wait(guard, [&] {
      return returns != returns_before || held == held_by_waiters;
    });
    held_by_waiters -= held_here;
    if (returns == returns_before) {
      errno = error;  // nothing held, nothing to wait for
      return false;
    }
  }
}

unsigned descriptors_free(unsigned up_to) {
  // Any descriptor open here will do to copy; a run with the standard
  // streams closed still counts what it could open.
  int model = STDERR_FILENO;
  while (model >= 0 && fcntl(model, F_GETFD) < 0) {
    --model;
  }
  int opened = -1;
  if (model < 0) {
    opened = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (opened < 0) {
      return 0;
    }
    model = opened;
  }
  std::vector<int> taken;
  if (opened >= 0) {
    taken.push_back(opened);
  }
  while (taken.size() < up_to) {
    int fd = fcntl(model, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      break;
    }
    taken.push_back(fd);
  }
  for (int fd : taken) {
    close(fd);
  }
  return static_cast<unsigned>(taken.size());
}

void descriptor_given_back() {
  std::lock_guard<std::mutex> guard(lock);
  held_here -= held_here > 0 ? 1 : 0;
  --held;
  ++returns;
  given_back.notify_all();
}

void descriptor_kept() {
  std::lock_guard<std::mutex> guard(lock);
  held_here -= held_here > 0 ? 1 : 0;
  --held;
  given_back.notify_all();
}

}  // namespace platform
