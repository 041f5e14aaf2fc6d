/*
 * Checks how the paged store hands out frames and turns a virtual address, page number in the
 * upper 16 bits and offset in the lower 16, into a host pointer. The tables, counters and limits
 * are globals, so the fixtures set them up afresh before a test and undo changes to the heap limit
 * and page budget after it. Cases that end the run use EXPECT_EXIT, which executes the statement
 * in a child process and compares its exit status and error stream, so the parent's pages and
 * counters survive. Allocation, budgets, frame regions, failed translation and release are covered
 * in turn.
 */
#include "store/page_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/memory.h"
#include "run_state/run_state.h"

namespace {

using namespace qorl;
using store::make_vaddr;
using store::vaddr;

class PageTable : public testing::Test {
 protected:
  void SetUp() override {
    run_state::init_run_state();
    store::init_page_table();
  }
  void TearDown() override {
    // The largest size_t lifts the limit, since no request can be above it. A test that lowered it
    // would otherwise starve the ones after it.
    platform::heap_refuse_above = static_cast<std::size_t>(-1);
    store::release_pages();
    // Restored last, after the pages made under the test's own budget are released, so the next
    // SetUp initialises the table from the default.
    store::page_budget = platform::default_page_budget;
  }
};

TEST_F(PageTable, StartsWithOnlyPageZeroMapped) {
  EXPECT_EQ(store::page_zero, store::page_table[0]);
  // The bound is inclusive because page_limit is itself a page number that can be handed out;
  // numbering starts after page zero.
  for (unsigned page = 1; page <= store::page_limit; ++page) {
    ASSERT_EQ(store::unmapped, store::page_table[page]) << "page " << page;
  }
  EXPECT_EQ(0u, store::page_count);
  EXPECT_EQ(0u, store::pfloc_high);
}

// Page zero is usable before any new_page call, and its offsets run through the full 16 bits, up
// to 0xFFFF.
TEST_F(PageTable, TranslatesPageZeroIntoStaticStorage) {
  EXPECT_EQ(store::page_zero, store::translate(make_vaddr(0, 0)));
  EXPECT_EQ(store::page_zero + 0x1234, store::translate(make_vaddr(0, 0x1234)));
  EXPECT_EQ(store::page_zero + 0xFFFF, store::translate(make_vaddr(0, 0xFFFF)));
}

TEST_F(PageTable, HandsOutPagesInIncreasingOrderZeroed) {
  for (unsigned expected = 1; expected <= 3; ++expected) {
    unsigned page = store::new_page();
    EXPECT_EQ(expected, page);
    // Page zero isn't counted, so page_count equals the number of the page handed out last.
    EXPECT_EQ(expected, store::page_count);
    std::uint8_t* frame = store::translate(make_vaddr(page, 0));
    EXPECT_EQ(store::page_table[page], frame);
    EXPECT_EQ(frame + 4095, store::translate(make_vaddr(page, 4095)));
    for (unsigned i = 0; i < store::page_size; ++i) {
      ASSERT_EQ(0, frame[i]) << "page " << page << " byte " << i;
    }
  }
}

// The default budget, and raised ones: the last page of the budget is
// handed out, the one after it ends the run with the budget's numbers, and
// a page past the budget has no frame.
class PageBudget : public PageTable,
                   public testing::WithParamInterface<unsigned> {
 protected:
  // The budget must be in place before the base SetUp, whose init_page_table call derives
  // page_limit from it.
  void SetUp() override {
    store::page_budget = GetParam();
    PageTable::SetUp();
  }
};

TEST_P(PageBudget, HandsOutTheLastPageOfTheBudget) {
  const unsigned budget = GetParam();
  EXPECT_EQ(budget, store::page_limit);
  unsigned page = 0;
  for (unsigned i = 0; i < budget; ++i) {
    page = store::new_page();
  }
  EXPECT_EQ(budget, page);
  EXPECT_EQ(budget, store::page_count);
  store::translate(make_vaddr(budget, 4095))[0] = 1;  // the frame is usable
}

TEST_P(PageBudget, EndsTheRunOnThePageAfterTheBudget) {
  const unsigned budget = GetParam();
  for (unsigned i = 0; i < budget; ++i) {
    store::new_page();
  }
  // Arbitrary counts, set so that the closing message can be seen to take its numbers from
  // run_state::stats. Its high page is the page that was refused, not the last one granted: 1000
  // for a budget of 999.
  run_state::stats.dir_count = 3000;
  run_state::stats.file_count = 120456;
  EXPECT_EXIT(store::new_page(), testing::ExitedWithCode(255),
              testing::StrEq("Sorry, out of virtual memory pages!!!\r\n"
                             "Processed 3000 directories, 120456 files.\n"
                             "High pfloc: 0  high page: " +
                             std::to_string(budget + 1) + "\n"));
}

TEST_P(PageBudget, APagePastTheBudgetHasNoFrame) {
  const unsigned budget = GetParam();
  char message[80];
  // The shift puts the page number in the upper half with offset 0: a budget of 999 gives page
  // 1000, printed as 03e80000.
  std::snprintf(message, sizeof message,
                "BAD virtual address: %08x  phadr: ffffffff\n",
                (budget + 1) << 16);
  EXPECT_EXIT(
      {
        std::freopen("/dev/null", "w", stdout);
        store::translate(make_vaddr(budget + 1, 0));
      },
      testing::ExitedWithCode(1), testing::StrEq(message));
}

INSTANTIATE_TEST_SUITE_P(Budgets, PageBudget,
                         testing::Values(999u, 1000u, 2500u));

TEST_F(PageTable, EndsTheRunWhenTheHeapRefusesAFrame) {
  store::new_page();
  store::new_page();
  run_state::stats.dir_count = 2;
  run_state::stats.file_count = 9;
  // One byte less than a frame needs, so the next frame is refused well within the budget. Two
  // pages are already out, hence high page 3, and the ending is the same as for an exhausted
  // budget.
  platform::heap_refuse_above = store::page_size - 1;
  EXPECT_EXIT(store::new_page(), testing::ExitedWithCode(255),
              testing::StrEq("Sorry, out of virtual memory pages!!!\r\n"
                             "Processed 2 directories, 9 files.\n"
                             "High pfloc: 0  high page: 3\n"));
}

// Past the default budget frames come from regions of 512, in page order,
// each region on a boundary of its size; translation finds the frame the
// table holds, across the regions' ends.
TEST_F(PageTable, RaisedBudgetsCarveFramesFromRegionsInPageOrder) {
  store::page_budget = 2500;
  // SetUp has already initialised the table for the default budget, so it is done again for the
  // new one to take effect.
  store::init_page_table();
  ASSERT_TRUE(store::pages_in_regions);
  constexpr unsigned pages = 1100;  // into the third region
  for (unsigned expected = 1; expected <= pages; ++expected) {
    ASSERT_EQ(expected, store::new_page());
  }
  for (unsigned page = 1; page <= pages; ++page) {
    // Pages count from 1 but frames in regions from 0. Page 513 gives k = 512, the first frame of
    // regions[1]; page 1100 gives k = 1099, frame 75 of regions[2].
    unsigned k = page - 1;
    std::uint8_t* region = store::regions[k / store::pages_per_region];
    ASSERT_EQ(0u, reinterpret_cast<std::uintptr_t>(region) %
                      (store::pages_per_region * store::page_size));
    std::uint8_t* frame =
        region + k % store::pages_per_region * store::page_size;
    ASSERT_EQ(frame, store::page_table[page]) << "page " << page;
    ASSERT_EQ(frame + 4095, store::translate(make_vaddr(page, 4095)));
    ASSERT_EQ(0, frame[0]) << "page " << page;
    ASSERT_EQ(0, frame[4095]) << "page " << page;
  }
  EXPECT_EQ(store::page_zero + 16, store::translate(make_vaddr(0, 16)));
  // Page 1101 (0x44d) is within the budget and its place lies in the third region, already
  // obtained, yet it must not translate until new_page hands it out.
  EXPECT_EXIT(
      {
        std::freopen("/dev/null", "w", stdout);
        store::translate(make_vaddr(pages + 1, 0));
      },
      testing::ExitedWithCode(1),
      testing::StrEq("BAD virtual address: 044d0000  phadr: ffffffff\n"));
}

// A region is asked of the heap by the first page that lies in it: the
// pages after it within the region need nothing more, and the heap's
// refusal ends the run at the next region's first page.
TEST_F(PageTable, RaisedBudgetsEndWhenTheHeapRefusesARegion) {
  store::page_budget = 2500;
  store::init_page_table();
  store::new_page();
  // Still enough for a single frame but not for a region, so pages 2 to 512 succeed only if they
  // ask for no new region, and page 513 fails.
  platform::heap_refuse_above = store::page_size;
  for (unsigned page = 2; page <= store::pages_per_region; ++page) {
    ASSERT_EQ(page, store::new_page());
  }
  run_state::stats.dir_count = 4;
  run_state::stats.file_count = 600;
  EXPECT_EXIT(store::new_page(), testing::ExitedWithCode(255),
              testing::StrEq("Sorry, out of virtual memory pages!!!\r\n"
                             "Processed 4 directories, 600 files.\n"
                             "High pfloc: 0  high page: 513\n"));
}

// A bad address: the address in eight hex digits, ffffffff as the frame.
struct bad_address_case {
  const char* name;
  vaddr address;
  // Holds just the error stream's part; the test appends the "dir#" line where it expects one.
  const char* message;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in place of its raw
// bytes.
void PrintTo(const bad_address_case& c, std::ostream* os) {
  *os << c.name;
}

// These assume the default budget and two pages handed out, which makes page 3 the first without a
// frame. Page 999 is 0x3e7 and page 1000 is 0x3e8.
const bad_address_case bad_address_cases[] = {
    {"UnallocatedPage", make_vaddr(3, 0x0010),
     "BAD virtual address: 00030010  phadr: ffffffff\n"},
    {"LastPageNumberUnallocated", make_vaddr(999, 0),
     "BAD virtual address: 03e70000  phadr: ffffffff\n"},
    {"PageOneThousand", make_vaddr(1000, 0x0004),
     "BAD virtual address: 03e80004  phadr: ffffffff\n"},
    {"HighestAddress", 0xFFFFFFFF,
     "BAD virtual address: ffffffff  phadr: ffffffff\n"},
};

class BadAddress : public PageTable,
                   public testing::WithParamInterface<bad_address_case> {};

TEST_P(BadAddress, PrintsTheMessageAndEndsWithStatusOne) {
  store::new_page();
  store::new_page();
  run_state::stats.dir_count = 7;
  // With standard output sent to the error stream, the "dir#" line follows
  // the message...
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        store::translate(GetParam().address);
      },
      testing::ExitedWithCode(1),
      testing::StrEq(std::string(GetParam().message) + "dir#  7\n"));
  // ... and with standard output thrown away, the message stands alone: the
  // "dir#" line goes to standard output.
  EXPECT_EXIT(
      {
        std::freopen("/dev/null", "w", stdout);
        store::translate(GetParam().address);
      },
      testing::ExitedWithCode(1), testing::StrEq(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(Translation, BadAddress,
                         testing::ValuesIn(bad_address_cases),
                         [](const auto& row) { return row.param.name; });

TEST_F(PageTable, DirectoryCountIsRightAlignedInThreeColumns) {
  // Three columns are a minimum width: 0 gets two spaces of padding, 42 gets one, and 1234 is
  // printed whole in four columns.
  const struct {
    std::uint32_t dir_count;
    const char* line;
  } rows[] = {{0, "dir#  0\n"}, {42, "dir# 42\n"}, {1234, "dir#1234\n"}};
  for (const auto& row : rows) {
    run_state::stats.dir_count = row.dir_count;
    EXPECT_EXIT(
        {
          std::fflush(stdout);
          dup2(STDERR_FILENO, STDOUT_FILENO);
          store::translate(make_vaddr(5, 0));
        },
        testing::ExitedWithCode(1),
        testing::StrEq(std::string("BAD virtual address: 00050000  phadr: "
                                   "ffffffff\n") +
                       row.line));
  }
}

TEST_F(PageTable, ReleasedPagesNoLongerTranslate) {
  store::new_page();
  // TearDown releases again after this, so release_pages has to tolerate a second call with no
  // pages left. Page zero stays mapped throughout.
  store::release_pages();
  EXPECT_EQ(0u, store::page_count);
  EXPECT_EQ(store::unmapped, store::page_table[1]);
  EXPECT_EQ(store::page_zero, store::page_table[0]);
  EXPECT_EXIT(
      {
        std::freopen("/dev/null", "w", stdout);
        store::translate(make_vaddr(1, 0));
      },
      testing::ExitedWithCode(1),
      testing::StrEq("BAD virtual address: 00010000  phadr: ffffffff\n"));
}

}  // namespace
