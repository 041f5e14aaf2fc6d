#include "jex/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/beneath.h"
#include "platform/descriptor_wait.h"

namespace jex {

namespace {

int open_once(int start_fd, const std::string& host_path) {
  if (host_path.empty()) {
    return fcntl(start_fd, F_DUPFD_CLOEXEC, 0);
  }
  return platform::open_beneath(start_fd, host_path.c_str(),
                                O_RDONLY | O_DIRECTORY);
}

// Opens a descriptor with open as platform::open_waiting does.
template <typename Open>
int open_counted(Open open) {
  int fd = -1;
  platform::open_waiting([&] {
    fd = open();
    return fd >= 0;
  });
  return fd;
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

int open_file_beneath(int dir_fd, const char* path) {
  return open_counted([&] {
    return platform::open_beneath(dir_fd, path, O_RDONLY | O_NONBLOCK);
  });
}

void keep_descriptor() {
  platform::descriptor_kept();
}

void close_descriptor(int fd) {
  close(fd);
  platform::descriptor_given_back();
}

}  // namespace jex
