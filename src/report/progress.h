// The progress line of the -ii pass: files and bytes checksummed of the
// total, kept up to date in place on the error stream when that is a
// terminal. Nothing is drawn otherwise, so byte-exact output stays so.
// Main thread only.
#pragma once

#include <chrono>
#include <cstdint>

namespace qorl::report {

// The line is redrawn at most this often.
inline constexpr std::chrono::milliseconds progress_interval{100};

// True when the error stream is a terminal.
bool progress_wanted();

// Turns the line on, against these totals; it is first drawn one interval
// later, so a short pass draws nothing.
void start_progress(std::uint64_t total_files, std::uint64_t total_bytes);

// Redraws the line when an interval has passed; cheap to call often.
void show_progress(std::uint64_t files, std::uint64_t bytes);

// Erases the line before a report line goes to the same terminal.
void clear_progress_for_output();

// Erases the line and turns it off.
void clear_progress();

}  // namespace qorl::report
