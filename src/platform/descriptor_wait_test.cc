#include "platform/descriptor_wait.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(OpenWaiting, WithNothingHeldAFailedOpenIsTriedOnce) {
  // Want of descriptors too: no other thread could give one back.
  for (int error : {ENOENT, EACCES, EMFILE, ENFILE}) {
    int tries = 0;
    EXPECT_FALSE(open_waiting([&] {
      ++tries;
      errno = error;
      return false;
    }));
    EXPECT_EQ(error, errno);
    EXPECT_EQ(1, tries);
  }
}

TEST(OpenWaiting, WaitsForADescriptorAnotherThreadGivesBack) {
  ASSERT_TRUE(open_waiting([] { return true; }));  // this thread holds one
  std::atomic<bool> given_back{false};
  int tries = 0;
  std::thread other([&] {
    EXPECT_TRUE(open_waiting([&] {
      ++tries;
      if (!given_back.load()) {
        errno = EMFILE;
        return false;
      }
      return true;
    }));
    descriptor_given_back();
  });
  // The other thread finds none free and waits for this one's.
  usleep(20000);
  given_back.store(true);
  descriptor_given_back();
  other.join();
  EXPECT_EQ(2, tries);
}

TEST(DescriptorsFree, CountsUpToTheLimitAndGivesThemBack) {
  rlimit old;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
  EXPECT_EQ(4u, descriptors_free(4));
  // A limit a few above the lowest free descriptor: the free ones are
  // those below it that no open file has.
  int lowest = dup(STDERR_FILENO);
  ASSERT_LE(0, lowest);
  close(lowest);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(lowest) + 3;
  unsigned expected = 0;
  for (int fd = 0; fd < lowest + 3; ++fd) {
    expected += fcntl(fd, F_GETFD) < 0 ? 1 : 0;
  }
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
  unsigned free_now = descriptors_free(10);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &old));
  EXPECT_EQ(expected, free_now);
  // None was kept.
  int next = dup(STDERR_FILENO);
  EXPECT_EQ(lowest, next);
  close(next);
}

}  // namespace
}  // namespace platform
