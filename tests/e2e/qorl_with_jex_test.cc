// qorl with the real jex, end to end: the report of two drives, as a user
// would run it, with jex found through PATH and the drives in JEXDRIVES.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "platform/page_budget.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace {

using test_support::program_result;
using test_support::run_options;
using test_support::scratch_dir;

const std::string jex_binary = JEX_BINARY;
const std::string qorl_binary = QORL_BINARY;

const std::string table_help =
    "set JEXDRIVES to LETTER=HOSTPATH entries separated by ';', for example\n"
    "JEXDRIVES='C=/srv/dos/c;D=/media/cdrom' (drive C: is the current "
    "directory unless the table maps it)\n";

// Drives C: and D: in c/ and d/ of the scratch directory, qorl's own
// directory out/ beside them. Every file was last written on 10 March 1993
// at 06:00 UTC, the zone the runs get.
void make_drives(const scratch_dir& scratch) {
  for (const char* d : {"c", "d", "out", "c/games", "c/util", "d/old"}) {
    scratch.make_dir(d);
  }
  const char* files[][2] = {
      {"c/games/doom.exe", "doom 1.9"},
      {"d/DOOM.EXE", "doom 1.9"},
      {"d/old/Doom.exe", "doom 1.2"},
      {"c/util/DOOM.EXE", "doom"},
      {"c/README.TXT", "c"},
      {"d/readme.txt", "d"},
      {"c/A.TXT", "a"},
      {"d/B.TXT", "b"},
  };
  setenv("TZ", "UTC0", 1);
  tzset();
  std::time_t written = test_support::local_time(1993, 3, 10, 6, 0, 0);
  for (const auto& [path, bytes] : files) {
    scratch.write_file(path, bytes);
    scratch.set_mtime(path, written);
  }
}

// qorl with the real jex, on two drives: equal names in several
// directories, with equal and different sizes, identical copies and a copy
// of the same size with other contents, and ignorable names.
struct qorl_case {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  std::string err = "";  // after qorl's banner
  int status = 0;
};

void PrintTo(const qorl_case& c, std::ostream* os) {
  *os << c.name;
}

// A report line for a size of at most 7 digits and the default date.
std::string report_line(const char* name, unsigned size, const char* dir) {
  char line[128];
  std::snprintf(line, sizeof line, "%-12s %7u  3-10-93  6:00  %s\n", name, size,
                dir);
  return line;
}

std::string summary(unsigned dups, unsigned extra, unsigned unique) {
  return "# of duplicated filenames: " + std::to_string(dups) + ".   " +
         std::to_string(extra) +
         " `extra' files.\n# of unique filenames: " + std::to_string(unique) +
         ".\n";
}

const qorl_case qorl_cases[] = {
    {"NamesAlone",
     {"CD:"},
     report_line("DOOM.EXE", 8, "C:\\GAMES") +
         report_line("DOOM.EXE", 4, "C:\\UTIL") +
         report_line("DOOM.EXE", 8, "D:") +
         report_line("DOOM.EXE", 8, "D:\\OLD") + summary(1, 3, 2)},
    {"SizesMustMatch",
     {"-i", "CD:"},
     report_line("DOOM.EXE", 8, "C:\\GAMES") +
         report_line("DOOM.EXE", 8, "D:") +
         report_line("DOOM.EXE", 8, "D:\\OLD") + summary(1, 2, 3)},
    {"ContentsMustMatch",
     {"-ii", "CD:"},
     report_line("DOOM.EXE", 8, "C:\\GAMES") +
         report_line("DOOM.EXE", 8, "D:") + summary(1, 1, 4)},
    {"FileSpecificationPassedOn", {"-ii", "CD:", "*.TXT"}, summary(0, 0, 2)},
    {"JexFailingMeansNoReport",
     {"CE:"},
     "JEX aborted, no report.\n",
     "jex: drive E: is not in the drive table JEXDRIVES;\n" + table_help,
     2},
};

class QorlWithJex : public testing::TestWithParam<qorl_case> {};

TEST_P(QorlWithJex, ReportsTheDuplicatesOfTwoDrives) {
  const qorl_case& c = GetParam();
  scratch_dir scratch;
  make_drives(scratch);
  run_options options;
  options.cwd = scratch.path_of("out");
  options.path_dirs = {
      std::filesystem::path(jex_binary).parent_path().string()};
  options.env = {{"TZ", "UTC0"}, {"JEXDRIVES", "C=../c;D=../d"}};
  program_result r = test_support::run_program(qorl_binary, c.args, options);
  EXPECT_EQ(c.out, r.out);
  EXPECT_EQ("QORL 1.0 (386-extended) 2026-12-22\n" + c.err, r.err);
  EXPECT_EQ(c.status, r.status);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path_of("out")))
      << "the run left files in its directory";
}

INSTANTIATE_TEST_SUITE_P(Jex, QorlWithJex, testing::ValuesIn(qorl_cases),
                         [](const auto& row) { return row.param.name; });

TEST(QorlWithJex, TheQuestionMarkForJexReportsNothingStale) {
  // A listing left by an earlier run is deleted before jex starts, and jex
  // ends with status 2 after its usage: no report, and nothing left.
  scratch_dir scratch;
  make_drives(scratch);
  const std::string stale = std::string("\x06") + "C:\\OLD" + "\x89" +
                            std::string(8, '\0') + "STALE.TXT" + "\x08" +
                            std::string("C:\\OLDER") + "\x89" +
                            std::string(8, '\0') + "STALE.TXT";
  scratch.write_file("out/jexdup.tmp", stale);
  run_options options;
  options.cwd = scratch.path_of("out");
  options.path_dirs = {
      std::filesystem::path(jex_binary).parent_path().string()};
  options.env = {{"TZ", "UTC0"}, {"JEXDRIVES", "C=../c;D=../d"}};
  program_result r = test_support::run_program(qorl_binary, {"C: -?"}, options);
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("QORL 1.0 (386-extended) 2026-12-22\n", r.err);
  EXPECT_EQ(0u, r.out.find("Finds files on DOS drives.\n"));
  EXPECT_EQ(std::string::npos, r.out.find("STALE"));
  const std::string no_report = "JEX aborted, no report.\n";
  ASSERT_GE(r.out.size(), no_report.size());
  EXPECT_EQ(no_report, r.out.substr(r.out.size() - no_report.size()));
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path_of("out")))
      << "the run left files in its directory";
}

// qorl, with the real jex, on a drive of more files than its default budget
// indexes: 122,429 empty files of names of their own, 1,000 to a directory.
program_result run_on_drive(
    const scratch_dir& drive,
    std::vector<std::pair<std::string, std::string>> env) {
  run_options options;
  options.cwd = drive.path_of("out");
  options.path_dirs = {
      std::filesystem::path(jex_binary).parent_path().string()};
  env.push_back({"JEXDRIVES", "C=../c"});
  options.env = env;
  program_result r = test_support::run_program(qorl_binary, {}, options);
  EXPECT_TRUE(std::filesystem::is_empty(drive.path_of("out")))
      << "the run left files in its directory";
  return r;
}

TEST(QorlWithJex, PastTheDefaultBudgetJexNamesTheSetting) {
  const std::string banner = "QORL 1.0 (386-extended) 2026-12-22\n";
  const std::string out_of_pages =
      "Sorry, out of virtual memory pages!!!\r\n"
      "Processed 124 directories, 122428 files.\n"
      "High pfloc: 0  high page: 1000\n";
  scratch_dir drive;
  drive.make_dir("c");
  drive.make_dir("out");
  char path[64];
  for (unsigned long i = 0; i <= platform::default_budget_files; ++i) {
    if (i % 1000 == 0) {
      std::snprintf(path, sizeof path, "c/D%03lu", i / 1000);
      drive.make_dir(path);
    }
    std::snprintf(path, sizeof path, "c/D%03lu/F%06lu", i / 1000, i);
    int fd = ::open(drive.path_of(path).c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_LE(0, fd) << path;
    ::close(fd);
  }
  {
    SCOPED_TRACE("jex warns, and qorl then ends as it always has");
    program_result r = run_on_drive(drive, {});
    EXPECT_EQ(banner +
                  "jex: warning: the listing holds 122429 files, more than "
                  "qorl indexes in its default 999 pages (122428 files); set "
                  "QORLPAGES=1100 to index them all\n" +
                  out_of_pages,
              r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(255, r.status);
  }
  {
    SCOPED_TRACE("the value named indexes them all");
    program_result r = run_on_drive(drive, {{"QORLPAGES", "1100"}});
    EXPECT_EQ(banner, r.err);
    EXPECT_EQ(summary(0, 0, 122429), r.out);
    EXPECT_EQ(0, r.status);
  }
  {
    SCOPED_TRACE("once set, to any value, the setting is the user's");
    program_result r = run_on_drive(drive, {{"QORLPAGES", "999"}});
    EXPECT_EQ(banner + out_of_pages, r.err);
    EXPECT_EQ(255, r.status);
  }
  {
    SCOPED_TRACE("at the budget itself the listing fits, and jex is quiet");
    drive.remove("c/D122/F122428");
    program_result r = run_on_drive(drive, {});
    EXPECT_EQ(banner, r.err);
    EXPECT_EQ(summary(0, 0, 122428), r.out);
    EXPECT_EQ(0, r.status);
  }
}

}  // namespace
