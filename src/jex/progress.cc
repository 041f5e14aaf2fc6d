#include "jex/progress.h"

#include <chrono>

#include "platform/status_line.h"

namespace jex {

namespace {

// Redraws come at most this often: fast enough to look alive, rare enough
// to cost nothing next to the walk.
constexpr std::chrono::milliseconds redraw_interval{200};

bool enabled = false;  // the error stream is a terminal worth drawing on

}  // namespace

void init_progress(bool on) {
  enabled = on;
  platform::start_status_line(redraw_interval);
}

void show_progress(std::uint64_t dirs, std::uint64_t files) {
  if (!enabled || !platform::status_line_due()) {
    return;
  }
  platform::draw_status_line("%llu directories, %llu files",
                             static_cast<unsigned long long>(dirs),
                             static_cast<unsigned long long>(files));
}

void clear_progress() {
  platform::erase_status_line();
}

}  // namespace jex
