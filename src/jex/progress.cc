#include "jex/progress.h"

#include <time.h>

#include <cstdio>

namespace jex {

namespace {

// Redraws come at most this often: fast enough to look alive, rare enough
// to cost nothing next to the walk.
constexpr long redraw_interval_ns = 200'000'000;

bool enabled = false;     // the error stream is a terminal worth drawing on
int shown_width = 0;      // characters of the line now on the screen
long long last_draw = 0;  // monotonic time of the last redraw (or of the
                          //   start), in ns

long long now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

void init_progress(bool on) {
  enabled = on;
  shown_width = 0;
  last_draw = now_ns();  // a walk that ends within one interval draws nothing
}

void show_progress(std::uint64_t dirs, std::uint64_t files) {
  if (!enabled) {
    return;
  }
  long long now = now_ns();
  if (now - last_draw < redraw_interval_ns) {
    return;
  }
  last_draw = now;
  int width = std::fprintf(stderr, "\r%llu directories, %llu files",
                           static_cast<unsigned long long>(dirs),
                           static_cast<unsigned long long>(files));
  shown_width = width > 1 ? width - 1 : 0;
  std::fflush(stderr);
}

void clear_progress() {
  if (shown_width == 0) {
    return;
  }
  std::fprintf(stderr, "\r%*s\r", shown_width, "");
  std::fflush(stderr);
  shown_width = 0;
}

}  // namespace jex
