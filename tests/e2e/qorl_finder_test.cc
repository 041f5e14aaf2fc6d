// qorl and its file-finder end to end: the finder failing in each way, a
// finder that can't be found, a listing that isn't there, the order of
// output around the finder's own, and what the caller sets up (ignored
// signals, an output that can't be written). Ends by signal are in
// qorl_signal_test.cc. After every kind of end both temporary files must
// be gone.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/fake_finder.h"
#include "support/listing_builder.h"
#include "support/qorl_run.h"

namespace {

using test_support::banner;
using test_support::run_case;
using test_support::scratch_dir;
using test_support::summary;
using test_support::verbose_summary;

const std::string no_report = "JEX aborted, no report.\n";
const std::string no_listing = "Can't open temp file for duplicate info.\r\n";

// Each row but one starts with a read-only pagefile.tmp and a jexdup.tmp
// left over from an earlier run; a finder that exits 0 without writing a
// listing would have the old one read.
std::vector<run_case> finder_cases() {
  return {
      {.name = "FinderExitingNonZeroMeansNoReport",
       .out = no_report,
       .status = 2,
       .finder_steps = {"exit 3"},
       .leftovers = true},
      {.name = "FinderExitingOneAfterWritingAListing",
       .out = no_report,
       .status = 2,
       .finder_steps = {"copy", "exit 1"},
       .leftovers = true},
      {.name = "FinderKilledBySigkill",
       .out = no_report,
       .status = 2,
       .finder_steps = {"copy", "kill 9"},
       .leftovers = true},
      {.name = "FinderKilledBySigterm",
       .out = no_report,
       .status = 2,
       .finder_steps = {"kill 15"},
       .leftovers = true},
      {.name = "FinderKilledBySigint",
       .out = no_report,
       .status = 2,
       .finder_steps = {"kill 2"},
       .leftovers = true},
      {.name = "FinderNotOnPath",
       .out = no_report,
       .status = 2,
       .leftovers = true,
       .finder_missing = true},
      {.name = "FinderNotExecutable",
       .out = no_report,
       .status = 2,
       .files = {{"bin/", ""}, {"bin/jex", "#!/bin/sh\nexit 0\n"}},
       .leftovers = true,
       .finder_missing = true},
      {.name = "FinderInCurrentDirectoryOnlyIsNotFound",
       .out = no_report,
       .status = 2,
       .files = {{"jex", "#!/bin/sh\nexit 0\n"}},
       .leftovers = true,
       .finder_missing = true},
      {.name = "FinderWritingNoListing",
       .err = no_listing,
       .status = 2,
       .finder_steps = {}},
      {.name = "FinderWritingNoListingAfterAnEarlierRun",
       .err = no_listing,
       .status = 2,
       .finder_steps = {},
       .leftovers = true},
      {.name = "FinderOutputPassesThrough",
       .out = "searching\n" + summary(0, 0, 0),
       .finder_steps = {"say searching", "copy"},
       .leftovers = true},
      {.name = "TraceLineComesBeforeFinderOutput",
       .args = {"-v", "c:"},
       .out = "spawning: JEX -upp c: \nsearching\n" + summary(0, 0, 0) +
              verbose_summary(0, 0, 0, 1),
       .finder_steps = {"say searching", "copy"},
       .leftovers = true},
      {.name = "TraceLineComesBeforeFinderFailure",
       .args = {"/v"},
       .out = "spawning: JEX -upp  (null)\n" + no_report,
       .status = 2,
       .finder_steps = {"exit 1"},
       .leftovers = true},
      {.name = "ReadOnlyListingIsDeleted",
       .out = summary(0, 0, 0),
       .finder_steps = {"copy", "readonly"},
       .leftovers = true},
  };
}

class QorlFinder : public testing::TestWithParam<run_case> {};

TEST_P(QorlFinder, MatchesByteForByte) {
  test_support::check_run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Qorl, QorlFinder, testing::ValuesIn(finder_cases()),
                         test_support::case_name<run_case>);

// A copy of qorl in bin/, beside the fake finder, which says so, run with
// the PATH given.
test_support::program_result run_beside_finder(
    const scratch_dir& dir, const std::vector<std::string>& path_dirs) {
  test_support::install_fake_finder(dir, FAKE_JEX_BINARY,
                                    {"say beside qorl", "copy"}, "");
  dir.copy_in(test_support::qorl_binary(), "bin/qorl");
  dir.make_dir("drive");
  test_support::run_options options;
  options.cwd = dir.path_of("drive");
  options.argv0 = "qorl";
  options.path_dirs = path_dirs;
  return test_support::run_program(dir.path_of("bin/qorl"), {"c:"}, options);
}

TEST(QorlFinder, TheFinderBesideQorlRunsWhenPathHasNone) {
  scratch_dir dir;
  dir.make_dir("empty");
  test_support::program_result r =
      run_beside_finder(dir, {dir.path_of("empty")});
  EXPECT_EQ("beside qorl\n" + summary(0, 0, 0), r.out);
  EXPECT_EQ(banner, r.err);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ((std::vector<std::string>{"-upp", "c:", ""}),
            test_support::finder_args(dir));
}

TEST(QorlFinder, TheFinderBesideQorlRunsWithoutPath) {
  scratch_dir dir;
  test_support::program_result r = run_beside_finder(dir, {});
  EXPECT_EQ("beside qorl\n" + summary(0, 0, 0), r.out);
  EXPECT_EQ(0, r.status);
}

TEST(QorlFinder, AFinderOnPathComesBeforeTheOneBesideQorl) {
  scratch_dir dir;
  dir.make_dir("path");
  dir.write_file("path/jex", "#!/bin/sh\necho on path\nexit 3\n");
  dir.set_mode("path/jex", 0755);
  test_support::program_result r =
      run_beside_finder(dir, {dir.path_of("path")});
  EXPECT_EQ("on path\nJEX aborted, no report.\n", r.out);
  EXPECT_EQ(2, r.status);
  EXPECT_EQ(std::nullopt, test_support::finder_args(dir));
}

// A directory named like the listing opens on Linux, but is no listing:
// the run ends as for a missing one, and the directory is left alone.
TEST(QorlFinder, ListingThatIsADirectoryCantBeOpened) {
  scratch_dir dir;
  run_case c{.name = "ListingThatIsADirectory",
             .finder_steps = {},
             .files = {{"jexdup.tmp/", ""}}};
  test_support::qorl_outcome o = test_support::run_qorl(dir, c);
  EXPECT_EQ("", o.result.out);
  EXPECT_EQ(banner + no_listing, o.result.err);
  EXPECT_EQ(2, o.result.status);
  EXPECT_TRUE(o.listing_left);
}

// A listing whose reads fail is no empty listing: /proc/self/mem opens as
// a regular file, and its first read fails.
TEST(QorlFinder, ListingThatCantBeReadEndsTheRun) {
  scratch_dir dir;
  run_case c{.name = "ListingThatCantBeRead",
             .finder_steps = {"link /proc/self/mem"}};
  test_support::qorl_outcome o = test_support::run_qorl(dir, c);
  EXPECT_EQ("", o.result.out);
  EXPECT_EQ(
      banner + std::string("Can't read temp file for duplicate info.\r\n"),
      o.result.err);
  EXPECT_EQ(2, o.result.status);
  EXPECT_FALSE(o.listing_left);
}

// qorl started by a shell command (sh -c COMMAND qorl), so that the shell
// can set what qorl inherits: ignored signals, a redirected output.
struct shell_case {
  const char* name;
  const char* command;  // "$0" is qorl
  const char* finder;   // the finder script, in bin/jex
  std::string out;
  std::string err;  // after the banner
  int status;
  int signal_number;
};

void PrintTo(const shell_case& c, std::ostream* os) {
  *os << c.name;
}

// Hangs up and interrupts qorl, then leaves an empty listing.
constexpr char finder_signalling_qorl[] =
    "#!/bin/sh\nkill -HUP $PPID\nkill -INT $PPID\n: > jexdup.tmp\n";
constexpr char finder_writing_empty_listing[] = "#!/bin/sh\n: > jexdup.tmp\n";

const shell_case shell_cases[] = {
    {"SignalsTheCallerIgnoresStayIgnored", "trap '' HUP INT; exec \"$0\"",
     finder_signalling_qorl, summary(0, 0, 0), "", 0, 0},
    {"CaughtSignalsStillEndTheRun", "exec \"$0\"", finder_signalling_qorl, "",
     "", -1, SIGHUP},
    {"IgnoredSigchldStillGivesTheFinderStatus", "trap '' CHLD; exec \"$0\"",
     finder_writing_empty_listing, summary(0, 0, 0), "", 0, 0},
    {"AReportThatCantBeWrittenIsNoSuccess", "exec \"$0\" > /dev/full",
     finder_writing_empty_listing, "",
     "Can't write report: No space left on device\n", 255, 0},
};

class QorlShell : public testing::TestWithParam<shell_case> {};

TEST_P(QorlShell, EndsAsTheCallerExpects) {
  const shell_case& c = GetParam();
  scratch_dir dir;
  dir.make_dir("bin");
  dir.write_file("bin/jex", c.finder);
  ASSERT_EQ(0, chmod(dir.path_of("bin/jex").c_str(), 0755));
  test_support::run_options options;
  options.cwd = dir.path();
  options.path_dirs = {dir.path_of("bin")};
  test_support::program_result r = test_support::run_program(
      "/bin/sh", {"-c", c.command, test_support::qorl_binary()}, options);
  EXPECT_EQ(c.out, r.out);
  EXPECT_EQ(banner + c.err, r.err);
  EXPECT_EQ(c.status, r.status);
  EXPECT_EQ(c.signal_number, r.signal);
  EXPECT_FALSE(dir.exists("jexdup.tmp"));
}

INSTANTIATE_TEST_SUITE_P(Qorl, QorlShell, testing::ValuesIn(shell_cases),
                         test_support::case_name<shell_case>);

}  // namespace
