#include "jex/descriptors.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace jex {

namespace {

std::mutex lock;
std::condition_variable given_back;  // a descriptor came back
int held = 0;                        // descriptors readers hold, or are
                                     //   opening, now
std::uint64_t returns = 0;           // descriptors given back so far

// False once the kernel has said it has no openat2.
std::atomic<bool> have_openat2{true};

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One name at a time from the start, each without following a link.
int open_step_by_step(int start_fd, const std::string& host_path) {
  int fd = start_fd;
  std::size_t begin = 0;
  while (true) {
    std::size_t end = host_path.find('/', begin);
    bool last = end == std::string::npos;
    std::string name = host_path.substr(begin, last ? end : end - begin);
    int next = openat(fd, name.c_str(),
                      last ? directory_flags : directory_flags | O_PATH);
    int error = errno;
    if (fd != start_fd) {
      close(fd);
    }
    if (next < 0 || last) {
      errno = error;
      return next;
    }
    fd = next;
    begin = end + 1;
  }
}

int open_once(int start_fd, const std::string& host_path) {
  if (host_path.empty()) {
    return fcntl(start_fd, F_DUPFD_CLOEXEC, 0);
  }
  if (have_openat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = directory_flags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: a rename elsewhere raced with the lookup; it may be retried.
    for (int tries = 0; tries < 64; ++tries) {
      long fd =
          syscall(SYS_openat2, start_fd, host_path.c_str(), &how, sizeof how);
      if (fd >= 0) {
        return static_cast<int>(fd);
      }
      if (errno != EAGAIN && errno != EINTR) {
        break;
      }
    }
    if (errno == ENOSYS) {
      have_openat2.store(false, std::memory_order_relaxed);
    } else if (errno != EPERM) {
      return -1;  // EPERM too where a filter refuses the call itself
    }
  }
  return open_step_by_step(start_fd, host_path);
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
