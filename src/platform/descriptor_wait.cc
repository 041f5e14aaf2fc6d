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
    given_back.wait(guard,
                    [&] { return returns != returns_before || held == 0; });
    if (returns == returns_before) {
      errno = error;  // nothing held, nothing to wait for
      return false;
    }
  }
}

unsigned descriptors_free(unsigned up_to) {
  std::vector<int> taken;
  while (taken.size() < up_to) {
    int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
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
  --held;
  ++returns;
  given_back.notify_all();
}

void descriptor_kept() {
  std::lock_guard<std::mutex> guard(lock);
  --held;
  given_back.notify_all();
}

}  // namespace platform
