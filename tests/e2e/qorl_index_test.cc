// qorl's name index and page store end to end, seen through the report:
// the order of names, sizes and directories, the page limit, and more
// indexed files than a node's 16-bit record index can count.
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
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

}  // namespace
