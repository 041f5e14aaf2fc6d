// qorl reading its listing end to end: the record layout, the -vv trace of
// every record, the ignorable names, records cut short, and records that
// don't fit, each reported with its offset.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/example_listing.h"
#include "support/listing_builder.h"
#include "support/qorl_run.h"
#include "support/report_model.h"
#include "support/store_model.h"

namespace {

using test_support::dos_date;
using test_support::dos_time;
using test_support::le16;
using test_support::le32;
using test_support::listing_builder;
using test_support::pages_for;
using test_support::report_line;
using test_support::run_case;
using test_support::summary;
using test_support::verbose_summary;

// The trace line that comes first in the output of a run with -v, when no drive is named. The
// finder's argument text is then a null pointer, which shows as "(null)". Cases without -v must
// leave it out.
const std::string trace_start = "spawning: JEX -upp  (null)\n";
// Reported when the listing ends inside a record, or when a directory record has no path. It goes
// to standard output, ahead of the report, and the run goes on to print the report and summary.
const std::string read_error = "Some kind of read error!!\n";

// The message for a record that can't be accepted. Unlike read_error it is expected on standard
// error, with status 2 and no report. The offset is that of the record's first byte, counted from
// 0 at the start of the listing, not that of the field at fault.
std::string bad_record(unsigned long offset) {
  return "Bad record in temp file at offset " + std::to_string(offset) +
         ".\r\n";
}

// The example listing: the directory C:\DOS, then COMMAND.COM, 54619
// bytes, last written 10 March 1993 at 06:00.
const std::string& command_com_listing = test_support::example_listing;

// DOS packs a date as year since 1980 in the top 7 bits, month in the next 4 and day in the low 5:
// 13 * 512 + 3 * 32 + 10 = 6762 = 0x1A6A.
constexpr std::uint16_t date_1993 = 0x1A6A;  // 10 March 1993
// DOS packs a time with the hour in the top 5 bits, above 6 bits of minutes and 5 of two-second
// units: 6 * 2048 = 0x3000.
constexpr std::uint16_t six_am = 0x3000;     // 06:00:00

// The report line for the copy in C:\DOS. Cases that report both copies put the C:\OLD line after
// it, as equal names are ordered by directory.
const std::string command_com_line =
    "COMMAND.COM    54619  3-10-93  6:00  C:\\DOS\n";

// Ties listing_builder to a known listing, since the cases below build most of their input with
// it. The 27 bytes are a directory record of 1 + 6 and a file record of 1 head byte, 2 for time, 2
// for date, 4 for size and 11 for the name.
TEST(QorlListing, BuilderWritesTheExampleRecordsByteForByte) {
  listing_builder b;
  b.dir("C:\\DOS").file("COMMAND.COM", 54619, dos_date(1993, 3, 10),
                        dos_time(6, 0, 0));
  EXPECT_EQ(27u, command_com_listing.size());
  EXPECT_EQ(command_com_listing, b.bytes);
}

// The same file in two directories, so that it is reported.
std::string command_com_twice() {
  // Name, size, date and time match in both copies, so the two report lines differ only in the
  // directory.
  return command_com_listing +
         listing_builder()
             .dir("C:\\OLD")
             .file("COMMAND.COM", 54619, date_1993, six_am)
             .bytes;
}

// The head and the fixed fields of a file record, name left out.
std::string file_head(int name_length, std::uint16_t time, std::uint16_t date,
                      std::uint32_t size) {
  // The top bit of the head byte marks a file record and the low bits hold the name's length, so
  // length 5 gives 0x85 and length 0 gives 0x80. The result is 9 bytes long, and cases cut it with
  // substr: 2 bytes end inside the time, 4 inside the date, 7 inside the size. Time comes before
  // date here, the reverse of the order that listing_builder's file() takes.
  return std::string(1, static_cast<char>(0x80 | name_length)) + le16(time) +
         le16(date) + le32(size);
}

// Size, date and time must stay equal to those of the X.COM records built in reader_cases(), or
// the expected lines no longer describe the listing.
test_support::listed_file x_in(const std::string& dir) {
  return {dir, "X.COM", 10, dos_date(2001, 2, 3), dos_time(4, 5, 6)};
}

// A record cut short still counts in the -v numbers. A cut directory adds one directory. A file
// cut before its name adds one file and one ignored file, and is not indexed; a file cut inside
// its name is indexed under the part that was read. A record that doesn't fit ends the run at
// once, so the trace shows just the records before it. Names must be unique and hold only letters,
// digits and underscores, as they become test names.
std::vector<run_case> reader_cases() {
  const std::string x_a = report_line(x_in("C:\\A"), false);
  const std::string x_b = report_line(x_in("C:\\B"), false);
  const std::string x_empty = report_line(x_in(""), false);
  listing_builder x_a_listing;
  x_a_listing.dir("C:\\A").file("X.COM", 10, dos_date(2001, 2, 3),
                                dos_time(4, 5, 6));
  // Whatever a case appends to this starts at offset 19, and after two copies at offset 38; the
  // bad_record() offsets below depend on that.
  const std::string a = x_a_listing.bytes;  // 5 + 14 bytes

  // The limits are tried from both sides: paths of 3 + 63 = 66 bytes fit and 3 + 64 = 67 don't,
  // names of 12 fit and 13 don't. The length is judged before the rest is read, so a lone 0xFF or
  // 0x80 at the end is a bad record, not a short read. The literal "\x06" stands apart from "C:"
  // because a hex escape would take in the C as another digit. The name with a zero byte is given
  // its length, 5, or the string would end up empty.
  return {
      {.name = "EmptyListing", .out = summary(0, 0, 0)},
      {.name = "EmptyListingVerbose",
       .args = {"-v"},
       .out = trace_start + summary(0, 0, 0) + verbose_summary(0, 0, 0, 1)},
      {.name = "ExampleRecordsAlone",
       .listing = command_com_listing,
       .out = summary(0, 0, 1)},
      {.name = "ExampleRecordsReported",
       .listing = command_com_twice(),
       .out = command_com_line +
              "COMMAND.COM    54619  3-10-93  6:00  C:\\OLD\n" +
              summary(1, 1, 0)},
      {.name = "ExampleRecordsTracedWithVv",
       .args = {"-vv"},
       .listing = command_com_twice(),
       .out = trace_start +
              "C:\\DOS\n\t\tCOMMAND.COM\nC:\\OLD\n"
              "\t\tCOMMAND.COM\n" +
              command_com_line +
              "COMMAND.COM    54619  3-10-93  6:00  C:\\OLD\n" +
              summary(1, 1, 0) + verbose_summary(2, 2, 0, pages_for(2))},
      {.name = "SummaryCountsShareOneLine",
       .listing = command_com_twice(),
       .out = command_com_line +
              "COMMAND.COM    54619  3-10-93  6:00  C:\\OLD\n"
              "# of duplicated filenames: 1.   1 `extra' files.\n"
              "# of unique filenames: 0.\n"},
      {.name = "VGivenTwiceApartTracesRecords",
       .args = {"-v", "/v", "-q"},
       .listing = command_com_twice(),
       .out = trace_start +
              "C:\\DOS\n\t\tCOMMAND.COM\nC:\\OLD\n"
              "\t\tCOMMAND.COM\n" +
              summary(1, 1, 0) + verbose_summary(2, 2, 0, pages_for(2))},
      {.name = "SingleVCountsButDoesNotTrace",
       .args = {"-v"},
       .listing = command_com_twice(),
       .out = trace_start + command_com_line +
              "COMMAND.COM    54619  3-10-93  6:00  C:\\OLD\n" +
              summary(1, 1, 0) + verbose_summary(2, 2, 0, pages_for(2))},
      {.name = "IgnorableNamesAreTracedCountedAndNotReported",
       .args = {"-vv"},
       .listing = listing_builder()
                      .dir("C:\\A")
                      .file("README.TXT", 1, 0, 0)
                      .dir("C:\\B")
                      .file("README.TXT", 1, 0, 0)
                      .file("FILE_ID.DIZ", 1, 0, 0)
                      .bytes,
       .out = trace_start +
              "C:\\A\n\t\tREADME.TXT\nC:\\B\n\t\tREADME.TXT\n"
              "\t\tFILE_ID.DIZ\n" +
              summary(0, 0, 0) + verbose_summary(3, 2, 3, 1)},
      {.name = "DirectoryWithoutFiles",
       .args = {"-v"},
       .listing = listing_builder().dir("C:\\").dir("C:\\EMPTY").bytes,
       .out = trace_start + summary(0, 0, 0) + verbose_summary(0, 2, 0, 1)},
      {.name = "LongestPathAndNameFit",
       .listing = listing_builder()
                      .dir("C:\\" + std::string(63, 'P'))
                      .file("ABCDEFGH.IJK", 1, 0, 0)
                      .dir("C:\\" + std::string(62, 'P'))
                      .file("ABCDEFGH.IJK", 1, 0, 0)
                      .bytes,
       .out = "ABCDEFGH.IJK       1  0-00-80  0:00  C:\\" +
              std::string(62, 'P') +
              "\nABCDEFGH.IJK       1  0-00-80  0:00  C:\\" +
              std::string(63, 'P') + "\n" + summary(1, 1, 0)},
      {.name = "EmptyDirectoryRecordIsAShortRead",
       .listing =
           a + listing_builder()
                   .dir("")
                   .file("X.COM", 10, dos_date(2001, 2, 3), dos_time(4, 5, 6))
                   .bytes,
       .out = read_error + x_empty + x_a + summary(1, 1, 0)},
      {.name = "ListingCutInADirectoryPath",
       .args = {"-vv"},
       .listing = a + "\x06"
                      "C:",
       .out = trace_start + "C:\\A\n\t\tX.COM\n" + read_error + "C:\n" +
              summary(0, 0, 1) + verbose_summary(1, 2, 0, pages_for(1))},
      {.name = "ListingCutRightAfterADirectoryHead",
       .args = {"-vv"},
       .listing = a + "\x06",
       .out = trace_start + "C:\\A\n\t\tX.COM\n" + read_error + "\n" +
              summary(0, 0, 1) + verbose_summary(1, 2, 0, pages_for(1))},
      {.name = "ListingCutRightAfterAFileHead",
       .args = {"-vv"},
       .listing = a + "\x85",
       .out = trace_start + "C:\\A\n\t\tX.COM\n" + read_error + "\t\t\n" +
              summary(0, 0, 1) + verbose_summary(2, 1, 1, pages_for(1))},
      {.name = "ListingCutInTheTimeIsNoCopyOfTheRecordBefore",
       .args = {"-v"},
       .listing = a + file_head(5, dos_time(4, 5, 6), dos_date(2001, 2, 3), 10)
                          .substr(0, 2),
       .out = trace_start + read_error + summary(0, 0, 1) +
              verbose_summary(2, 1, 1, pages_for(1))},
      {.name = "ListingCutInTheSize",
       .args = {"-vv"},
       .listing = a + file_head(5, dos_time(4, 5, 6), dos_date(2001, 2, 3), 10)
                          .substr(0, 7),
       .out = trace_start + "C:\\A\n\t\tX.COM\n" + read_error + "\t\t\n" +
              summary(0, 0, 1) + verbose_summary(2, 1, 1, pages_for(1))},
      {.name = "ListingCutInTheNameKeepsWhatWasRead",
       .args = {"-vv"},
       .listing = listing_builder()
                      .dir("C:\\A")
                      .file("X.C", 10, dos_date(2001, 2, 3), dos_time(4, 5, 6))
                      .dir("C:\\B")
                      .bytes +
                  file_head(5, dos_time(4, 5, 6), dos_date(2001, 2, 3), 10) +
                  "X.C",
       .out = trace_start + "C:\\A\n\t\tX.C\nC:\\B\n" + read_error +
              "\t\tX.C\n" +
              report_line(
                  {"C:\\A", "X.C", 10, dos_date(2001, 2, 3), dos_time(4, 5, 6)},
                  false) +
              report_line(
                  {"C:\\B", "X.C", 10, dos_date(2001, 2, 3), dos_time(4, 5, 6)},
                  false) +
              summary(1, 1, 0) + verbose_summary(2, 2, 0, pages_for(2))},
      {.name = "FileCutBeforeItsNameIsNeverReported",
       .listing = a + file_head(5, 0, 0, 10).substr(0, 4),
       .out = read_error + summary(0, 0, 1)},
      {.name = "FileRecordNameLengthZero",
       .args = {"-vv"},
       .listing = a + file_head(0, 0, 0, 1) + a,
       .out = trace_start + "C:\\A\n\t\tX.COM\n",
       .err = bad_record(19),
       .status = 2},
      {.name = "FileRecordNameLongerThanTwelve",
       .args = {"-vv"},
       .listing = a + listing_builder().file("ABCDEFGHI.JKL", 1, 0, 0).bytes,
       .out = trace_start + "C:\\A\n\t\tX.COM\n",
       .err = bad_record(19),
       .status = 2},
      {.name = "FileRecordNameLongerThanTwelveAtEndOfListing",
       .listing = a + "\xFF",
       .err = bad_record(19),
       .status = 2},
      {.name = "DirectoryPathLongerThanSixtySix",
       .args = {"-vv"},
       .listing =
           a + listing_builder().dir("C:\\" + std::string(64, 'P')).bytes,
       .out = trace_start + "C:\\A\n\t\tX.COM\n",
       .err = bad_record(19),
       .status = 2},
      {.name = "FileRecordBeforeAnyDirectory",
       .args = {"-vv"},
       .listing = listing_builder().file("X.COM", 1, 0, 0).bytes + a,
       .out = trace_start,
       .err = bad_record(0),
       .status = 2},
      {.name = "FileNameBeginningWithAZeroByte",
       .args = {"-vv"},
       .listing = a + a + file_head(5, 0, 0, 1) + std::string("\0ABCD", 5),
       .out = trace_start + "C:\\A\n\t\tX.COM\nC:\\A\n\t\tX.COM\n",
       .err = bad_record(38),
       .status = 2},
      {.name = "BadRecordEndsTheRunBeforeTheReport",
       .listing = a + a + "\x80",
       .err = bad_record(38),
       .status = 2},
  };
}

class QorlListing : public testing::TestWithParam<run_case> {};

TEST_P(QorlListing, MatchesByteForByte) {
  test_support::check_run(GetParam());
}

// gtest makes one test from each row, named by the row's own name, so a failure points to its
// case.
INSTANTIATE_TEST_SUITE_P(Qorl, QorlListing, testing::ValuesIn(reader_cases()),
                         test_support::case_name<run_case>);

// Each ignorable name, and names close to one, in two directories: an
// ignorable one is counted and dropped, any other is reported twice.
struct name_case {
  const char* name;
  // The bytes written to the listing, with the trailing dot kept where there is one: "README." and
  // "README" are separate rows.
  std::string file_name;
  // True if the file is to be counted but left out of the index and the report.
  bool ignored;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of name_case;
// without it a failure would print the struct's raw bytes.
void PrintTo(const name_case& c, std::ostream* os) {
  *os << c.name;
}

// The match is on the whole name and on case: a shorter name, a longer one or one in lower case is
// kept. The exceptions are README and MAKEFILE without a dot, which count as the entries that end
// in one. AAA, ZZZ and FILE_ID.DIY fall before, after and between the entries, so a lookup that
// goes wrong at an end or stops at a near neighbour shows up.
const name_case name_cases[] = {
    {"DescSdi", "DESC.SDI", true},
    {"DescriptIon", "DESCRIPT.ION", true},
    {"FileIdDiz", "FILE_ID.DIZ", true},
    {"MakefileDot", "MAKEFILE.", true},
    {"MakefileBak", "MAKEFILE.BAK", true},
    {"ReadMe", "READ.ME", true},
    {"ReadmeDot", "README.", true},
    {"Readme1st", "README.1ST", true},
    {"ReadmeCom", "README.COM", true},
    {"ReadmeDoc", "README.DOC", true},
    {"ReadmeExe", "README.EXE", true},
    {"ReadmeTxt", "README.TXT", true},
    {"WhatsNew", "WHATS.NEW", true},
    {"ReadmeWithoutDotIsReadmeDot", "README", true},
    {"MakefileWithoutDotIsMakefileDot", "MAKEFILE", true},
    {"ShortOfReadmeIsKept", "READM", false},
    {"ShortOfMakefileIsKept", "MAKEFIL", false},
    {"LowerCaseReadmeWithoutDotIsKept", "readme", false},
    {"ReadmeBakIsKept", "README.BAK", false},
    {"LowerCaseReadmeIsKept", "readme.txt", false},
    {"PrefixOfAnEntryIsKept", "READ", false},
    {"EntryWithMoreAfterItIsKept", "README.TXTX", false},
    {"ShorterThanAnEntryIsKept", "README.TX", false},
    {"BeforeTheFirstEntryIsKept", "AAA", false},
    {"AfterTheLastEntryIsKept", "ZZZ", false},
    {"BetweenEntriesIsKept", "FILE_ID.DIY", false},
};

class QorlIgnorableName : public testing::TestWithParam<name_case> {};

// The file is listed in two directories so that a kept name must appear as a duplicate; a single
// copy would show only in the count of unique names. With -v the count of ignored files is checked
// too.
TEST_P(QorlIgnorableName, IsDroppedOnlyWhenInTheTable) {
  const name_case& n = GetParam();
  test_support::listed_file in_a{"C:\\A", n.file_name, 7,
                                 dos_date(1999, 12, 31), dos_time(23, 59, 58)};
  test_support::listed_file in_b = in_a;
  in_b.dir = "C:\\B";
  run_case c{.name = n.name,
             .args = {"-v"},
             .listing = listing_builder()
                            .dir(in_a.dir)
                            .file(n.file_name, in_a.size, in_a.date, in_a.time)
                            .dir(in_b.dir)
                            .file(n.file_name, in_b.size, in_b.date, in_b.time)
                            .bytes};
  if (n.ignored) {
    // Two files in two directories, both ignored. Nothing is indexed, so the page count is 1, the
    // same as for an empty listing.
    c.out = trace_start + summary(0, 0, 0) + verbose_summary(2, 2, 2, 1);
  } else {
    // One duplicated name with one surplus copy, none ignored. The line for C:\A comes first, as
    // the directory decides between equal names.
    c.out = trace_start + report_line(in_a, false) + report_line(in_b, false) +
            summary(1, 1, 0) + verbose_summary(2, 2, 0, pages_for(2));
  }
  // Holds the test support's own ignorable() to the same rows as qorl, so that the two can't drift
  // apart unnoticed.
  EXPECT_EQ(n.ignored, test_support::ignorable(n.file_name));
  test_support::check_run(c);
}

INSTANTIATE_TEST_SUITE_P(Qorl, QorlIgnorableName, testing::ValuesIn(name_cases),
                         test_support::case_name<name_case>);

}  // namespace
