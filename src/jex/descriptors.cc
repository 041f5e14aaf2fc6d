#include "jex/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/beneath.h"

namespace jex {

namespace {

std::mutex lock;
std::condition_variable given_back;  // a descriptor came back
int held = 0;                        // descriptors readers hold, or are
                                     //   opening, now
std::uint64_t returns = 0;           // descriptors given back so far

int open_once(int start_fd, const std::string& host_path) {
  if (host_path.empty()) {
    return fcntl(start_fd, F_DUPFD_CLOEXEC, 0);
  }
  return platform::open_beneath(start_fd, host_path.c_str(),
                                O_RDONLY | O_DIRECTORY);
}

void returned() {
  std::lock_guard<std::mutex> guard(lock);
  --held;
  ++returns;
  given_back.notify_all();
}

}  // namespace

// A reader counts as holding a descriptor from before it tries to open one,
// so that another that finds none free sees it and waits for it to come
// back, rather than giving up between this one's open and its count.
int open_below(int start_fd, const std::string& host_path) {
  while (true) {
    std::uint64_t returns_before;
    {
      std::lock_guard<std::mutex> guard(lock);
      ++held;
      returns_before = returns;
    }
    int fd = open_once(start_fd, host_path);
    if (fd >= 0) {
      return fd;
    }
    int error = errno;
    std::unique_lock<std::mutex> guard(lock);
    --held;
    given_back.notify_all();  // whoever waits on this one must look again
    if (error != EMFILE && error != ENFILE) {
      errno = error;
      return -1;
    }
    given_back.wait(guard,
                    [&] { return returns != returns_before || held == 0; });
    if (returns == returns_before) {
      errno = error;  // nothing held, nothing to wait for
      return -1;
    }
  }
}

void close_descriptor(int fd) {
  close(fd);
  returned();
}

}  // namespace jex
