// qorl ended by a signal, end to end: while the file-finder runs, and while
// the listing is read. qorl must end by that same signal, with both
// temporary files gone, though an earlier run left them read-only.
#include <fcntl.h>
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

enum class phase {
  finder_runs,   // the finder has left the listing and waits
  listing_read,  // the listing is a FIFO that holds part of a record
};

struct signal_case {
  const char* name;
  int signal_number;
  phase when;
  bool to_group;  // the whole process group, as a terminal's Ctrl-C
  std::vector<std::string> args = {};
  std::string out = "";  // what qorl printed before the signal came
};

void PrintTo(const signal_case& c, std::ostream* os) {
  *os << c.name;
}

const signal_case signal_cases[] = {
    {"CtrlCToTheWholeGroup", SIGINT, phase::finder_runs, true},
    {"SigintToQorlAlone", SIGINT, phase::finder_runs, false},
    {"SigtermToQorlAlone", SIGTERM, phase::finder_runs, false},
    {"SighupToQorlAlone", SIGHUP, phase::finder_runs, false},
    {"SighupToTheWholeGroup", SIGHUP, phase::finder_runs, true},
    {"SigpipeToQorlAlone", SIGPIPE, phase::finder_runs, false},
    {"TraceLineStaysPrinted",
     SIGTERM,
     phase::finder_runs,
     false,
     {"-v"},
     "spawning: JEX -upp  (null)\n"},
    {"InterruptWhileFinderRuns", SIGINT, phase::finder_runs, false},
    {"InterruptToGroupWhileFinderRuns", SIGINT, phase::finder_runs, true},
    {"TerminateWhileFinderRuns", SIGTERM, phase::finder_runs, false},
    {"HangUpWhileFinderRuns", SIGHUP, phase::finder_runs, false},
    {"InterruptWhileListingIsRead", SIGINT, phase::listing_read, false},
    {"TerminateWhileListingIsRead", SIGTERM, phase::listing_read, false},
    {"HangUpWhileListingIsRead", SIGHUP, phase::listing_read, false},
    // Every other signal that ends a process by default, as a user, a
    // timer or a resource limit sends it.
    {"UserSignal1WhileFinderRuns", SIGUSR1, phase::finder_runs, false},
    {"UserSignal2WhileFinderRuns", SIGUSR2, phase::finder_runs, false},
    {"AlarmWhileFinderRuns", SIGALRM, phase::finder_runs, false},
    {"CpuLimitWhileFinderRuns", SIGXCPU, phase::finder_runs, false},
    {"VirtualTimerWhileFinderRuns", SIGVTALRM, phase::finder_runs, false},
    {"ProfilingTimerWhileFinderRuns", SIGPROF, phase::finder_runs, false},
    {"RealTimeSignalWhileFinderRuns", SIGRTMIN, phase::finder_runs, false},
    {"UserSignal1WhileListingIsRead", SIGUSR1, phase::listing_read, false},
    {"CpuLimitWhileListingIsRead", SIGXCPU, phase::listing_read, false},
};

class QorlSignal : public testing::TestWithParam<signal_case> {};

TEST_P(QorlSignal, EndsBySameSignalAndDeletesTemporaryFiles) {
  const signal_case& s = GetParam();
  scratch_dir dir;
  run_case c{.name = s.name, .args = s.args};
  test_support::run_options options;
  options.signal_number = s.signal_number;
  options.signal_group = s.to_group;
  options.timeout_ms = 10000;
  int writer = -1;  // our end of the listing, when it is a FIFO
  if (s.when == phase::finder_runs) {
    // Over the leftovers, the finder leaves the listing, read-only, then
    // waits to be signalled.
    test_support::listing_builder listing;
    listing.dir("C:").file("A.COM", 1, 0, 0);
    c.listing = listing.bytes;
    c.finder_steps = {"copy", "readonly", "wait"};
    c.leftovers = true;
    options.signal_when = [&dir] { return test_support::finder_waiting(dir); };
  } else {
    // The finder makes the listing a FIFO; qorl has opened it and waits in
    // the middle of the record.
    dir.write_file("pagefile.tmp", "left over");
    dir.set_mode("pagefile.tmp", 0444);
    c.finder_steps = {"fifo"};
    std::string fifo = dir.path_of("jexdup.tmp");
    options.signal_when = [&writer, fifo] {
      if (writer < 0) {
        writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer >= 0 && ::write(writer,
                                      "\x06"
                                      "C:",
                                      3) == 3;
      }
      return true;
    };
  }
  test_support::qorl_outcome o = test_support::run_qorl(dir, c, options);
  if (writer >= 0) {
    ::close(writer);
  }
  EXPECT_FALSE(o.result.timed_out);
  EXPECT_EQ(s.signal_number, o.result.signal)
      << "status " << o.result.status << ", stderr " << o.result.err;
  EXPECT_EQ(-1, o.result.status);
  EXPECT_EQ(s.out, o.result.out);
  EXPECT_EQ(banner, o.result.err);
  EXPECT_FALSE(o.listing_left) << "jexdup.tmp is still there";
  EXPECT_FALSE(o.pagefile_left) << "pagefile.tmp is still there";
}

INSTANTIATE_TEST_SUITE_P(Qorl, QorlSignal, testing::ValuesIn(signal_cases),
                         test_support::case_name<signal_case>);

}  // namespace
