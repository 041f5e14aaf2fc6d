/*
 * Checks the report line's columns twice over: put_digits alone, on a line filled with '#', and
 * print_entry on files put into the real store. line_of builds one node with its record and
 * returns the text captured from standard output. One table of cases drives the plain, -n and -q
 * tests, and start_run comes before each of the fixture's tests because line_of counts on the
 * run's state.
 */
#include "report/report_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "index/name_list.h"
#include "run/start_run.h"
#include "run_state/run_state.h"
#include "store/dir_records.h"
#include "store/file_records.h"
#include "store/node_arena.h"

namespace {

using namespace qorl;
using store::vaddr;

struct digits_case {
  std::uint32_t value;
  int end;
  int first;  // the column of the first digit
};

TEST(PutDigits, WritesRightToLeftWhateverIsToTheLeft) {
  const digits_case rows[] = {
      {0, 19, 19},          {7, 19, 19},         {54619, 19, 15},
      {10000000, 19, 12},   {123456789, 19, 11}, {2147483647, 19, 10},
      {4294967295, 19, 10}, {9, 0, 0},           {93, 28, 27},
      {5, 35, 35},
  };
  for (const digits_case& row : rows) {
    std::string expected(report::line_columns, '#');
    std::memset(report::line, '#', report::line_columns);
    // The memset stops short of the last byte, and the comparison below reads line as a C string,
    // so it needs its zero.
    report::line[report::line_columns] = '\0';
    EXPECT_EQ(row.first, report::put_digits(row.value, row.end)) << row.value;
    // The digits fill first to end, both included: 54619 ending at 19 takes columns 15 to 19, and
    // each other column must still be '#'.
    expected.replace(row.first, row.end - row.first + 1,
                     std::to_string(row.value));
    EXPECT_EQ(expected, report::line) << row.value;
  }
}

// Years from 1980 lie above bit 9, the month in bits 5-8, the day below: 10 March 1993 is 13 << 9
// | 3 << 5 | 10 = 6762. The year must be 1980 to 2107 to fit.
constexpr std::uint16_t dos_date(int year, int month, int day) {
  return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
}

// Seconds are kept in units of two, so an odd second is lost; 23:59:58 ends in 29.
constexpr std::uint16_t dos_time(int hour, int minute, int second) {
  return static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

struct entry {
  const char* name;  // up to 12 bytes
  std::uint32_t size;
  std::uint16_t date;
  std::uint16_t time;
  const char* dir;
};

class ReportLine : public testing::Test {
 protected:
  void SetUp() override { run::start_run(); }
  void TearDown() override { store::release_pages(); }

  // Makes the node and the record of one file, as the name list does, and
  // prints its report line; returns what was printed.
  static std::string line_of(const entry& e) {
    store::add_dir_record(e.dir, std::strlen(e.dir) + 1);
    vaddr v = store::node_alloc(index::node_size(0));
    index::name_node* node = index::node_at(v);
    // No terminator is copied: a 12-byte name fills the field, and a shorter one relies on the
    // bytes after it being zero already.
    std::memcpy(node->name, e.name,
                std::min(std::strlen(e.name), index::name_size));
    // The index the record is about to get, so it is taken before file_count goes up; a second
    // call in one test gets the next one.
    std::uint32_t record_index =
        run_state::stats.file_count - run_state::stats.ignored_count;
    // The node has room for the low 16 bits only; note_index is given the whole index.
    node->record_index = static_cast<std::uint16_t>(record_index);
    store::note_index(v, record_index);
    store::append_record(store::current_dir, e.time, e.date, e.size);
    ++run_state::stats.file_count;

    testing::internal::CaptureStdout();
    report::print_entry(node, v);
    return testing::internal::GetCapturedStdout();
  }
};

// One file, its report line, and the line it prints with -n.
struct line_case {
  const char* name;
  entry file;
  const char* line;
  const char* names_only;
};

void PrintTo(const line_case& c, std::ostream* os) {
  *os << c.name;
}

// A file in C: written 10 March 1993 at 06:00.
constexpr entry in_c(const char* name, std::uint32_t size) {
  return {name, size, dos_date(1993, 3, 10), dos_time(6, 0, 0), "C:"};
}

// A size of n digits starts at column 20 - n, and -n cuts the line at column 12 only after the
// numbers are in. So nine digits start at 11 and leave a 1 in the name field, and ten leave 21.
// The year 2107 shows as (127 + 80) % 100 = 07.
const line_case line_cases[] = {
    {"CommandCom",
     {"COMMAND.COM", 54619, dos_date(1993, 3, 10), dos_time(6, 0, 0),
      "C:\\DOS"},
     "COMMAND.COM    54619  3-10-93  6:00  C:\\DOS\n",
     "COMMAND.COM \n"},
    {"ReadmeTxt",
     {"README.TXT", 512, dos_date(1994, 11, 5), dos_time(16, 7, 0),
      "D:\\UTIL\\ZIP"},
     "README.TXT       512 11-05-94 16:07  D:\\UTIL\\ZIP\n",
     "README.TXT  \n"},
    {"SizeZero", in_c("EMPTY.DAT", 0),
     "EMPTY.DAT          0  3-10-93  6:00  C:\n", "EMPTY.DAT   \n"},
    {"EightDigitSizeOverwritesColumnTwelve", in_c("BIG.DAT", 12345678),
     "BIG.DAT     12345678  3-10-93  6:00  C:\n", "BIG.DAT     \n"},
    {"NineDigitSizeOverwritesTheLastNameColumn", in_c("BIG.DAT", 123456789),
     "BIG.DAT    123456789  3-10-93  6:00  C:\n", "BIG.DAT    1\n"},
    {"TenDigitSizeOverwritesTwoNameColumns", in_c("ABCDEFGH.TXT", 2147483647),
     "ABCDEFGH.T2147483647  3-10-93  6:00  C:\n", "ABCDEFGH.T21\n"},
    {"TwelveByteNameHasNoTrailingSpace", in_c("ABCDEFGH.TXT", 1024),
     "ABCDEFGH.TXT    1024  3-10-93  6:00  C:\n", "ABCDEFGH.TXT\n"},
    {"FirstOfJanuary2000AtMidnight",
     {"Y2K.TXT", 1, dos_date(2000, 1, 1), dos_time(0, 0, 0), "D:\\Y2K"},
     "Y2K.TXT            1  1-01-00  0:00  D:\\Y2K\n",
     "Y2K.TXT     \n"},
    {"LastDosDateSecondsNotShown",
     {"LATE.TXT", 99, dos_date(2107, 12, 31), dos_time(23, 59, 58), "C:"},
     "LATE.TXT          99 12-31-07 23:59  C:\n",
     "LATE.TXT    \n"},
    {"FirstDosDate",
     {"A", 100, dos_date(1980, 1, 1), dos_time(12, 30, 0), "C:\\A\\B"},
     "A                100  1-01-80 12:30  C:\\A\\B\n",
     "A           \n"},
};

class ReportLineCase : public ReportLine,
                       public testing::WithParamInterface<line_case> {};

TEST_P(ReportLineCase, PrintsTheLine) {
  EXPECT_EQ(GetParam().line, line_of(GetParam().file));
}

TEST_P(ReportLineCase, NamesOnlyPrintsTheNameField) {
  run_state::options.n = 1;
  EXPECT_EQ(GetParam().names_only, line_of(GetParam().file));
}

// The second half sets both options: -q must win over -n.
TEST_P(ReportLineCase, QuietPrintsNothing) {
  run_state::options.q = 1;
  EXPECT_EQ("", line_of(GetParam().file));
  run_state::options.n = 1;
  EXPECT_EQ("", line_of(GetParam().file));
}

// The case name becomes part of the test's name, so it must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Examples, ReportLineCase,
                         testing::ValuesIn(line_cases),
                         [](const auto& row) { return row.param.name; });

// The widest line goes first, then a narrow one, so that a digit left over in the name, size,
// month or hour columns would show.
TEST_F(ReportLine, EachLineStartsFromAFreshTemplate) {
  EXPECT_EQ("ABCDEFGH.T2147483647 12-31-07 23:59  C:\\LONG\n",
            line_of({"ABCDEFGH.TXT", 2147483647, dos_date(2107, 12, 31),
                     dos_time(23, 59, 0), "C:\\LONG"}));
  EXPECT_EQ("A                  0  1-01-00  0:00  C:\n",
            line_of({"A", 0, dos_date(2000, 1, 1), dos_time(0, 0, 0), "C:"}));
}

}  // namespace
