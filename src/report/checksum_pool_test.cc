// The -ii pass with its checksum pool, in process over real files: the
// report must be the same byte for byte whatever the count of threads, the
// ring of queued candidates wrapping many times.
#include "report/checksum_pool.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "index/name_list.h"
#include "listing/listing_format.h"
#include "listing/reader.h"
#include "platform/drives.h"
#include "platform/threads.h"
#include "report/duplicates.h"
#include "run/start_run.h"
#include "run_state/fatal.h"
#include "run_state/run_state.h"
#include "store/dir_records.h"
#include "store/page_table.h"

namespace {

using namespace qorl;

struct pass_result {
  std::string out;
  std::uint32_t dup_names, surplus_copies, unique_names;
};

class ChecksumPool : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, getcwd(old_dir, sizeof old_dir));
    scratch = testing::TempDir() + "qorl_pool_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(scratch.data()));
    ASSERT_EQ(0, chdir(scratch.c_str()));
    unsetenv(platform::drive_table_variable);  // C: is the current directory
    platform::read_drive_table();
  }
  void TearDown() override {
    report::checksum_threads = 0;
    platform::threads_allowed = INT_MAX;
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      remove(it->c_str());
    }
    EXPECT_EQ(0, chdir(old_dir));
    rmdir(scratch.c_str());
    store::release_pages();
    store::release_dir_records();
  }

  // 60 directories of up to 40 files: 40 names, each of one of three
  // sizes, holding one of three contents, so that runs of every length
  // split into classes of every shape; about 1800 candidates, so the ring
  // of queued files wraps.
  void make_tree() {
    for (int d = 0; d < 60; ++d) {
      std::string dir = "D" + std::to_string(d);
      ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
      made.push_back(dir);
      add_dir("C:\\" + dir);
      for (int n = 0; n < 40; ++n) {
        unsigned h = static_cast<unsigned>(d * 7919 + n * 104729) % 97;
        if (h % 4 == 0) {
          continue;
        }
        std::string name = "F" + std::to_string(n) + ".DAT";
        std::uint32_t size = 1 + n % 3 + h % 2;
        // Now and then contents of the directory's own, mostly alone.
        std::string contents(
            size, static_cast<char>(h % 13 == 0 ? 'A' + d : 'a' + h % 3));
        std::string path = dir + "/" + name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, file);
        std::fwrite(contents.data(), 1, contents.size(), file);
        ASSERT_EQ(0, std::fclose(file));
        made.push_back(path);
        add_file(name, size);
      }
    }
  }

  void add_dir(const std::string& path) {
    listing += static_cast<char>(path.size());
    listing += path;
  }
  void add_file(const std::string& name, std::uint32_t size) {
    listing += static_cast<char>(listing_format::file_flag | name.size());
    listing += std::string(4, '\0');  // time and date
    for (int i = 0; i < 4; ++i) {
      listing += static_cast<char>(size >> (8 * i));
    }
    listing += name;
  }

  // A fresh -ii run with the listing read, its report yet to come.
  void read_for_checksums() {
    run::start_run({.i = 2});
    std::FILE* file =
        fmemopen(const_cast<char*>(listing.data()), listing.size(), "rb");
    ASSERT_NE(nullptr, file);
    listing::read_listing(file);
    std::fclose(file);
  }

  // A whole -ii pass over the listing with the given count of threads, of
  // which the system gives at most allowed.
  pass_result run_pass(unsigned threads, int allowed = INT_MAX) {
    platform::threads_allowed = allowed;
    read_for_checksums();
    report::checksum_threads = threads;
    testing::internal::CaptureStdout();
    report::report_duplicates();
    std::fflush(stdout);
    return {testing::internal::GetCapturedStdout(), run_state::stats.dup_names,
            run_state::stats.surplus_copies, run_state::stats.unique_names};
  }

  char old_dir[4096];
  std::string scratch;
  std::vector<std::string> made;
  std::string listing;
};

TEST_F(ChecksumPool, ReportIsTheSameWhateverTheCountOfThreads) {
  make_tree();
  pass_result one = run_pass(1);
  EXPECT_LT(100u, one.dup_names);
  EXPECT_LT(10u, one.unique_names);
  struct pool_shape {
    unsigned threads;
    int allowed;  // threads the system gives
  };
  // With none to be had, the report's own thread reads every file.
  for (pool_shape shape : {pool_shape{2, INT_MAX},
                           {3, INT_MAX},
                           {5, INT_MAX},
                           {report::max_checksum_threads, INT_MAX},
                           {report::max_checksum_threads, 2},
                           {report::max_checksum_threads, 0},
                           {1, 0}}) {
    SCOPED_TRACE(std::to_string(shape.threads) + " threads, " +
                 std::to_string(shape.allowed) + " to be had");
    pass_result many = run_pass(shape.threads, shape.allowed);
    EXPECT_EQ(one.out, many.out);
    EXPECT_EQ(one.dup_names, many.dup_names);
    EXPECT_EQ(one.surplus_copies, many.surplus_copies);
    EXPECT_EQ(one.unique_names, many.unique_names);
  }
}

TEST_F(ChecksumPool, FirstUnreadableFileInListOrderEndsTheRun) {
  make_tree();
  // Two files gone: whichever a worker meets first, the report names the
  // one that comes first in the list.
  ASSERT_EQ(0, unlink("D40/F5.DAT"));
  ASSERT_EQ(0, unlink("D7/F5.DAT"));
  for (int allowed : {INT_MAX, 0}) {
    for (unsigned threads : {1u, report::max_checksum_threads}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " +
                   std::to_string(allowed) + " to be had");
      EXPECT_EXIT(run_pass(threads, allowed), testing::ExitedWithCode(255),
                  "^Can't open input file:C:\\\\D40\\\\F5\\.DAT\n$");
    }
  }
}

// A fatal end while the workers run, as when the heap refuses the report
// memory: the run ends with its message and status through the exit path,
// the pool stopped on the way, not by SIGABRT from a joinable thread.
TEST_F(ChecksumPool, AFatalEndWhileThePoolRunsEndsWithItsStatus) {
  make_tree();
  read_for_checksums();
  report::checksum_threads = report::max_checksum_threads;
  EXPECT_EXIT(
      {
        report::start_checksums();
        report::next_checksum();
        out_of_memory();
      },
      testing::ExitedWithCode(255), "^Sorry, out of memory!!!\r\n");
}

}  // namespace
