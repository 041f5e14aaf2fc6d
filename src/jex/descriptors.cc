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

// A reader counts as holding a descriptor from before it tries to open one,
// so that another that finds none free sees it and waits for it to come
// back, rather than giving up between this one's open and its count.
template <typename Open>
int open_counted(Open open) {
  while (true) {
    std::uint64_t returns_before;
    {
      std::lock_guard<std::mutex> guard(lock);
      ++held;
      returns_before = returns;
    }
    int fd = open();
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

}  // namespace

int open_below(int start_fd, const std::string& host_path) {
  return open_counted([&] { return open_once(start_fd, host_path); });
}

int open_file_below(int dir_fd, const char* name) {
  // O_NONBLOCK: a FIFO put in the file's place since it was examined must
  // not block the open; it changes nothing for a regular file.
  return open_counted([&] {
    return openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  });
}

void keep_descriptor() {
  std::lock_guard<std::mutex> guard(lock);
  --held;
  given_back.notify_all();
}

void close_descriptor(int fd) {
  close(fd);
  returned();
}

}  // namespace jex
