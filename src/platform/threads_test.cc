/*
 * Starts real threads and checks their number, stack room and signal mask, and that a refused
 * thread only lowers the count. A body takes no argument and returns nothing, so each one reports
 * through the atomics below. The fixture resets these before every test, and the tests read them
 * only after join_threads, when all bodies have ended.
 */
#include "platform/threads.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <climits>
#include <cstdint>

namespace {

std::atomic<int> bodies_run{0};
std::atomic<std::size_t> least_stack_below{SIZE_MAX};
std::atomic<bool> ending_signals_blocked{true};

void count_body() {
  ++bodies_run;
}

// How much stack lies below this frame: what the thread's work may use.
void measure_body() {
  pthread_attr_t attr;
  void* low;
  std::size_t size;
  ASSERT_EQ(0, pthread_getattr_np(pthread_self(), &attr));
  ASSERT_EQ(0, pthread_attr_getstack(&attr, &low, &size));
  pthread_attr_destroy(&attr);
  char here;
  // The stack grows down and low is its lowest address, so the distance from a local variable to
  // it is what remains for use.
  auto below = reinterpret_cast<std::uintptr_t>(&here) -
               reinterpret_cast<std::uintptr_t>(low);
  // Lowers the shared minimum without a lock. A failed exchange reloads least, so the loop ends
  // once this thread's value is stored or another's is as small.
  for (std::size_t least = least_stack_below;
       below < least &&
       !least_stack_below.compare_exchange_weak(least, below);) {
  }
}

void mask_body() {
  sigset_t mask;
  // With a null set this changes nothing and only reads the calling thread's mask.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    if (sigismember(&mask, sig) != 1) {
      ending_signals_blocked = false;
    }
  }
}

class StartThreads : public testing::Test {
 protected:
  void SetUp() override {
    bodies_run = 0;
    least_stack_below = SIZE_MAX;
    ending_signals_blocked = true;
  }
  // The limit is global to the process, so one left behind would cut the threads of later tests.
  void TearDown() override { platform::threads_allowed = INT_MAX; }
};

TEST_F(StartThreads, EachRunsItsBodyAndIsJoined) {
  std::vector<pthread_t> threads;
  EXPECT_EQ(5, platform::start_threads(5, platform::small_stack_bytes,
                                       count_body, threads));
  EXPECT_EQ(5u, threads.size());
  platform::join_threads(threads);
  EXPECT_EQ(5, bodies_run);
  EXPECT_TRUE(threads.empty());
}

TEST_F(StartThreads, EachHasTheStackAskedForBesideTheLibrarysShare) {
  // Under ThreadSanitizer the C library takes about 800 KiB of each stack
  // for the sanitizer's own state; what is asked for must be left.
  std::vector<pthread_t> threads;
  ASSERT_EQ(3, platform::start_threads(3, platform::small_stack_bytes,
                                       measure_body, threads));
  platform::join_threads(threads);
  // If no body had stored a measurement, SIZE_MAX would pass here but fail the upper bound below.
  EXPECT_LE(platform::small_stack_bytes, least_stack_below.load());
  // Small all the same: far from the default of several MiB.
  EXPECT_GT(std::size_t{2} << 20, least_stack_below.load());
}

TEST_F(StartThreads, TheEndingSignalsAreBlockedInThemAndNotInTheCaller) {
  sigset_t before, after;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  std::vector<pthread_t> threads;
  ASSERT_EQ(2, platform::start_threads(2, platform::small_stack_bytes,
                                       mask_body, threads));
  platform::join_threads(threads);
  EXPECT_TRUE(ending_signals_blocked);
  pthread_sigmask(SIG_BLOCK, nullptr, &after);
  // Compared with the mask from before, not with 0, since the test process may itself have been
  // started with SIGTERM blocked.
  EXPECT_EQ(sigismember(&before, SIGTERM), sigismember(&after, SIGTERM));
}

struct refusal_case {
  const char* name;
  int allowed;  // threads the system gives
  int wanted;
  std::size_t stack_bytes;
  int started;
};

void PrintTo(const refusal_case& c, std::ostream* os) {
  *os << c.name;
}

// SomeRefused is cut from 5 to 2 by threads_allowed, and AllRefused to 0, which returns before any
// thread is tried. StackTooLarge passes that limit and fails on the stack size itself.
const refusal_case refusal_cases[] = {
    {"SomeRefused", 2, 5, platform::small_stack_bytes, 2},
    {"AllRefused", 0, 5, platform::small_stack_bytes, 0},
    {"NoneWanted", INT_MAX, 0, platform::small_stack_bytes, 0},
    // No address space holds a stack of a PiB.
    {"StackTooLarge", INT_MAX, 3, std::size_t{1} << 50, 0},
};

class ThreadsRefused : public StartThreads,
                       public testing::WithParamInterface<refusal_case> {};

TEST_P(ThreadsRefused, MeanFewerThreadsAndNoError) {
  const refusal_case& c = GetParam();
  platform::threads_allowed = c.allowed;
  std::vector<pthread_t> threads;
  EXPECT_EQ(c.started, platform::start_threads(c.wanted, c.stack_bytes,
                                               count_body, threads));
  EXPECT_EQ(static_cast<std::size_t>(c.started), threads.size());
  platform::join_threads(threads);
  EXPECT_EQ(c.started, bodies_run);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ThreadsRefused,
                         testing::ValuesIn(refusal_cases),
                         [](const auto& row) { return row.param.name; });

}  // namespace
