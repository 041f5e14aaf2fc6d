// Puts the tests' fake file-finder (tests/fake_jex) into a scratch
// directory as bin/jex, tells it what to do, and reads back the arguments
// it was given.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace test_support {

// Steps are the lines of jex.control (see fake_jex.cc): "copy", "readonly",
// "fifo", "link PATH", "sleep MS", "say TEXT", "wait", "kill SIG", "exit N".
// The listing is what "copy" writes as ./jexdup.tmp. Returns the bin directory,
// for PATH.
std::string install_fake_finder(const scratch_dir& dir,
                                const std::string& fake_binary,
                                const std::vector<std::string>& steps,
                                const std::string& listing);

// The arguments the fake finder was run with, argv[0] left out; none when
// it never ran.
std::optional<std::vector<std::string>> finder_args(const scratch_dir& dir);

// True once the fake finder has reached its "wait" step.
bool finder_waiting(const scratch_dir& dir);

}  // namespace test_support
