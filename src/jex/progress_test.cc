#include "jex/progress.h"

#include <chrono>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "support/captured_stderr.h"

namespace jex {
namespace {

// Captures the error stream for one test; the line is off afterwards.
class ProgressLine : public testing::Test {
 protected:
  void TearDown() override { init_progress(false); }
  std::string captured() { return capture.text(); }
  void wait_past_interval() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  test_support::captured_stderr capture;
};

TEST_F(ProgressLine, OffDrawsNothing) {
  init_progress(false);
  wait_past_interval();
  show_progress(3, 4);
  clear_progress();
  EXPECT_EQ("", captured());
}

TEST_F(ProgressLine, ShortWalkDrawsNothing) {
  init_progress(true);
  show_progress(3, 4);
  clear_progress();
  EXPECT_EQ("", captured());
}

TEST_F(ProgressLine, DrawsInPlaceAtMostOncePerIntervalAndClears) {
  init_progress(true);
  wait_past_interval();
  show_progress(3, 4);
  show_progress(5, 6);  // too soon after the first: not drawn
  wait_past_interval();
  show_progress(12, 3456);
  clear_progress();
  clear_progress();  // nothing shown any more: nothing to clear
  EXPECT_EQ("\r3 directories, 4 files\r12 directories, 3456 files\r" +
                std::string(26, ' ') + "\r",
            captured());
}

}  // namespace
}  // namespace jex
