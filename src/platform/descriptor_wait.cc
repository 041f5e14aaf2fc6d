#include "platform/descriptor_wait.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// Counted without the lock, which is taken only where a thread waits or
// one may: every file a run opens is counted, and threads that open file
// after file at once would otherwise all meet at it. A thread that waits
// counts itself among waiters under the lock before it looks at the
// counts, and a thread that lowers held or raises returns looks at waiters
// after it (both sequentially consistent), so either the waiter sees the
// change or the other takes the lock and wakes it.
std::mutex lock;
std::condition_variable given_back;     // a descriptor came back
std::atomic<int> held{0};               // descriptors threads hold, or are
                                        //   opening, now
std::atomic<std::uint64_t> returns{0};  // descriptors given back so far
std::atomic<int> waiters{0};            // threads in given_back.wait
// Of those held, the ones this thread holds, and the ones threads that
// wait hold: a thread that waits gives none back (a reader of a directory
// opens a file in it while it holds the directory), so when every one held
// is held by a waiter, none will come back. Under lock.
thread_local int held_here = 0;
int held_by_waiters = 0;

// Wakes the waiters, if any, to look at the counts again.
void wake_waiters() {
  if (waiters.load() > 0) {
    std::lock_guard<std::mutex> guard(lock);
    given_back.notify_all();
  }
}

}  // namespace

bool open_waiting(const std::function<bool()>& try_open) {
  while (true) {
    // Read before this one is counted: a descriptor given back in between
    // counts as one that came back, and the open is tried again.
    std::uint64_t returns_before = returns.load();
    held.fetch_add(1);
    if (try_open()) {
      ++held_here;
      return true;
    }
    int error = errno;
    held.fetch_sub(1);
    // Whoever waits on this one must look again.
    wake_waiters();
    if (error != EMFILE && error != ENFILE) {
      errno = error;
      return false;
    }
    std::unique_lock<std::mutex> guard(lock);
    waiters.fetch_add(1);
    held_by_waiters += held_here;
    given_back.notify_all();  // a waiter that waits on this one gives up
    given_back.wait(guard, [&] {
      return returns.load() != returns_before || held.load() == held_by_waiters;
    });
    held_by_waiters -= held_here;
    waiters.fetch_sub(1);
    if (returns.load() == returns_before) {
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
  held_here -= held_here > 0 ? 1 : 0;
  held.fetch_sub(1);
  returns.fetch_add(1);
  wake_waiters();
}

void descriptor_kept() {
  held_here -= held_here > 0 ? 1 : 0;
  held.fetch_sub(1);
  wake_waiters();
}

}  // namespace platform
