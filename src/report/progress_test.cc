// The -ii progress line, drawn on a pseudo-terminal put in place of the
// error stream (and, in one case, of standard output too).
#include "report/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

using namespace qorl;

// A pseudo-terminal standing in for the error stream (and standard output
// when asked) while the test runs.
class ProgressOnTerminal : public testing::Test {
 protected:
  void SetUp() override {
    // O_NOCTTY, here and on the slave below, keeps the pseudo-terminal from becoming the test
    // process's controlling terminal.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_LE(0, master);
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_LE(0, slave);
    // Text still buffered belongs to the old streams, so it must leave before descriptor 2 is
    // swapped.
    std::fflush(stderr);
    std::fflush(stdout);
    saved_err = dup(STDERR_FILENO);
    saved_out = dup(STDOUT_FILENO);
    ASSERT_LE(0, dup2(slave, STDERR_FILENO));
  }
  void TearDown() override {
    // Turns the line off while descriptor 2 is still the pseudo-terminal: the erasing lands there,
    // and the enabled flag, which outlives a test, is reset.
    report::clear_progress();
    std::fflush(stderr);
    std::fflush(stdout);
    dup2(saved_err, STDERR_FILENO);
    dup2(saved_out, STDOUT_FILENO);
    close(saved_err);
    close(saved_out);
    close(slave);
    close(master);
  }

  // What the terminal has been sent so far.
  std::string drawn() {
    std::fflush(stderr);
    std::fflush(stdout);
    std::string bytes;
    // Collects until the terminal has been silent for 50 ms. What is read is consumed, so each
    // call returns only what came since the last.
    pollfd p = {master, POLLIN, 0};
    char chunk[512];
    while (poll(&p, 1, 50) > 0) {
      ssize_t n = read(master, chunk, sizeof chunk);
      if (n <= 0) {
        break;
      }
      bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
  }

  static void wait_an_interval() {
    // 20 ms beyond the 100 ms interval, so that the next show_progress is due.
    std::this_thread::sleep_for(report::progress_interval +
                                std::chrono::milliseconds(20));
  }

  int master = -1, slave = -1, saved_err = -1, saved_out = -1;
};

TEST_F(ProgressOnTerminal, DrawsFilesAndBytesOfTheTotalThenErasesIt) {
  ASSERT_TRUE(report::progress_wanted());
  report::start_progress(3, 3 << 20);
  report::show_progress(0, 0);
  EXPECT_EQ("", drawn()) << "nothing within the first interval";
  wait_an_interval();
  report::show_progress(1, 1 << 20);
  report::show_progress(2, 2 << 20);  // too soon after: not drawn
  const std::string line = "checksummed 1 of 3 files, 1.0 of 3.0 MiB";
  EXPECT_EQ("\r" + line, drawn());
  report::clear_progress();
  // One space for each character drawn blanks the line, and the second return puts the cursor back
  // at its start.
  EXPECT_EQ("\r" + std::string(line.size(), ' ') + "\r", drawn());
  report::clear_progress();
  EXPECT_EQ("", drawn()) << "erased once";
}

TEST_F(ProgressOnTerminal, ErasedBeforeReportLinesOnlyOnTheSameTerminal) {
  report::start_progress(2, 0);
  wait_an_interval();
  report::show_progress(1, 0);
  // Discards the drawn line, leaving only the erasure for the next check.
  drawn();
  report::clear_progress_for_output();  // standard output is elsewhere
  EXPECT_EQ("", drawn());

  ASSERT_LE(0, dup2(slave, STDOUT_FILENO));
  // Whether the two streams share a terminal is worked out only in start_progress, so it must run
  // again after the dup2.
  report::start_progress(2, 0);
  wait_an_interval();
  report::show_progress(1, 0);
  drawn();
  report::clear_progress_for_output();
  // "checksummed 1 of 2 files, 0.0 of 0.0 MiB" is 40 characters.
  EXPECT_EQ("\r" + std::string(40, ' ') + "\r", drawn());
}

TEST(Progress, NotWantedWhenTheErrorStreamIsNoTerminal) {
  int saved = dup(STDERR_FILENO);
  int null = open("/dev/null", O_WRONLY);
  ASSERT_LE(0, null);
  dup2(null, STDERR_FILENO);
  // Kept in a variable so that the error stream is restored before the check can report anything.
  bool wanted = report::progress_wanted();
  dup2(saved, STDERR_FILENO);
  close(null);
  close(saved);
  EXPECT_FALSE(wanted);
}

}  // namespace
