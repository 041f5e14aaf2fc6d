#include "platform/status_line.h"

#include <time.h>

#include <cstdarg>
#include <cstdio>

namespace platform {

namespace {

long long interval_ns = 0;
long long last_draw_ns = 0;  // the start, or the last draw
int shown_width = 0;         // characters of the line now on the screen

// A coarse clock: its few milliseconds of grain are nothing next to an
// interval, and it costs a fraction of the precise one.
long long now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

void start_status_line(std::chrono::milliseconds interval) {
  interval_ns = std::chrono::nanoseconds(interval).count();
  last_draw_ns = now_ns();
  shown_width = 0;
}

bool status_line_due() {
  long long now = now_ns();
  if (now - last_draw_ns < interval_ns) {
    return false;
  }
  last_draw_ns = now;
  return true;
}

void draw_status_line(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  int width = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (width < 0) {
    return;
  }
  if (width >= static_cast<int>(sizeof text)) {
    width = static_cast<int>(sizeof text) - 1;
  }
  int padding = shown_width > width ? shown_width - width : 0;
  std::fprintf(stderr, "\r%s%*s", text, padding, "");
  shown_width = width + padding;
  std::fflush(stderr);
}

void erase_status_line() {
  if (shown_width == 0) {
    return;
  }
  std::fprintf(stderr, "\r%*s\r", shown_width, "");
  std::fflush(stderr);
  shown_width = 0;
}

}  // namespace platform
