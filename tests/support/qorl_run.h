// Running the real qorl end to end: one row of a test table (run_case), the
// run itself in a fresh scratch directory with the fake finder first on
// PATH, and the fixed texts qorl prints, for writing expected output.
//
// In the scratch directory, which qorl sees as drive C: (its current
// directory), the fake finder copies the row's listing to jexdup.tmp.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace test_support {

inline constexpr char banner[] = "QORL 1.0 (386-extended) 2026-12-22\n";

std::string qorl_binary();

// The usage text, all eight lines.
std::string usage_text();
// The two summary lines every full run ends with.
std::string summary(unsigned long dup_names, unsigned long surplus_copies,
                    unsigned long unique_names);
// The two lines -v adds after the summary.
std::string verbose_summary(unsigned long file_count, int dir_count,
                            unsigned long ignored_count, unsigned high_page);

struct run_case {
  const char* name = "";  // becomes the test name: letters, digits, _
  std::vector<std::string> args = {};  // argv after the program name
  std::string listing = {};  // what the fake finder leaves as the listing
  std::string out = {};      // expected stdout, byte for byte
  std::string err = {};      // expected stderr after the banner
  int status = 0;            // expected exit status
  std::vector<std::string> finder_steps = {"copy"};  // see fake_finder.h
  // What the finder must have been given after its name; none: not run.
  std::optional<std::vector<std::string>> finder_args = {};
  bool check_finder_args = false;  // compare finder_args at all
  bool posix_option_order = false;
  // More variables in qorl's environment, such as QORLPAGES.
  std::vector<std::pair<std::string, std::string>> env = {};
  // Files made in the scratch directory before the run: a path ending in
  // '/' is made as a directory, anything else written with its bytes.
  std::vector<std::pair<std::string, std::string>> files = {};
  // A read-only pagefile.tmp and a jexdup.tmp left from an earlier run.
  bool leftovers = false;
  // No fake finder: PATH holds only the bin directory, with whatever files
  // made there, and the qorl run is a copy with no jex beside it.
  bool finder_missing = false;
  // The subdirectory of the scratch directory that qorl runs in, and so
  // sees as drive C:; "" for the scratch directory itself.
  std::string drive = {};
};

void PrintTo(const run_case& c, std::ostream* os);
// The name of a table row's test, for INSTANTIATE_TEST_SUITE_P: the row's
// name field.
template <class row>
std::string case_name(const testing::TestParamInfo<row>& info) {
  return info.param.name;
}

struct qorl_outcome {
  program_result result;
  std::optional<std::vector<std::string>> finder_args = {};
  bool listing_left = false;   // jexdup.tmp still there afterwards
  bool pagefile_left = false;  // pagefile.tmp still there afterwards
};

// Sets up dir as the row asks (files, leftovers, fake finder on PATH) and
// runs qorl there. extra may add a signal, a timeout, or more variables;
// its cwd and PATH are filled in here.
qorl_outcome run_qorl(const scratch_dir& dir, const run_case& c,
                      run_options extra = {});

// Runs the row in a fresh scratch directory and checks stdout, stderr (the
// banner first), the exit status, the finder's arguments when asked, and
// that neither temporary file is left.
void check_run(const run_case& c);

}  // namespace test_support
