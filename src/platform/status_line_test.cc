/*
 * Checks when a redraw of the progress line comes due, and the exact bytes that drawing and
 * erasing write, read back from the captured error stream.
 */
#include "platform/status_line.h"

#include <chrono>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "support/captured_stderr.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Captures the error stream for one test; the line is forgotten after.
class StatusLine : public testing::Test {
 protected:
  void TearDown() override { start_status_line(0ms); }
  std::string captured() { return capture.text(); }
  test_support::captured_stderr capture;
};

TEST_F(StatusLine, DueOncePerIntervalFromTheStart) {
  start_status_line(50ms);
  EXPECT_FALSE(status_line_due()) << "not within the first interval";
  std::this_thread::sleep_for(80ms);
  EXPECT_TRUE(status_line_due());
  EXPECT_FALSE(status_line_due()) << "the next interval has only begun";
}

TEST_F(StatusLine, AShorterLineCoversTheOneBeforeAndErasesOnce) {
  start_status_line(0ms);
  erase_status_line();  // nothing shown: nothing written
  draw_status_line("%d files", 12345);
  draw_status_line("%d files", 7);
  erase_status_line();
  erase_status_line();
  // "12345 files" is 11 characters and "7 files" is 7, so the second draw adds 4 spaces. The width
  // kept stays 11, which the first erase blanks; the second erase finds width 0 and writes
  // nothing.
  EXPECT_EQ("\r12345 files\r7 files    \r" + std::string(11, ' ') + "\r",
            captured());
}

TEST_F(StatusLine, StartForgetsTheLineShown) {
  start_status_line(0ms);
  draw_status_line("abc");
  start_status_line(0ms);
  // The restart set the width to 0, so this returns before writing.
  erase_status_line();
  EXPECT_EQ("\rabc", captured());
}

}  // namespace
}  // namespace platform
