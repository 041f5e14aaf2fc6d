#include "platform/beneath.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace platform {

namespace beneath {

int system_openat2(int dir_fd, const char* path, const open_how* how) {
  return static_cast<int>(syscall(SYS_openat2, dir_fd, path, how, sizeof *how));
}

openat2_function openat2_call = system_openat2;

namespace {

// False once the kernel has said it has no openat2: every later open goes
// the component-by-component way at once.
std::atomic<bool> have_openat2{true};

}  // namespace

void forget_missing_openat2() {
  have_openat2.store(true, std::memory_order_relaxed);
}

namespace {

// Races with renames rarely last; past this many tries the path is opened
// the other way, which needs no retry.
constexpr int openat2_tries = 64;

// One component at a time from dir_fd, each without following a link.
int open_step_by_step(int dir_fd, const char* path, int flags) {
  if (path[0] == '\0' || path[0] == '/') {
    errno = path[0] == '\0' ? ENOENT : EXDEV;
    return -1;
  }
  int fd = dir_fd;
  const char* p = path;
  while (true) {
    const char* end = std::strchr(p, '/');
    std::string name = end != nullptr ? std::string(p, end) : std::string(p);
    // Doubled or trailing separators name nothing more, as for openat2.
    while (end != nullptr && end[1] == '/') {
      ++end;
    }
    bool last = end == nullptr || end[1] == '\0';
    // A trailing separator asks for a directory; the name is opened
    // without it, which would follow a link.
    int last_flags = end != nullptr ? flags | O_DIRECTORY : flags;
    int next;
    if (name == "..") {
      errno = EXDEV;
      next = -1;
    } else {
      next = openat(
          fd, name.c_str(),
          last ? last_flags : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    int error = errno;
    if (fd != dir_fd) {
      close(fd);
    }
    if (next < 0 || last) {
      errno = error;
      return next;
    }
    fd = next;
    p = end + 1;
  }
}

}  // namespace

}  // namespace beneath

int open_beneath(int dir_fd, const char* path, int flags) {
  flags |= O_NOFOLLOW | O_CLOEXEC;
  if (beneath::have_openat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int tries = 0; tries < beneath::openat2_tries; ++tries) {
      int fd = beneath::openat2_call(dir_fd, path, &how);
      if (fd >= 0) {
        return fd;
      }
      if (errno != EAGAIN && errno != EINTR) {
        break;
      }
    }
    if (errno == ENOSYS) {
      beneath::have_openat2.store(false, std::memory_order_relaxed);
    } else if (errno != EPERM && errno != EAGAIN && errno != EINTR) {
      return -1;
    }
  }
  return beneath::open_step_by_step(dir_fd, path, flags);
}

}  // namespace platform
