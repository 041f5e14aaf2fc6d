// Runs that meet each other or a hostile setting: two runs in one
// directory, descriptors 0-2 closed, a file size limit on the report, too
// few descriptors or too little memory for jex's walk, and a file system
// without unnamed temporary files. Each must end with its own report or
// with its own message and status, and leave nothing behind.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "support/disk_images.h"
#include "support/fake_finder.h"
#include "support/listing_builder.h"
#include "support/qorl_run.h"
#include "support/run_program.h"
#include "support/sanitizers.h"
#include "support/scratch_dir.h"

namespace {

using test_support::banner;
using test_support::dos_date;
using test_support::dos_time;
using test_support::entries;
using test_support::listing_builder;
using test_support::program_result;
using test_support::run_options;
using test_support::scratch_dir;
using test_support::summary;

const std::uint16_t date_1993 = dos_date(1993, 3, 10);
const std::uint16_t six_am = dos_time(6, 0, 0);

// A listing of one name in two directories, and qorl's report of it.
std::string pair_listing(const std::string& name) {
  return listing_builder()
      .dir("C:\\ONE")
      .file(name, 1, date_1993, six_am)
      .dir("C:\\TWO")
      .file(name, 1, date_1993, six_am)
      .bytes;
}

std::string pair_report(const std::string& name) {
  char lines[200];
  std::snprintf(lines, sizeof lines,
                "%-12s %7u  3-10-93  6:00  C:\\ONE\n"
                "%-12s %7u  3-10-93  6:00  C:\\TWO\n",
                name.c_str(), 1u, name.c_str(), 1u);
  return lines + summary(1, 1, 0);
}

// qorl run in work with the fake finder of bin (a scratch directory whose
// bin/ holds it) alone on PATH.
run_options qorl_in(const scratch_dir& work, const scratch_dir& bin) {
  run_options options;
  options.cwd = work.path();
  options.argv0 = "qorl";
  options.path_dirs = {bin.path_of("bin")};
  return options;
}

// Adds a sanitizer option for the programs run: the variable set here is
// found before the one passed on from the test's environment.
void add_asan_option(run_options& options, const std::string& option) {
  std::string value = option;
  if (const char* set = std::getenv("ASAN_OPTIONS")) {
    value = std::string(set) + ":" + option;
  }
  options.env.emplace_back("ASAN_OPTIONS", value);
}

// The first of two runs in one directory, started in a thread of its own;
// the constructor returns once its finder has started.
struct first_run {
  program_result result;
  std::thread thread;

  first_run(const scratch_dir& work, const scratch_dir& bin) {
    thread = std::thread([this, &work, &bin] {
      result = test_support::run_program(test_support::qorl_binary(), {},
                                         qorl_in(work, bin));
    });
    for (int i = 0; i < 3000 && !test_support::finder_args(bin); ++i) {
      ::usleep(1000);
    }
    EXPECT_TRUE(test_support::finder_args(bin)) << "no first finder";
  }
  program_result& join() {
    thread.join();
    return result;
  }
};

// ---- Two runs in one directory ----

// The first run's finder writes its listing and then dawdles; the second
// run starts meanwhile. Without the lock, the second listing replaced the
// first, and the second run deleted it before the first could read it.
TEST(TwoRuns, StartedSideBySideEachReportsItsOwnListing) {
  scratch_dir work, first_bin, second_bin;
  test_support::install_fake_finder(first_bin, FAKE_JEX_BINARY,
                                    {"copy", "sleep 700"},
                                    pair_listing("FIRST.TXT"));
  test_support::install_fake_finder(second_bin, FAKE_JEX_BINARY, {"copy"},
                                    pair_listing("SECOND.TXT"));
  // The second starts once the first run's finder is going.
  first_run running(work, first_bin);
  program_result second = test_support::run_program(
      test_support::qorl_binary(), {}, qorl_in(work, second_bin));
  const program_result& first = running.join();
  EXPECT_EQ(pair_report("FIRST.TXT"), first.out);
  EXPECT_EQ(banner, first.err);
  EXPECT_EQ(0, first.status);
  EXPECT_EQ(pair_report("SECOND.TXT"), second.out);
  EXPECT_EQ(banner, second.err) << "a pipe, not a terminal: no waiting line";
  EXPECT_EQ(0, second.status);
  EXPECT_EQ(std::set<std::string>{}, entries(work.path()));
}

TEST(TwoRuns, TheSecondSaysOnATerminalThatItWaits) {
  scratch_dir work, first_bin, second_bin;
  test_support::install_fake_finder(first_bin, FAKE_JEX_BINARY,
                                    {"copy", "sleep 500"},
                                    pair_listing("FIRST.TXT"));
  test_support::install_fake_finder(second_bin, FAKE_JEX_BINARY, {"copy"},
                                    pair_listing("SECOND.TXT"));
  program_result first;
  std::thread first_run([&] {
    first = test_support::run_program(test_support::qorl_binary(), {},
                                      qorl_in(work, first_bin));
  });
  for (int i = 0; i < 3000 && !test_support::finder_args(first_bin); ++i) {
    ::usleep(1000);
  }
  run_options options = qorl_in(work, second_bin);
  options.stderr_terminal = true;
  program_result second =
      test_support::run_program(test_support::qorl_binary(), {}, options);
  first_run.join();
  EXPECT_EQ(pair_report("FIRST.TXT"), first.out);
  EXPECT_EQ(pair_report("SECOND.TXT"), second.out);
  EXPECT_EQ(std::string(banner) +
                "Waiting for the other run in this directory to end...\n",
            second.err);
  EXPECT_EQ(0, second.status);
}

TEST(TwoRuns, AParameterErrorLeavesTheFilesOfARunThatGoesOn) {
  // The early end's exit handler must not delete the running one's
  // listing.
  scratch_dir work, first_bin, second_bin;
  test_support::install_fake_finder(first_bin, FAKE_JEX_BINARY,
                                    {"copy", "sleep 500"},
                                    pair_listing("FIRST.TXT"));
  test_support::install_fake_finder(second_bin, FAKE_JEX_BINARY, {}, "");
  first_run running(work, first_bin);
  for (int i = 0; i < 3000 && !work.exists("jexdup.tmp"); ++i) {
    ::usleep(1000);
  }
  program_result second = test_support::run_program(
      test_support::qorl_binary(), {"c:", "d:"}, qorl_in(work, second_bin));
  const program_result& first = running.join();
  EXPECT_EQ(2, second.status);
  EXPECT_EQ(pair_report("FIRST.TXT"), first.out);
  EXPECT_EQ(0, first.status);
  EXPECT_EQ(std::set<std::string>{}, entries(work.path()));
}

// ---- Standard descriptors closed ----

// Runs binary through sh with some of its descriptors 0-2 closed.
program_result run_with_closed(const std::string& closing,
                               const std::string& binary,
                               const std::vector<std::string>& args,
                               run_options options) {
  std::vector<std::string> sh_args = {"-c", "exec \"$0\" \"$@\" " + closing,
                                      binary};
  sh_args.insert(sh_args.end(), args.begin(), args.end());
  options.argv0 = "sh";
  return test_support::run_program("/bin/sh", sh_args, options);
}

TEST(ClosedDescriptors, JexWritesNoWarningIntoTheListing) {
  // With the error stream closed, the listing would get descriptor 2, and
  // the warning about D:'s missing directory would be written into it.
  scratch_dir dir;
  dir.make_dir("c");
  dir.make_dir("c/GAMES");
  dir.write_file("c/GAMES/DOOM.EXE", "doom");
  dir.make_dir("d");
  dir.make_dir("out");
  run_options options;
  options.cwd = dir.path_of("out");
  options.env = {{"JEXDRIVES", "C=../c;D=../d"}, {"TZ", "UTC0"}};
  for (const char* closing : {"2>&-", "1>&- 2>&-", "0<&- 1>&- 2>&-"}) {
    SCOPED_TRACE(closing);
    program_result r =
        run_with_closed(closing, JEX_BINARY, {"-upp", "CD:\\GAMES"}, options);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    ASSERT_TRUE(dir.exists("out/jexdup.tmp"));
    std::string listing = dir.read_file("out/jexdup.tmp");
    EXPECT_EQ(std::string::npos, listing.find("warning")) << listing;
    EXPECT_EQ(std::string::npos, listing.find("D:")) << listing;
    dir.remove("out/jexdup.tmp");
  }
}

TEST(ClosedDescriptors, QorlWritesItsReportWhereStandardOutputIs) {
  // With standard output closed, the listing would get descriptor 1, and
  // the report would be written to it (and fail): now it goes to
  // /dev/null and the run succeeds.
  scratch_dir dir;
  test_support::install_fake_finder(dir, FAKE_JEX_BINARY, {"copy"},
                                    pair_listing("A.TXT"));
  run_options options = qorl_in(dir, dir);
  program_result r =
      run_with_closed("1>&-", test_support::qorl_binary(), {}, options);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(banner, r.err);
  EXPECT_FALSE(dir.exists("jexdup.tmp"));
}

// ---- A file size limit on the report ----

TEST(FileSizeLimit, OnTheReportEndsWithCantWriteAndNoListing) {
  // 100 names twice: a listing of about 3 KB, a report of about 9 KB,
  // written to a file past a 4 KB limit.
  scratch_dir dir;
  listing_builder b;
  for (const char* d : {"C:\\ONE", "C:\\TWO"}) {
    b.dir(d);
    for (int i = 0; i < 100; ++i) {
      b.file("F" + std::to_string(i) + ".TXT", 1, date_1993, six_am);
    }
  }
  ASSERT_LT(b.bytes.size(), 4096u);
  test_support::install_fake_finder(dir, FAKE_JEX_BINARY, {"copy"}, b.bytes);
  run_options options = qorl_in(dir, dir);
  options.argv0 = "prlimit";
  program_result r = test_support::run_program(
      "/usr/bin/prlimit",
      {"--fsize=4096", "/bin/sh", "-c", "exec \"$0\" >report",
       test_support::qorl_binary()},
      options);
  EXPECT_EQ(0, r.signal) << "killed by SIGXFSZ";
  EXPECT_EQ(255, r.status);
  EXPECT_EQ(std::string(banner) + "Can't write report: File too large\n",
            r.err);
  EXPECT_FALSE(dir.exists("jexdup.tmp"));
}

// ---- jex's walk short of descriptors or memory ----

// A tree twenty directories deep, a file at the bottom, as drive C:.
scratch_dir& deep_tree(scratch_dir& dir) {
  std::string path = "c";
  dir.make_dir(path);
  for (char name = 'A'; name < 'A' + 20; ++name) {
    path += std::string("/") + name;
    dir.make_dir(path);
  }
  dir.write_file(path + "/X", "");
  dir.make_dir("out");
  dir.make_dir("bin");
  dir.copy_in(JEX_BINARY, "bin/jex");
  return dir;
}

TEST(JexWalk, TooFewDescriptorsEndTheRunRatherThanLeaveOutASubtree) {
  scratch_dir dir;
  deep_tree(dir);
  run_options options;
  options.cwd = dir.path_of("out");
  options.path_dirs = {dir.path_of("bin")};
  // One thread: the descriptors are those of the walk alone. Six: the
  // standard three, the listing, the drive's root (kept for the run) and
  // the start directory leave none for the walk.
  options.env = {{"JEXDRIVES", "C=../c"}, {"JEXTHREADS", "1"}};
  // The leak check at exit would want descriptors of its own.
  add_asan_option(options, "detect_leaks=0");
  program_result r = test_support::run_program(
      "/usr/bin/prlimit", {"--nofile=6", dir.path_of("bin/jex"), "-upp"},
      options);
  EXPECT_EQ(1, r.status);
  const std::regex too_many_files(
      "jex: can't read C:(\\\\[A-T])*: Too many open files\n");
  EXPECT_TRUE(std::regex_match(r.err, too_many_files)) << r.err;
  EXPECT_EQ(std::set<std::string>{}, entries(dir.path_of("out")));

  // One descriptor more: jex holds qorl's lock on the directory too.
  r = test_support::run_program(
      "/usr/bin/prlimit", {"--nofile=7", test_support::qorl_binary()}, options);
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("JEX aborted, no report.\n", r.out);
  const std::string after_banner = r.err.substr(std::string(banner).size());
  EXPECT_EQ(banner, r.err.substr(0, std::string(banner).size()));
  EXPECT_TRUE(std::regex_match(after_banner, too_many_files)) << after_banner;
  EXPECT_EQ(std::set<std::string>{}, entries(dir.path_of("out")));
}

TEST(JexWalk, TooFewDescriptorsToFindTheStartDirectoryEndTheRun) {
  // Spelled in lower case on the host, each start directory name is found
  // by reading its parent, which needs a descriptor more: the lookup that
  // fails for want of one is no missing directory.
  scratch_dir dir;
  std::string path = "c", dos_path = "C:";
  dir.make_dir(path);
  for (char name = 'a'; name < 'a' + 20; ++name) {
    path += std::string("/") + name;
    dos_path += std::string("\\") + static_cast<char>(name - 'a' + 'A');
    dir.make_dir(path);
  }
  dir.make_dir("out");
  run_options options;
  options.cwd = dir.path_of("out");
  options.env = {{"JEXDRIVES", "C=../c"}};
  add_asan_option(options, "detect_leaks=0");
  program_result r = test_support::run_program(
      "/usr/bin/prlimit", {"--nofile=6", JEX_BINARY, "-upp", dos_path},
      options);
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_TRUE(std::regex_match(
      r.err,
      std::regex("jex: can't read C:(\\\\[A-T])*: Too many open files\n")))
      << r.err;
  EXPECT_EQ(std::set<std::string>{}, entries(dir.path_of("out")));
}

// ---- jex and qorl -ii under an address-space limit ----

// Each thread takes a small stack, and a thread that can't be had means
// fewer: what one thread could do within the limit, eight do too, and what
// can't be done ends with the message for it, never by a signal.

// Runs command (the program first) with options, through prlimit with an
// address-space limit of limit bytes when that is not 0.
program_result run_within(unsigned long limit, std::vector<std::string> command,
                          const run_options& options) {
  std::string program = "/usr/bin/prlimit";
  if (limit == 0) {
    program = command[0];
    command.erase(command.begin());
  } else {
    command.insert(command.begin(), "--as=" + std::to_string(limit));
  }
  return test_support::run_program(program, command, options);
}

struct memory_case {
  const char* name;
  unsigned long limit;  // bytes of address space (prlimit --as)
  bool whole;           // the whole listing; else out of memory
};

void PrintTo(const memory_case& c, std::ostream* os) {
  *os << c.name;
}

// 60,000 names in one directory: about 15 MB for jex on one thread.
class JexMemory : public testing::TestWithParam<memory_case> {
 protected:
  static void SetUpTestSuite() {
    scratch = new scratch_dir;
    scratch->make_dir("c");
    scratch->make_dir("out");
    for (int i = 0; i < 60000; ++i) {
      scratch->write_file("c/F" + std::to_string(i), "");
    }
    program_result r = run(0);
    ASSERT_EQ(0, r.status) << r.err;
    whole_listing = new std::string(scratch->read_file("out/jexdup.tmp"));
    scratch->remove("out/jexdup.tmp");
  }
  static void TearDownTestSuite() {
    delete scratch;
    delete whole_listing;
  }

  static program_result run(unsigned long limit) {
    run_options options;
    options.cwd = scratch->path_of("out");
    options.env = {{"JEXDRIVES", "C=../c"}, {"JEXTHREADS", "8"}};
    return run_within(limit, {JEX_BINARY, "-upp"}, options);
  }

  static scratch_dir* scratch;
  static std::string* whole_listing;
};

scratch_dir* JexMemory::scratch = nullptr;
std::string* JexMemory::whole_listing = nullptr;

TEST_P(JexMemory, EndsWithTheWholeListingOrOutOfMemory) {
#ifdef QORL_TEST_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space at start-up "
                  "than the limit allows";
#else
  const memory_case& c = GetParam();
  program_result r = run(c.limit);
  EXPECT_EQ(0, r.signal) << "killed by signal " << r.signal;
  if (c.whole) {
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(scratch->exists("out/jexdup.tmp"));
    if (scratch->exists("out/jexdup.tmp")) {
      EXPECT_TRUE(*whole_listing == scratch->read_file("out/jexdup.tmp"))
          << "the listing differs";
      scratch->remove("out/jexdup.tmp");
    }
  } else {
    EXPECT_EQ("jex: out of memory\n", r.err);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::set<std::string>{}, entries(scratch->path_of("out")));
  }
#endif
}

const memory_case jex_memory_cases[] = {
    // Too little to read the code page: the memory ran out, nothing else.
    // The program and its libraries map about 6.5 MB before it runs.
    {"TooLittleToStart", 7000000, false},
    // The names need more than 8 MiB; jex itself needs less.
    {"TooLittleForTheNames", 8388608, false},
    // Enough for one thread, and so for eight: their stacks are small.
    {"EnoughForOneThread", 30000000, true},
};

INSTANTIATE_TEST_SUITE_P(Limits, JexMemory, testing::ValuesIn(jex_memory_cases),
                         [](const auto& row) { return row.param.name; });

struct limit_case {
  const char* name;
  unsigned long limit;  // bytes of address space (prlimit --as)
};

void PrintTo(const limit_case& c, std::ostream* os) {
  *os << c.name;
}

// qorl -ii with the real jex over a FAT image, two copies of each file in
// it and one more of the largest on the host: every file is read for its
// checksum, by up to eight threads.
class QorlMemory : public testing::TestWithParam<limit_case> {
 protected:
  static void SetUpTestSuite() {
    scratch = new scratch_dir;
    scratch->make_dir("tree");
    scratch->make_dir("staging");
    test_support::make_fat(scratch->path_of("tree/DISK.IMG"), 12, 4700);
    std::vector<test_support::image_item> items;
    std::string large(1000000, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
      large[i] = static_cast<char>(i * 7919 % 251);
    }
    for (const char* dir : {"A", "B"}) {
      items.push_back(test_support::image_dir(dir));
      for (int f = 1; f <= 12; ++f) {
        items.push_back(test_support::image_file(
            std::string(dir) + "/F" + std::to_string(f) + ".DAT",
            std::string(static_cast<std::size_t>(f) * 1000,
                        static_cast<char>('a' + f))));
      }
      items.push_back(
          test_support::image_file(std::string(dir) + "/LARGE.BIN", large));
    }
    test_support::put_items(scratch->path_of("tree/DISK.IMG"), items,
                            scratch->path_of("staging"));
    scratch->write_file("tree/LARGE.BIN", large);
    whole = new program_result(run(0));
  }
  static void TearDownTestSuite() {
    delete scratch;
    delete whole;
  }

  // qorl -ii "C: -m" in the tree, which is drive C:, finding the real jex
  // through PATH.
  static program_result run(unsigned long limit) {
    run_options options;
    options.cwd = scratch->path_of("tree");
    options.path_dirs = {
        std::filesystem::path(JEX_BINARY).parent_path().string()};
    options.env = {{"JEXTHREADS", "8"}};
    return run_within(limit, {test_support::qorl_binary(), "-ii", "C: -m"},
                      options);
  }

  static scratch_dir* scratch;
  static program_result* whole;
};

scratch_dir* QorlMemory::scratch = nullptr;
program_result* QorlMemory::whole = nullptr;

TEST_P(QorlMemory, EndsWithTheWholeReport) {
#ifdef QORL_TEST_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space at start-up "
                  "than the limit allows";
#else
  ASSERT_EQ(0, whole->status) << whole->err;
  ASSERT_NE(std::string::npos, whole->out.find("LARGE.BIN"));
  program_result r = run(GetParam().limit);
  EXPECT_EQ(0, r.signal) << "killed by signal " << r.signal;
  EXPECT_EQ(banner, r.err);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(whole->out, r.out);
  EXPECT_EQ((std::set<std::string>{"DISK.IMG", "LARGE.BIN"}),
            entries(scratch->path_of("tree")));
#endif
}

// Enough for one thread, and so for eight. Stacks of 8 MiB each would take
// the room the heap needs, and so would the arena that a thread's first
// allocation reserves, 64 MiB of address space.
const limit_case qorl_memory_cases[] = {
    {"In24MB", 24000000},
    {"In32MB", 32000000},
    {"In76MB", 76000000},
    {"In100MB", 100000000},
};

INSTANTIATE_TEST_SUITE_P(Limits, QorlMemory,
                         testing::ValuesIn(qorl_memory_cases),
                         [](const auto& row) { return row.param.name; });

// ---- The finder's life ----

// Run by sh with qorl as $0, in qorl's directory: starts qorl, waits until
// its jex has opened its listing, stops jex there and kills qorl with
// SIGKILL; says whether the directory is still locked, lets jex go on, and
// says whether it ended within ten seconds and what the directory holds.
// "missed" when jex ended before it could be stopped.
constexpr char kill_during_walk[] = R"sh(
"$0" >/dev/null 2>&1 &
q=$!
# Whether process $1 has ended, or only its parent's wait is left of it.
ended() {
  state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)
  [ -z "$state" ] || [ "$state" = Z ]
}
j=
while [ -z "$j" ] && ! ended "$q"; do
  read -r j rest 2>/dev/null < "/proc/$q/task/$q/children"
done
listing=
while [ -n "$j" ] && [ -z "$listing" ] && ! ended "$j"; do
  case "$(ls -l "/proc/$j/fd/" 2>/dev/null)" in *" $PWD/"*) listing=yes ;; esac
done
if [ -z "$listing" ] || ! kill -STOP "$j" 2>/dev/null || ended "$j"; then
  echo missed
  kill -KILL "$q"
  exit 0
fi
kill -KILL "$q"
wait "$q"
if flock -n . true; then echo free; else echo locked; fi
kill -CONT "$j"
i=0
while [ $i -lt 1000 ] && ! ended "$j"; do
  sleep 0.01
  i=$((i + 1))
done
if ended "$j"; then echo "jex ended"; else echo "jex runs"; fi
ls -A
)sh";

TEST(FinderLife, AQorlKilledWhileJexWalksTakesJexWithIt) {
  // A tree that takes one thread a while: 400 directories of 50 files.
  scratch_dir dir;
  dir.make_dir("c");
  for (int d = 0; d < 400; ++d) {
    std::string sub = "c/D" + std::to_string(d);
    dir.make_dir(sub);
    for (int f = 0; f < 50; ++f) {
      dir.write_file(sub + "/F" + std::to_string(f), "");
    }
  }
  dir.make_dir("out");
  run_options options;
  options.cwd = dir.path_of("out");
  options.path_dirs = {std::filesystem::path(JEX_BINARY).parent_path().string(),
                       "/usr/bin", "/bin"};
  options.env = {{"JEXDRIVES", "C=../c"}, {"JEXTHREADS", "1"}};
  const program_result whole =
      test_support::run_program(test_support::qorl_binary(), {"-q"}, options);
  ASSERT_EQ(0, whole.status) << whole.err;

  program_result r;
  for (int attempt = 0; attempt < 10 && (attempt == 0 || r.out == "missed\n");
       ++attempt) {
    r = test_support::run_program(
        "/bin/sh", {"-c", kill_during_walk, test_support::qorl_binary()},
        options);
  }
  // The lock lasted while jex lived; jex ended with qorl, as by SIGTERM,
  // and left no listing behind.
  EXPECT_EQ("locked\njex ended\n", r.out) << r.err;
  EXPECT_EQ(std::set<std::string>{}, entries(dir.path_of("out")));

  // And the next run in that directory goes as if nothing had happened.
  program_result next =
      test_support::run_program(test_support::qorl_binary(), {"-q"}, options);
  EXPECT_EQ(whole.status, next.status);
  EXPECT_EQ(whole.out, next.out);
  EXPECT_EQ(whole.err, next.err);
  EXPECT_EQ(std::set<std::string>{}, entries(dir.path_of("out")));
}

// ---- qorl -ii short of descriptors ----

// A hundred files and their copies, and two floppies in the tree: the
// workers of -ii open files, and images in the tree, at once.
TEST(ChecksumsShortOfDescriptors,
     WaitForOneRatherThanCallASoundFileUnopenable) {
#ifdef QORL_TEST_UNDER_ASAN
  GTEST_SKIP() << "UBSan's type check opens a pipe to read a vtable, and "
                  "with no descriptor left reports a fault that is none";
#endif
  scratch_dir dir;
  dir.make_dir("c");
  dir.make_dir("c/BACKUP");
  dir.make_dir("c/FLOPPIES");
  dir.make_dir("out");
  dir.make_dir("staging");
  for (int i = 1; i <= 100; ++i) {
    std::string name = "F" + std::to_string(i) + ".TXT";
    dir.write_file("c/" + name, "file " + std::to_string(i));
    dir.write_file("c/BACKUP/" + name, "file " + std::to_string(i));
  }
  dir.write_file("c/COPY.TXT", "the same bytes");
  for (const char* disk : {"DISK01.IMG", "DISK02.IMA"}) {
    std::string path = dir.path_of(std::string("c/FLOPPIES/") + disk);
    test_support::make_fat(path, 12, 1440);
    test_support::put_items(
        path,
        {test_support::image_file("COPY.TXT", "the same bytes"),
         test_support::image_file("ONE.TXT", disk)},
        dir.path_of("staging"));
  }
  run_options options;
  options.cwd = dir.path_of("out");
  options.path_dirs = {
      std::filesystem::path(JEX_BINARY).parent_path().string()};
  options.env = {{"JEXDRIVES", "C=../c"}, {"TZ", "UTC0"}};
  add_asan_option(options, "detect_leaks=0");
  program_result whole = test_support::run_program(test_support::qorl_binary(),
                                                   {"-ii", "C: -m"}, options);
  ASSERT_EQ(0, whole.status) << whole.err;
  // Eight: the standard three, the run's lock, the drive's root and the
  // two floppies' volumes, kept open, leave one for the workers to share.
  // But jex holds the run's lock too, and walks this tree with -m in no
  // fewer than eight of its own: from nine.
  for (int limit = 9; limit <= 16; ++limit) {
    SCOPED_TRACE(limit);
    program_result r =
        test_support::run_program("/usr/bin/prlimit",
                                  {"--nofile=" + std::to_string(limit),
                                   test_support::qorl_binary(), "-ii", "C: -m"},
                                  options);
    EXPECT_EQ(whole.out, r.out);
    EXPECT_EQ(whole.err, r.err);
    EXPECT_EQ(0, r.status);
  }
  EXPECT_EQ(std::set<std::string>{}, entries(dir.path_of("out")));
}

// ---- A file system without unnamed temporary files ----

// jex with the shim that refuses O_TMPFILE preloaded, as on NFS or vfat.
run_options without_tmpfile(const std::string& cwd) {
  run_options options;
  options.cwd = cwd;
  options.env = {{"LD_PRELOAD", NO_TMPFILE_SHIM}};
  // The shim comes before the sanitizer's runtime, which would refuse to
  // start.
  add_asan_option(options, "verify_asan_link_order=0");
  return options;
}

TEST(NoUnnamedFiles, TheNamedTemporaryIsNotListedNorPassedOver) {
  // Drive C: is the current directory, where the temporary file is made.
  scratch_dir dir;
  dir.write_file("A.TXT", "a");
  program_result r = test_support::run_program(JEX_BINARY, {"-upp"},
                                               without_tmpfile(dir.path()));
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ((std::set<std::string>{"A.TXT", "jexdup.tmp"}),
            entries(dir.path()));
  std::string listing = dir.read_file("jexdup.tmp");
  EXPECT_EQ(listing_builder().dir("C:").bytes, listing.substr(0, 3));
  EXPECT_EQ(std::string::npos, listing.find("JEXDUP")) << listing;
}

// True once a named temporary file in dir holds part of a listing.
bool writing_named_temporary(const std::string& dir) {
  for (const std::string& name : entries(dir)) {
    struct stat st;
    if (name.rfind(".jexdup-", 0) == 0 &&
        ::stat((dir + "/" + name).c_str(), &st) == 0 && st.st_size > 0) {
      return true;
    }
  }
  return false;
}

TEST(NoUnnamedFiles, ASignalTakesTheNamedTemporaryWithIt) {
  scratch_dir dir;
  dir.make_dir("c");
  dir.make_dir("out");
  for (int d = 0; d < 100; ++d) {
    std::string sub = "c/D" + std::to_string(d);
    dir.make_dir(sub);
    for (int f = 0; f < 60; ++f) {
      dir.write_file(sub + "/F" + std::to_string(f), "");
    }
  }
  // The tree as 24 drives, on one thread, so that the walk lasts long
  // enough to be caught writing, even on a fast machine.
  run_options walk = without_tmpfile(dir.path_of("out"));
  std::string table;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    table += std::string(table.empty() ? "" : ";") + letter + "=../c";
  }
  walk.env.emplace_back("JEXDRIVES", table);
  walk.env.emplace_back("JEXTHREADS", "1");
  ASSERT_EQ(0, test_support::run_program(JEX_BINARY, {"-upp"}, walk).status);
  const std::string whole_listing = dir.read_file("out/jexdup.tmp");
  dir.remove("out/jexdup.tmp");
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) {
    SCOPED_TRACE(sig);
    run_options options = walk;
    options.signal_number = sig;
    std::string out = dir.path_of("out");
    options.signal_when = [out] { return writing_named_temporary(out); };
    program_result r =
        test_support::run_until_signalled(JEX_BINARY, {"-upp"}, options, [&] {
          if (dir.exists("out/jexdup.tmp")) {
            dir.remove("out/jexdup.tmp");
          }
        });
    EXPECT_EQ(sig, r.signal) << "jex ended each time before the signal";
    // A signal that lands after the listing got its name, as jex ends,
    // leaves that whole listing; never a part of one, nor the temporary.
    if (dir.exists("out/jexdup.tmp")) {
      EXPECT_EQ(whole_listing, dir.read_file("out/jexdup.tmp"));
      dir.remove("out/jexdup.tmp");
    }
    EXPECT_EQ(std::set<std::string>{}, entries(dir.path_of("out")));
  }
}

// ---- A filter that refuses openat2 ----

// A seccomp filter in a container refuses a call it does not know with
// EPERM. Both programs then open a path one component at a time; the
// shim refuses the call so, in jex and in qorl's reading for -ii.
TEST(NoOpenat2, QorlByContentsReportsAsWithTheCall) {
  scratch_dir dir;
  dir.make_dir("c");
  dir.make_dir("c/BACKUP");
  dir.make_dir("c/games");
  dir.make_dir("out");
  dir.make_dir("bin");
  dir.copy_in(JEX_BINARY, "bin/jex");
  dir.write_file("c/AUTOEXEC.BAT", "@echo off\r\n");
  dir.write_file("c/BACKUP/AUTOEXEC.BAT", "@echo off\r\n");
  dir.write_file("c/CONFIG.SYS", "files=20\r\n");
  dir.write_file("c/BACKUP/CONFIG.SYS", "files=30\r\n");
  dir.write_file("c/NOTES.TXT", "read me");
  dir.write_file("c/games/notes.txt", "read me");
  for (const char* file :
       {"c/AUTOEXEC.BAT", "c/BACKUP/AUTOEXEC.BAT", "c/CONFIG.SYS",
        "c/BACKUP/CONFIG.SYS", "c/NOTES.TXT", "c/games/notes.txt"}) {
    dir.set_mtime(file, test_support::utc_time(1993, 3, 10, 6, 0, 0));
  }
  run_options options;
  options.cwd = dir.path_of("out");
  options.path_dirs = {dir.path_of("bin")};
  options.env = {{"JEXDRIVES", "C=../c"}, {"TZ", "UTC0"}};
  program_result with_call =
      test_support::run_program(test_support::qorl_binary(), {"-ii"}, options);
  options.env.emplace_back("LD_PRELOAD", NO_OPENAT2_SHIM);
  add_asan_option(options, "verify_asan_link_order=0");
  program_result without_call =
      test_support::run_program(test_support::qorl_binary(), {"-ii"}, options);
  EXPECT_EQ(0, with_call.status) << with_call.err;
  EXPECT_EQ(
      "AUTOEXEC.BAT      11  3-10-93  6:00  C:\n"
      "AUTOEXEC.BAT      11  3-10-93  6:00  C:\\BACKUP\n"
      "NOTES.TXT          7  3-10-93  6:00  C:\n"
      "NOTES.TXT          7  3-10-93  6:00  C:\\GAMES\n" +
          summary(2, 2, 2),
      with_call.out);
  EXPECT_EQ(with_call.out, without_call.out);
  EXPECT_EQ(with_call.err, without_call.err);
  EXPECT_EQ(with_call.status, without_call.status);
  EXPECT_EQ(std::set<std::string>{}, entries(dir.path_of("out")));
}

}  // namespace
