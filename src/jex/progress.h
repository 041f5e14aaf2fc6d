// The progress line: directories and files found so far, kept up to date in
// place on the error stream while the walk runs, when that is a terminal.
#pragma once

#include <cstdint>

namespace jex {

// Turns the line on or off and forgets what was shown.
void init_progress(bool enabled);

// Redraws the line, at most a few times a second; cheap to call often.
void show_progress(std::uint64_t dirs, std::uint64_t files);

// Removes the line, so that a message or the shell prompt starts on a clean
// line. Does nothing when no line is shown.
void clear_progress();

}  // namespace jex
