// qorl's name index and page store end to end, seen through the report:
// the order of names, sizes and directories, the page limit, and more
// indexed files than a node's 16-bit record index can count.
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/page_budget.h"
#include "support/listing_builder.h"
#include "support/qorl_run.h"
#include "support/report_model.h"
#include "support/store_model.h"

namespace {

using test_support::dos_date;
using test_support::dos_time;
using test_support::expected_report;
using test_support::listed_file;
using test_support::listing_of;
using test_support::report_lines;
using test_support::run_case;
using test_support::summary;

listed_file at(const char* dir, std::string name, std::uint32_t size = 1,
               int day = 1) {
  return {dir, std::move(name), size, dos_date(1995, 6, day),
          dos_time(12, 30, 0)};
}

struct order_case {
  const char* name;
  std::vector<std::string> args;
  std::vector<listed_file> listing;  // in listing order
  std::vector<listed_file> report;   // the lines expected, in order
  unsigned long dup_names, surplus_copies, unique_names;
};

void PrintTo(const order_case& c, std::ostream* os) {
  *os << c.name;
}

std::vector<order_case> order_cases() {
  return {
      {"DotSortsBeforeLetters",
       {},
       {at("C:\\X", "AB"), at("C:\\X", "A.B"), at("C:\\Y", "AB"),
        at("C:\\Y", "A.B")},
       {at("C:\\X", "A.B"), at("C:\\Y", "A.B"), at("C:\\X", "AB"),
        at("C:\\Y", "AB")},
       2,
       2,
       0},
      {"HighBytesSortAfterAscii",
       {},
       {at("C:\\X", "\x80X"), at("C:\\X", "ZZ"), at("C:\\Y", "\x80X"),
        at("C:\\Y", "ZZ")},
       {at("C:\\X", "ZZ"), at("C:\\Y", "ZZ"), at("C:\\X", "\x80X"),
        at("C:\\Y", "\x80X")},
       2,
       2,
       0},
      {"NamesBeginningWithFeAndFfSortLast",
       {},
       {at("C:\\X",
           "\xFF"
           "A"),
        at("C:\\X",
           "\xFE"
           "A"),
        at("C:\\X", "ZZ"),
        at("C:\\Y",
           "\xFF"
           "A"),
        at("C:\\Y",
           "\xFE"
           "A"),
        at("C:\\Y", "ZZ")},
       {at("C:\\X", "ZZ"), at("C:\\Y", "ZZ"),
        at("C:\\X",
           "\xFE"
           "A"),
        at("C:\\Y",
           "\xFE"
           "A"),
        at("C:\\X",
           "\xFF"
           "A"),
        at("C:\\Y",
           "\xFF"
           "A")},
       3,
       3,
       0},
      {"NameEqualToTheEndMarkIsAnOrdinaryName",
       {},
       {at("C:\\Y", "\xFE"), at("C:\\X", "\xFE"), at("C:\\X", "\xFF")},
       {at("C:\\X", "\xFE"), at("C:\\Y", "\xFE")},
       1,
       1,
       1},
      {"LoneLastNameEqualToTheEndMarkIsUnique",
       {},
       {at("C:\\X", "A"), at("C:\\Y", "A"), at("C:\\X", "\xFE")},
       {at("C:\\X", "A"), at("C:\\Y", "A")},
       1,
       1,
       1},
      {"EqualKeysKeepListingOrder",
       {},
       {at("C:\\B", "X.COM", 1, 1), at("C:\\A", "X.COM", 2, 2),
        at("C:\\B", "X.COM", 3, 3)},
       {at("C:\\A", "X.COM", 2, 2), at("C:\\B", "X.COM", 1, 1),
        at("C:\\B", "X.COM", 3, 3)},
       1,
       2,
       0},
      {"WithoutSizeOptionSizesPlayNoPart",
       {},
       {at("C:\\D", "X.COM", 1000), at("C:\\C", "X.COM", 300),
        at("C:\\B", "X.COM", 1000), at("C:\\A", "X.COM", 300)},
       {at("C:\\A", "X.COM", 300), at("C:\\B", "X.COM", 1000),
        at("C:\\C", "X.COM", 300), at("C:\\D", "X.COM", 1000)},
       1,
       3,
       0},
      {"SizeOptionOrdersBySizeWhateverTheDirectory",
       {"-i"},
       {at("C:\\A", "X.COM", 1000), at("C:\\B", "X.COM", 300),
        at("C:\\C", "X.COM", 300), at("C:\\D", "X.COM", 1000)},
       {at("C:\\B", "X.COM", 300), at("C:\\C", "X.COM", 300),
        at("C:\\A", "X.COM", 1000), at("C:\\D", "X.COM", 1000)},
       2,
       2,
       0},
      {"SizesAtAndAbove2To31CompareUnsigned",
       {"-i"},
       {at("C:\\A", "X.COM", 0x80000000u), at("C:\\B", "X.COM", 5),
        at("C:\\C", "X.COM", 0x80000000u), at("C:\\D", "X.COM", 5),
        at("C:\\E", "X.COM", 0xFFFFFFFFu), at("C:\\F", "X.COM", 0xFFFFFFFFu)},
       {at("C:\\B", "X.COM", 5), at("C:\\D", "X.COM", 5),
        at("C:\\A", "X.COM", 0x80000000u), at("C:\\C", "X.COM", 0x80000000u),
        at("C:\\E", "X.COM", 0xFFFFFFFFu), at("C:\\F", "X.COM", 0xFFFFFFFFu)},
       3,
       3,
       0},
      {"DirectoriesCompareAsUnsignedBytes",
       {},
       {at("C:\\\xE9", "X.COM"), at("C:\\Z", "X.COM"), at("C:\\", "X.COM")},
       {at("C:\\", "X.COM"), at("C:\\Z", "X.COM"), at("C:\\\xE9", "X.COM")},
       1,
       2,
       0},
  };
}

class QorlOrder : public testing::TestWithParam<order_case> {};

TEST_P(QorlOrder, ReportsInIndexOrder) {
  const order_case& o = GetParam();
  std::string expected = report_lines(o.report) +
                         summary(o.dup_names, o.surplus_copies, o.unique_names);
  test_support::report_options model;
  for (const std::string& a : o.args) {
    model.by_size = model.by_size || a == "-i";
  }
  EXPECT_EQ(expected, expected_report(o.listing, model)) << "the model";
  test_support::check_run({.name = o.name,
                           .args = o.args,
                           .listing = listing_of(o.listing),
                           .out = expected});
}

INSTANTIATE_TEST_SUITE_P(Qorl, QorlOrder, testing::ValuesIn(order_cases()),
                         test_support::case_name<order_case>);

// n files with names of their own, a directory every 1000 files. Counts the
// directories into dir_count.
std::string unique_files(unsigned long n, int& dir_count) {
  test_support::listing_builder b;
  dir_count = 0;
  char name[32];
  for (unsigned long i = 0; i < n; ++i) {
    if (i % 1000 == 0) {
      std::snprintf(name, sizeof name, "C:\\D%lu", i / 1000);
      b.dir(name);
      ++dir_count;
    }
    std::snprintf(name, sizeof name, "%08lu.F", i);
    b.file(name, static_cast<std::uint32_t>(i), dos_date(2000, 1, 1), 0);
  }
  return b.bytes;
}

// The default budget indexes as many files as jex's warning says it does.
TEST(QorlPageLimit, TheDefaultBudgetIndexesTheFilesJexCounts) {
  EXPECT_EQ(platform::default_budget_files,
            test_support::most_files_that_fit());
}

// The budget jex names for a count of files indexes them all, by the
// store's own rules, with a little to spare and no more; past the largest
// budget it names none.
TEST(QorlPageLimit, TheBudgetJexNamesIndexesTheFiles) {
  std::uint64_t largest = 0;  // the most files a budget is named for
  for (std::uint64_t step = std::uint64_t{1} << 23; step != 0; step >>= 1) {
    if (platform::pages_to_index(largest + step) <= platform::max_page_budget) {
      largest += step;
    }
  }
  for (std::uint64_t files : {std::uint64_t{platform::default_budget_files} + 1,
                              std::uint64_t{300000}, std::uint64_t{1000000},
                              std::uint64_t{5000000}, largest}) {
    SCOPED_TRACE(std::to_string(files) + " files");
    const std::uint64_t budget = platform::pages_to_index(files);
    ASSERT_LE(budget, platform::max_page_budget);
    EXPECT_GE(test_support::most_files_that_fit(static_cast<unsigned>(budget)),
              files);
    const unsigned needed = test_support::pages_for(files, 65535);
    EXPECT_LE(budget, needed + needed / 50 + 100);
  }
  EXPECT_GT(platform::pages_to_index(largest + 1), platform::max_page_budget);
  EXPECT_GT(largest, 7900000u);
}

TEST(QorlPageLimit, NineHundredNinetyNinePagesAreHandedOut) {
  const unsigned long n = test_support::most_files_that_fit();
  ASSERT_GT(n, 100000u);
  ASSERT_EQ(999u, test_support::pages_for(n));
  int dirs = 0;
  run_case c{.name = "Fits", .args = {"-v"}, .listing = unique_files(n, dirs)};
  c.out = "spawning: JEX -upp  (null)\n" + summary(0, 0, n) +
          test_support::verbose_summary(n, dirs, 0, 999);
  test_support::check_run(c);
}

TEST(QorlPageLimit, OneFileMoreRunsOutOfPages) {
  const unsigned long n = test_support::most_files_that_fit() + 1;
  int dirs = 0;
  run_case c{.name = "DoesNotFit", .listing = unique_files(n, dirs)};
  char err[200];
  std::snprintf(err, sizeof err,
                "Sorry, out of virtual memory pages!!!\r\n"
                "Processed %d directories, %lu files.\n"
                "High pfloc: 0  high page: 1000\n",
                dirs, n - 1);
  c.err = err;
  c.status = 255;
  test_support::check_run(c);
}

// 70,000 indexed files, two of each name, with ignorable names among them
// so that the record index is not the position in the listing. Every line
// printed carries its own file's size, date and directory, so a file with
// index 65,536 or more that found the record of index - 65,536 would show.
TEST(QorlIndex, FilesPastSixtyFiveThousandFindTheirOwnRecords) {
  std::vector<listed_file> files;
  char dir[32], name[32];
  for (unsigned long i = 0; i < 70000; ++i) {
    std::snprintf(dir, sizeof dir, "C:\\D%lu", i / 500);
    std::snprintf(name, sizeof name, "N%07lu", i / 2);
    files.push_back(
        {dir, name, static_cast<std::uint32_t>(i),
         static_cast<std::uint16_t>(dos_date(1980, 1, 1) + i % 9000),
         static_cast<std::uint16_t>(i % 0xBF7F)});
    if (i % 9973 == 0) {
      files.push_back({dir, "README.TXT", 1, 0, 0});
    }
  }
  std::string expected = expected_report(files, {});
  ASSERT_EQ(summary(35000, 35000, 0),
            expected.substr(expected.find("# of duplicated")));
  test_support::check_run(
      {.name = "Wrap", .listing = listing_of(files), .out = expected});
}

// QORLPAGES raises the budget: at the budget's last page the run goes on,
// at the page after it the run ends as it does at 999, with the numbers of
// that budget.
struct budget_case {
  const char* name;
  unsigned budget;
  bool one_more;  // a file more than the budget's pages hold
};

void PrintTo(const budget_case& c, std::ostream* os) {
  *os << c.name;
}

class QorlPageBudget : public testing::TestWithParam<budget_case> {};

TEST_P(QorlPageBudget, EndsAtTheBudgetWithItsNumbers) {
  const budget_case& b = GetParam();
  const unsigned long fit = test_support::most_files_that_fit(b.budget);
  const unsigned long n = fit + (b.one_more ? 1 : 0);
  ASSERT_GT(fit, test_support::most_files_that_fit());
  int dirs = 0;
  run_case c{.name = b.name,
             .args = {"-v"},
             .listing = unique_files(n, dirs),
             .env = {{"QORLPAGES", std::to_string(b.budget)}}};
  if (b.one_more) {
    char err[200];
    std::snprintf(err, sizeof err,
                  "Sorry, out of virtual memory pages!!!\r\n"
                  "Processed %d directories, %lu files.\n"
                  "High pfloc: 0  high page: %u\n",
                  dirs, n - 1, b.budget + 1);
    c.out = "spawning: JEX -upp  (null)\n";
    c.err = err;
    c.status = 255;
  } else {
    ASSERT_EQ(b.budget, test_support::pages_for(n, b.budget));
    c.out = "spawning: JEX -upp  (null)\n" + summary(0, 0, n) +
            test_support::verbose_summary(n, dirs, 0, b.budget);
  }
  test_support::check_run(c);
}

INSTANTIATE_TEST_SUITE_P(Qorl, QorlPageBudget,
                         testing::Values(budget_case{"Fits1000", 1000, false},
                                         budget_case{"Past1000", 1000, true},
                                         budget_case{"Fits1500", 1500, false},
                                         budget_case{"Past1500", 1500, true}),
                         test_support::case_name<budget_case>);

// 240,000 files, past what 999 pages index and past three wraps of the
// 16-bit record index, at QORLPAGES=2000: every line of the report carries
// its own file's size, date and directory, and -v shows the pages the
// store's rules give.
TEST(QorlPageBudget, TwoThousandPagesIndexWhatNineHundredNinetyNineCannot) {
  const unsigned long n = 240000;
  ASSERT_GT(n, test_support::most_files_that_fit());
  std::vector<listed_file> files;
  char dir[32], name[32];
  for (unsigned long i = 0; i < n; ++i) {
    std::snprintf(dir, sizeof dir, "C:\\D%lu", i / 500);
    // Pairs far apart in the listing, so that a pair's two files lie on
    // either side of a wrap.
    std::snprintf(name, sizeof name, "N%07lu", i % (n / 2));
    files.push_back(
        {dir, name, static_cast<std::uint32_t>(i),
         static_cast<std::uint16_t>(dos_date(1980, 1, 1) + i % 9000),
         static_cast<std::uint16_t>(i % 0xBF7F)});
  }
  // The names alone decide: every pair is a group.
  std::string report = expected_report(files, {});
  ASSERT_EQ(summary(n / 2, n / 2, 0),
            report.substr(report.find("# of duplicated")));
  const unsigned pages = test_support::pages_for(n, 2000);
  ASSERT_LT(pages, 2000u);
  ASSERT_GT(pages, 999u);
  test_support::check_run({.name = "TwoThousand",
                           .args = {"-v"},
                           .listing = listing_of(files),
                           .out = "spawning: JEX -upp  (null)\n" + report +
                                  test_support::verbose_summary(
                                      n, static_cast<int>(n / 500), 0, pages),
                           .env = {{"QORLPAGES", "2000"}}});
}

// A setting that is no budget ends the run before the file-finder runs,
// with a message that names the setting and the range, status 2. 999 and
// 65535 themselves are budgets, leading zeros and all.
struct setting_case {
  const char* name;
  const char* value;
  bool good;
};

void PrintTo(const setting_case& c, std::ostream* os) {
  *os << c.name;
}

class QorlPageSetting : public testing::TestWithParam<setting_case> {};

TEST_P(QorlPageSetting, IsABudgetOrAParameterError) {
  const setting_case& s = GetParam();
  test_support::listing_builder b;
  b.dir("C:").file("A.TXT", 1, dos_date(1995, 6, 1), 0);
  run_case c{.name = s.name,
             .args = {"-v"},
             .listing = b.bytes,
             .env = {{"QORLPAGES", s.value}}};
  if (s.good) {
    c.out = "spawning: JEX -upp  (null)\n" + summary(0, 0, 1) +
            test_support::verbose_summary(1, 1, 0, 2);
  } else {
    c.err = std::string(
                "QORLPAGES must be a number of pages from 999 to "
                "65535, not `") +
            s.value + "'\n";
    c.status = 2;
    c.check_finder_args = true;  // and none: jex was not run
  }
  test_support::check_run(c);
}

INSTANTIATE_TEST_SUITE_P(
    Qorl, QorlPageSetting,
    testing::Values(setting_case{"Empty", "", false},
                    setting_case{"BelowTheDefault", "998", false},
                    setting_case{"Zero", "0", false},
                    setting_case{"PastSixteenBits", "65536", false},
                    setting_case{"Huge", "99999999999999999999999", false},
                    setting_case{"Negative", "-1000", false},
                    setting_case{"Plus", "+1000", false},
                    setting_case{"LeadingSpace", " 1000", false},
                    setting_case{"TrailingLetters", "1000pages", false},
                    setting_case{"Hexadecimal", "0x400", false},
                    setting_case{"Word", "many", false},
                    setting_case{"TheDefault", "999", true},
                    setting_case{"TheLargest", "65535", true},
                    setting_case{"LeadingZeros", "0001000", true}),
    test_support::case_name<setting_case>);

}  // namespace
