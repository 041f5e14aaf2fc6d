/*
 * Lays out a scratch directory from a table row, runs qorl in it and gathers what it printed and
 * left behind. check_run calls run_qorl and compares the outcome with the row; the text functions
 * spell out qorl's messages for the expected side. The setup has to be finished before
 * run_program, and the leftovers are looked for after it.
 */
#include "support/qorl_run.h"

#include <cstdio>

#include "gtest/gtest.h"
#include "support/fake_finder.h"

namespace test_support {

std::string qorl_binary() {
  return QORL_BINARY;
}

std::string usage_text() {
  return "Find duplicate filenames on disk(s).\n"
         "Usage: qorl [-inqv] [disks:[filespec]] [filespec] "
         "[\"JEX parameters\"]\n"
         "\t-i = Show only files identical by size)\n"
         "\t-ii = Show only identical files (CRCs match)\n"
         "\t-n = Names only, no paths\n"
         "\t-q = quiet--don't print dup's\n"
         "\t-v = (debug) print paging info\n"
         "\t-vv = (debug) print files while reading\n";
}

std::string summary(unsigned long dup_names, unsigned long surplus_copies,
                    unsigned long unique_names) {
  // Three 20-digit numbers still fit in 200 bytes.
  char text[200];
  std::snprintf(text, sizeof text,
                "# of duplicated filenames: %lu."
                "   %lu `extra' files.\n"
                "# of unique filenames: %lu.\n",
                dup_names, surplus_copies, unique_names);
  return text;
}

std::string verbose_summary(unsigned long file_count, int dir_count,
                            unsigned long ignored_count, unsigned high_page) {
  char text[200];
  // High pfloc is expected to be 0 in every run.
  std::snprintf(text, sizeof text,
                "Examined %lu files in %d directories. (%lu files ignored)\n"
                "High pfloc: %u  high page: %u\n",
                file_count, dir_count, ignored_count, 0u, high_page);
  return text;
}

void PrintTo(const run_case& c, std::ostream* os) {
  *os << c.name;
}

qorl_outcome run_qorl(const scratch_dir& dir, const run_case& c,
                      run_options extra) {
  for (const auto& [path, bytes] : c.files) {
    if (!path.empty() && path.back() == '/') {
      dir.make_dir(path.substr(0, path.size() - 1));
    } else {
      dir.write_file(path, bytes);
    }
  }
  // Either empty or ending in a slash, so that file names can simply be added to it.
  const std::string drive = c.drive.empty() ? "" : c.drive + "/";
  if (c.leftovers) {
    dir.write_file(drive + "pagefile.tmp", "left over");
    // Set after the write, which a read-only file could refuse.
    dir.set_mode(drive + "pagefile.tmp", 0444);
    dir.write_file(drive + "jexdup.tmp", "\x80");
  }
  std::string bin = dir.path_of("bin");
  if (!c.finder_missing) {
    install_fake_finder(dir, FAKE_JEX_BINARY, c.finder_steps, c.listing);
  } else if (!dir.exists("bin")) {
    // The row's files may already have made bin, so it is made only when it isn't there.
    dir.make_dir("bin");
  }
  extra.cwd = c.drive.empty() ? dir.path() : dir.path_of(c.drive);
  if (!extra.argv0) {
    extra.argv0 = "qorl";  // as a shell that found it on PATH gives it
  }
  // In front of the caller's own directories, so that no other jex on PATH is found first.
  extra.path_dirs.insert(extra.path_dirs.begin(), bin);
  // Either the row or the caller can turn this on; neither can turn it off for the other.
  extra.posix_option_order = extra.posix_option_order || c.posix_option_order;
  extra.env.insert(extra.env.end(), c.env.begin(), c.env.end());

  qorl_outcome outcome;
  // qorl runs the jex beside it when PATH has none: a run that must find
  // no finder at all runs a copy of qorl that stands alone.
  std::string binary = qorl_binary();
  if (c.finder_missing) {
    dir.make_dir("alone");
    dir.copy_in(binary, "alone/qorl");
    binary = dir.path_of("alone/qorl");
  }
  outcome.result = run_program(binary, c.args, extra);
  outcome.finder_args = finder_args(dir);
  outcome.listing_left = dir.exists(drive + "jexdup.tmp");
  outcome.pagefile_left = dir.exists(drive + "pagefile.tmp");
  return outcome;
}

void check_run(const run_case& c) {
  scratch_dir dir;
  qorl_outcome o = run_qorl(dir, c);
  // EXPECT rather than ASSERT, so that one run shows all its mismatches.
  EXPECT_EQ(c.out, o.result.out);
  EXPECT_EQ(banner + c.err, o.result.err);
  EXPECT_EQ(c.status, o.result.status);
  EXPECT_EQ(0, o.result.signal);
  EXPECT_FALSE(o.result.timed_out);
  // A finder_args of none means that the finder must not have run, so a flag of its own says
  // whether to compare.
  if (c.check_finder_args) {
    EXPECT_EQ(c.finder_args, o.finder_args);
  }
  EXPECT_FALSE(o.listing_left) << "jexdup.tmp is still there";
  EXPECT_FALSE(o.pagefile_left) << "pagefile.tmp is still there";
}

}  // namespace test_support
