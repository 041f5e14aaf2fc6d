#include "jex/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "gtest/gtest.h"

namespace jex {
namespace {

// Sends the error stream to a file for one test and reads back what came.
class ProgressLine : public testing::Test {
 protected:
  void SetUp() override {
    std::fflush(stderr);
    saved_fd = dup(STDERR_FILENO);
    capture = std::tmpfile();
    ASSERT_NE(nullptr, capture);
    dup2(fileno(capture), STDERR_FILENO);
  }
  void TearDown() override {
    std::fflush(stderr);
    dup2(saved_fd, STDERR_FILENO);
    close(saved_fd);
    std::fclose(capture);
    init_progress(false);
  }
  std::string captured() {
    std::fflush(stderr);
    std::string bytes;
    std::rewind(capture);
    int c;
    while ((c = std::fgetc(capture)) != EOF) {
      bytes += static_cast<char>(c);
    }
    return bytes;
  }
  void wait_past_interval() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  int saved_fd = -1;
  std::FILE* capture = nullptr;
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
