// A line of progress kept in place on the error stream of a terminal: each
// draw overwrites the one before, and erasing it leaves the cursor at the
// start of a clean line, so that a message or the shell prompt that comes
// next starts there. One line a process, drawn from one thread; callers
// decide whether the error stream is a terminal worth drawing on.
#pragma once

#include <chrono>

namespace platform {

// Forgets any line shown and starts afresh: the first draw is due one
// interval from now, so that a job that ends within it draws nothing.
void start_status_line(std::chrono::milliseconds interval);

// True when an interval has passed since the start or the last draw; then
// the next one starts. Cheap enough to ask for every entry of a walk.
bool status_line_due();

// Draws the line: a carriage return and the text, padded with spaces over
// whatever is left of a longer line before it.
[[gnu::format(printf, 1, 2)]] void draw_status_line(const char* format, ...);

// Erases the line shown, if any.
void erase_status_line();

}  // namespace platform
