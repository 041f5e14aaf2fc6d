#include "platform/beneath.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/scratch_dir.h"

namespace platform {
namespace {

// What the openat2 stand-in does on each call, in turn; the last entry
// goes on for every call after it. 0: the real call; else the call fails
// with that errno.
std::vector<int> script;
int calls = 0;

int scripted_openat2(int dir_fd, const char* path, const open_how* how) {
  // The index stops at the last entry: {EAGAIN, EAGAIN, 0} fails twice and then makes the real
  // call, while {EAGAIN} fails all 64 tries. The script must not be empty, or size() - 1 wraps
  // round.
  int outcome = script[std::min<std::size_t>(calls, script.size() - 1)];
  ++calls;
  if (outcome == 0) {
    return beneath::system_openat2(dir_fd, path, how);
  }
  errno = outcome;
  return -1;
}

struct beneath_case {
  const char* name;
  std::vector<int> openat2;  // the script
  const char* path;
  const char* contents;  // what opens; null when nothing may
  int error;             // then errno; 0 when any error will do
  // One means no retry, even where the path is then opened step by step, since plain openat calls
  // are not counted. The 64 of the endless race is openat2_tries in beneath.cc and must change
  // with it.
  int calls;             // openat2 calls made
};

void PrintTo(const beneath_case& c, std::ostream* os) {
  *os << c.name;
}

// Below the directory base: dir/file.txt, link -> dir/file.txt,
// linkdir -> dir; beside it, outside.txt.
const beneath_case beneath_cases[] = {
    // How openat2's answers are taken.
    {"OneCall", {0}, "dir/file.txt", "file", 0, 1},
    {"RaceTriedAgain", {EAGAIN, EAGAIN, 0}, "dir/file.txt", "file", 0, 3},
    {"SignalTriedAgain", {EINTR, 0}, "dir/file.txt", "file", 0, 2},
    {"EndlessRaceGoesStepByStep", {EAGAIN}, "dir/file.txt", "file", 0, 64},
    {"RefusedByAFilterGoesStepByStep", {EPERM}, "dir/file.txt", "file", 0, 1},
    {"NoSuchCallGoesStepByStep", {ENOSYS}, "dir/file.txt", "file", 0, 1},
    {"MissingIsTheAnswer", {ENOENT}, "dir/file.txt", nullptr, ENOENT, 1},
    {"LinkIsTheAnswer", {ELOOP}, "dir/file.txt", nullptr, ELOOP, 1},
    {"NoDescriptorIsTheAnswer", {EMFILE}, "dir/file.txt", nullptr, EMFILE, 1},
    {"LeavingIsTheAnswer", {EXDEV}, "dir/file.txt", nullptr, EXDEV, 1},
    // What the kernel's resolution refuses.
    {"KernelLinkLast", {0}, "link", nullptr, ELOOP, 1},
    {"KernelLinkOnTheWay", {0}, "linkdir/file.txt", nullptr, ELOOP, 1},
    {"KernelDotDotOut", {0}, "../outside.txt", nullptr, EXDEV, 1},
    {"KernelAbsolute", {0}, "/etc/passwd", nullptr, EXDEV, 1},
    // The same refused one component at a time.
    {"StepsDoubledSeparator", {EPERM}, "dir//file.txt", "file", 0, 1},
    {"StepsMissing", {EPERM}, "dir/none.txt", nullptr, ENOENT, 1},
    {"StepsLinkLast", {EPERM}, "link", nullptr, ELOOP, 1},
    {"StepsLinkOnTheWay", {EPERM}, "linkdir/file.txt", nullptr, 0, 1},
    {"StepsLinkWithTrailingSlash", {EPERM}, "linkdir/", nullptr, 0, 1},
    {"StepsFileAsDirectory", {EPERM}, "dir/file.txt/", nullptr, ENOTDIR, 1},
    {"StepsDotDotOut", {EPERM}, "../outside.txt", nullptr, EXDEV, 1},
    {"StepsDotDotInside", {EPERM}, "dir/../link", nullptr, EXDEV, 1},
    {"StepsAbsolute", {EPERM}, "/etc/passwd", nullptr, EXDEV, 1},
    {"StepsEmpty", {EPERM}, "", nullptr, ENOENT, 1},
};

class OpenBeneath : public testing::TestWithParam<beneath_case> {
 protected:
  void SetUp() override {
    dir.make_dir("base");
    dir.make_dir("base/dir");
    dir.write_file("base/dir/file.txt", "file");
    dir.write_file("outside.txt", "outside");
    // Both targets stay inside base, so a refusal comes from the link itself and not from leaving
    // the directory.
    ASSERT_EQ(0, symlink("dir/file.txt", dir.path_of("base/link").c_str()));
    ASSERT_EQ(0, symlink("dir", dir.path_of("base/linkdir").c_str()));
    base_fd = open(dir.path_of("base").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_LE(0, base_fd);
    calls = 0;
    beneath::openat2_call = scripted_openat2;
    // An ENOSYS answer is remembered for the whole process; left over from an earlier test, it
    // would keep the script from being called at all.
    beneath::forget_missing_openat2();
  }
  void TearDown() override {
    beneath::openat2_call = beneath::system_openat2;
    beneath::forget_missing_openat2();
    close(base_fd);
  }
  test_support::scratch_dir dir;
  // Stays -1 when SetUp fails early; TearDown still runs, and its close then merely fails.
  int base_fd = -1;
};

TEST_P(OpenBeneath, OpensOnlyWhatLiesBelowWithNoLinkFollowed) {
  const beneath_case& c = GetParam();
  script = c.openat2;
  errno = 0;
  int fd = open_beneath(base_fd, c.path, O_RDONLY);
  // Saved at once, because the checks and close below may change errno.
  int error = errno;
  EXPECT_EQ(c.calls, calls);
  if (c.contents == nullptr) {
    EXPECT_EQ(-1, fd);
    if (fd >= 0) {
      close(fd);
    } else if (c.error != 0) {
      EXPECT_EQ(c.error, error) << std::strerror(error);
    } else {
      // Means something only because errno was zeroed before the open.
      EXPECT_NE(0, error);
    }
    return;
  }
  ASSERT_LE(0, fd) << std::strerror(error);
  EXPECT_EQ(c.contents, test_support::read_and_close(fd));
}

INSTANTIATE_TEST_SUITE_P(Outcomes, OpenBeneath,
                         testing::ValuesIn(beneath_cases),
                         [](const auto& row) { return row.param.name; });

// A plain TEST_F on a parameterized fixture, so GetParam can't be used here.
TEST_F(OpenBeneath, AKernelWithoutTheCallIsAskedOnlyOnce) {
  script = {ENOSYS};
  for (int i = 0; i < 3; ++i) {
    int fd = open_beneath(base_fd, "dir/file.txt", O_RDONLY);
    ASSERT_LE(0, fd);
    EXPECT_EQ("file", test_support::read_and_close(fd));
  }
  EXPECT_EQ(1, calls);
}

TEST_F(OpenBeneath, EveryDescriptorIsCloseOnExec) {
  // Zero takes the openat2 route, EPERM the step-by-step one. The call count runs on between
  // rounds, which is harmless with a script of one entry.
  for (int outcome : {0, EPERM}) {
    script = {outcome};
    int fd = open_beneath(base_fd, "dir/file.txt", O_RDONLY);
    ASSERT_LE(0, fd);
    EXPECT_EQ(FD_CLOEXEC, fcntl(fd, F_GETFD) & FD_CLOEXEC) << outcome;
    close(fd);
  }
}

}  // namespace
}  // namespace platform
