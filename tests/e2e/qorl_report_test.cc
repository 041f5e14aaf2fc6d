// qorl's duplicate report end to end: which neighbours form a group and
// what is printed for it with -n and -q, the report line's fixed columns,
// content checksums (-ii) over real files in the scratch directory (drive
// C:), and a full run checked against a report worked out in the test.
#include <sched.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/listing_builder.h"
#include "support/qorl_run.h"
#include "support/report_model.h"

namespace {

using test_support::dos_date;
using test_support::dos_time;
using test_support::expected_report;
using test_support::listed_file;
using test_support::listing_of;
using test_support::report_line;
using test_support::report_lines;
using test_support::report_options;
using test_support::run_case;
using test_support::summary;

// Date and time are the same for all of these files, so rows differ only in directory, name, size
// and contents.
listed_file at(const char* dir, std::string name, std::uint32_t size = 1) {
  return {dir, std::move(name), size, dos_date(1995, 6, 15),
          dos_time(12, 30, 0)};
}

// One listing, run with each of none, -n, -q and -n -q (after the row's own
// options); the lines come from the report model, the counts from the row.
struct pass_case {
  const char* name;
  std::vector<std::string> args;
  std::vector<listed_file> listing;
  // dup_names counts groups, surplus_copies the files of a group beyond its first, and
  // unique_names the files in no group. The last counts files and not distinct names: two files
  // named X of different sizes under -i make it 2.
  unsigned long dup_names, surplus_copies, unique_names;
  // Equals dup_names plus surplus_copies, as each file of a group gets a line.
  int lines_printed;  // without -n and -q
  // Equals dup_names, one line a group.
  int lines_with_n;   // with -n
};

// Works on a copy and leaves the listed size alone, so a caller that wants size and contents to
// agree must set both.
listed_file with_contents(listed_file f, std::string contents) {
  f.contents = std::move(contents);
  return f;
}

// GoogleTest finds this overload by argument type and prints the row's name in messages, in place
// of a dump of its bytes.
void PrintTo(const pass_case& c, std::ostream* os) {
  *os << c.name;
}

// The rows are filled by position, so the five numbers must keep the order of the fields: groups,
// surplus copies, unique files, lines without options, lines with -n.
std::vector<pass_case> pass_cases() {
  // RunWithThreeClasses shows how the numbers arise. X.COM has X three times, Y twice and Z once,
  // and Y.COM has X twice. That makes 3 groups, 2 + 1 + 1 = 4 surplus copies, 1 unique file, 3 + 2
  // + 2 = 7 lines, and 3 lines with -n. Members of a group need not be neighbours in the list:
  // under -i, the sizes 3, 2, 1, 2 still pair the two files of size 2.
  return {
      {"EmptyList", {}, {}, 0, 0, 0, 0, 0},
      {"OneGroupBetweenUniqueNames",
       {},
       {at("C:\\X", "A"), at("C:\\X", "B"), at("C:\\Y", "B"), at("C:\\X", "C")},
       1,
       1,
       2,
       2,
       1},
      {"ThreeOfOneName",
       {},
       {at("C:\\X", "B"), at("C:\\Y", "B"), at("C:\\Z", "B")},
       1,
       2,
       0,
       3,
       1},
      {"TwoGroupsOneAfterTheOther",
       {},
       {at("C:\\X", "A"), at("C:\\Y", "A"), at("C:\\X", "B"), at("C:\\Y", "B"),
        at("C:\\Z", "B")},
       2,
       3,
       0,
       5,
       2},
      {"SizesCountOnlyWithSizeOption",
       {},
       {at("C:\\X", "X", 1), at("C:\\Y", "X", 2)},
       1,
       1,
       0,
       2,
       1},
      {"SameNameDifferentSizesFormNoGroup",
       {"-i"},
       {at("C:\\X", "X", 1), at("C:\\Y", "X", 2)},
       0,
       0,
       2,
       0,
       0},
      {"OnlyTheSameSizedPairIsAGroup",
       {"-i"},
       {at("C:\\W", "X", 3), at("C:\\X", "X", 2), at("C:\\Y", "X", 1),
        at("C:\\Z", "X", 2)},
       1,
       1,
       2,
       2,
       1},
      {"ContentsXYXAreAGroupApartAndAUniqueName",
       {"-ii"},
       {with_contents(at("C:\\X", "X", 2), "xx"),
        with_contents(at("C:\\Y", "X", 2), "yy"),
        with_contents(at("C:\\Z", "X", 2), "xx")},
       1,
       1,
       1,
       2,
       1},
      // A = C, B = D, E alone: the group of A and C prints first.
      {"ClassesApartPrintInTheOrderOfTheirFirstFile",
       {"-ii"},
       {with_contents(at("C:\\A", "X.COM", 4), "XXXX"),
        with_contents(at("C:\\B", "X.COM", 4), "YYYY"),
        with_contents(at("C:\\C", "X.COM", 4), "XXXX"),
        with_contents(at("C:\\D", "X.COM", 4), "YYYY"),
        with_contents(at("C:\\E", "X.COM", 4), "ZZZZ")},
       2,
       2,
       1,
       4,
       2},
      {"ClassesTogetherAreGroupsOneAfterTheOther",
       {"-ii"},
       {with_contents(at("C:\\A", "X.COM", 4), "XXXX"),
        with_contents(at("C:\\B", "X.COM", 4), "XXXX"),
        with_contents(at("C:\\C", "X.COM", 4), "YYYY"),
        with_contents(at("C:\\D", "X.COM", 4), "YYYY")},
       2,
       2,
       0,
       4,
       2},
      // Classes X (A, C, F), Y (B, E) and Z (D) in one run, then a run of
      // another name.
      {"RunWithThreeClasses",
       {"-ii"},
       {with_contents(at("C:\\A", "X.COM", 1), "X"),
        with_contents(at("C:\\B", "X.COM", 1), "Y"),
        with_contents(at("C:\\C", "X.COM", 1), "X"),
        with_contents(at("C:\\D", "X.COM", 1), "Z"),
        with_contents(at("C:\\E", "X.COM", 1), "Y"),
        with_contents(at("C:\\F", "X.COM", 1), "X"),
        with_contents(at("C:\\A", "Y.COM", 1), "X"),
        with_contents(at("C:\\B", "Y.COM", 1), "X")},
       3,
       4,
       1,
       7,
       3},
      {"EveryFileOfARunDiffers",
       {"-ii"},
       {with_contents(at("C:\\A", "X.COM", 1), "1"),
        with_contents(at("C:\\B", "X.COM", 1), "2"),
        with_contents(at("C:\\C", "X.COM", 1), "3")},
       0,
       0,
       3,
       0,
       0},
      {"ContentsXXYMakeOneGroup",
       {"-i", "-i"},
       {with_contents(at("C:\\X", "X", 2), "xx"),
        with_contents(at("C:\\Y", "X", 2), "xx"),
        with_contents(at("C:\\Z", "X", 2), "yy"),
        with_contents(at("C:\\Z\\W", "X", 3), "yyy")},
       1,
       1,
       2,
       2,
       1},
      {"DoubledSizeOptionStillComparesSizesFirst",
       {"-ii"},
       {at("C:\\X", "X", 1), at("C:\\Y", "X", 2)},
       0,
       0,
       2,
       0,
       0},
  };
}

class QorlDuplicatePass : public testing::TestWithParam<pass_case> {};

// Each row checks the report model against its handwritten numbers first, and only then qorl
// against the model, so an error in the model is not taken for one in qorl.
TEST_P(QorlDuplicatePass, PrintsAndCountsGroups) {
  const pass_case& p = GetParam();
  const std::vector<std::vector<std::string>> variants = {
      {}, {"-n"}, {"-q"}, {"-n", "-q"}};
  for (const auto& variant : variants) {
    report_options model;
    int i_count = 0;
    for (const std::string& a : p.args) {
      // Two separate -i count the same as one -ii. Only these two spellings are recognised, so a
      // row written with /i would leave the model without its option.
      i_count += a == "-i" ? 1 : a == "-ii" ? 2 : 0;
    }
    // A count of 2 sets both flags, since comparing contents still compares sizes first.
    model.by_size = i_count >= 1;
    model.by_contents = i_count >= 2;
    // The empty variant must be ruled out before its first element is read.
    model.names_only = !variant.empty() && variant[0] == "-n";
    // The two-option variant is recognised by its length, because its first element is -n and not
    // -q.
    model.quiet =
        variant.size() == 2 || (!variant.empty() && variant[0] == "-q");
    std::vector<std::string> args = p.args;
    args.insert(args.end(), variant.begin(), variant.end());
    std::string expected = expected_report(p.listing, model);
    std::string counts = summary(p.dup_names, p.surplus_copies, p.unique_names);
    // The summary is the end of the expected text, so the comparison takes just as many characters
    // from the tail as the row's own summary has.
    ASSERT_EQ(counts, expected.substr(expected.size() - counts.size()))
        << "the model's counts";
    // Quiet is tested before names_only: with -n and -q together no group line is printed.
    int lines = model.quiet        ? 0
                : model.names_only ? p.lines_with_n
                                   : p.lines_printed;
    // The 2 stands for the summary's own two line ends. For ThreeOfOneName this gives 5 newlines
    // without options, 3 with -n and 2 with -q.
    ASSERT_EQ(static_cast<std::size_t>(lines + 2),
              static_cast<std::size_t>(
                  std::count(expected.begin(), expected.end(), '\n')))
        << "the model's lines";
    // The four runs of a row share its name, so the trace tells which options a failure belongs
    // to.
    SCOPED_TRACE(testing::PrintToString(args));
    test_support::check_run({.name = p.name,
                             .args = args,
                             .listing = listing_of(p.listing),
                             .out = expected,
                             .files = test_support::host_files_of(p.listing)});
  }
}

INSTANTIATE_TEST_SUITE_P(Qorl, QorlDuplicatePass,
                         testing::ValuesIn(pass_cases()),
                         test_support::case_name<pass_case>);

// The report line's columns, written out: a pair of each file is listed so
// that both lines are printed, and -n prints one.
struct line_case {
  const char* name;
  // The row gives one file only. The test makes the second one that is needed for a group.
  listed_file file;
  std::string line;       // without -n, the directory included
  std::string name_only;  // with -n
};

void PrintTo(const line_case& c, std::ostream* os) {
  *os << c.name;
}

// The size ends in column 20 and grows to the left. Eight digits just clear the twelve name
// columns, while nine cover the last of them: ABCDEFGH.IJK with 123456789 becomes
// ABCDEFGH.IJ123456789. With -n the line is its first twelve columns, so there a digit of the size
// shows as well. Month and hour are padded with a blank, day and minute with a zero, and the year
// keeps two digits, so 2000 gives 00 and 2107 gives 07.
const line_case line_cases[] = {
    {"CommandComExample",
     {"C:\\DOS", "COMMAND.COM", 54619, dos_date(1993, 3, 10),
      dos_time(6, 0, 0)},
     "COMMAND.COM    54619  3-10-93  6:00  C:\\DOS",
     "COMMAND.COM "},
    {"NovemberAfternoon",
     {"D:\\UTIL\\ZIP", "READ.TXT", 512, dos_date(1994, 11, 5),
      dos_time(16, 7, 0)},
     "READ.TXT         512 11-05-94 16:07  D:\\UTIL\\ZIP",
     "READ.TXT    "},
    {"SizeZero",
     {"C:\\A", "X.COM", 0, dos_date(1995, 6, 15), dos_time(12, 30, 0)},
     "X.COM              0  6-15-95 12:30  C:\\A",
     "X.COM       "},
    {"EightDigitSizeTakesColumnTwelve",
     {"C:\\A", "X.COM", 12345678, dos_date(1995, 6, 15), dos_time(12, 30, 0)},
     "X.COM       12345678  6-15-95 12:30  C:\\A",
     "X.COM       "},
    {"NineDigitSizeOverwritesTheLastNameColumn",
     {"C:\\A", "ABCDEFGH.IJK", 123456789, dos_date(1995, 6, 15),
      dos_time(12, 30, 0)},
     "ABCDEFGH.IJ123456789  6-15-95 12:30  C:\\A",
     "ABCDEFGH.IJ1"},
    {"TenDigitSizeOverwritesTwoNameColumns",
     {"C:\\A", "ABCDEFGH.IJK", 1234567890, dos_date(1995, 6, 15),
      dos_time(12, 30, 0)},
     "ABCDEFGH.I1234567890  6-15-95 12:30  C:\\A",
     "ABCDEFGH.I12"},
    {"TwelveByteNameHasNoTrailingSpace",
     {"C:\\A", "ABCDEFGH.IJK", 1, dos_date(1995, 6, 15), dos_time(12, 30, 0)},
     "ABCDEFGH.IJK       1  6-15-95 12:30  C:\\A",
     "ABCDEFGH.IJK"},
    {"FirstOfJanuary2000AtMidnight",
     {"C:", "NEWYEAR.TXT", 99, dos_date(2000, 1, 1), dos_time(0, 0, 0)},
     "NEWYEAR.TXT       99  1-01-00  0:00  C:",
     "NEWYEAR.TXT "},
    {"LastDosDateAndSecondsNotShown",
     {"C:", "LATE.BAT", 5, dos_date(2107, 12, 31), dos_time(23, 59, 58)},
     "LATE.BAT           5 12-31-07 23:59  C:",
     "LATE.BAT    "},
};

class QorlReportLine : public testing::TestWithParam<line_case> {};

TEST_P(QorlReportLine, HasFixedColumns) {
  const line_case& l = GetParam();
  listed_file copy = l.file;
  // The copy differs in its directory alone, so the two form a group. The longer path sorts after
  // the one it extends, which puts the row's own line first.
  copy.dir += "\\OLD";
  // The model is held to the handwritten text here, because the copy's line below is taken from
  // the model.
  EXPECT_EQ(l.line + "\n", report_line(l.file, false)) << "the model";
  EXPECT_EQ(l.name_only + "\n", report_line(l.file, true)) << "the model";
  const std::string listing = listing_of({l.file, copy});
  test_support::check_run(
      {.name = l.name,
       .listing = listing,
       .out = l.line + "\n" + report_line(copy, false) + summary(1, 1, 0)});
  // The same listing with -n prints one line for the pair, yet the summary still counts one group
  // and one surplus copy.
  test_support::check_run({.name = l.name,
                           .args = {"-n"},
                           .listing = listing,
                           .out = l.name_only + "\n" + summary(1, 1, 0)});
}

INSTANTIATE_TEST_SUITE_P(Qorl, QorlReportLine, testing::ValuesIn(line_cases),
                         test_support::case_name<line_case>);

// -ii: files on the host, under the scratch directory, which is drive C:.
listed_file host(const char* dir, const char* name, std::uint32_t size) {
  // The size has no default here, because it should match the contents that the rows put on the
  // drive, such as the six bytes of "hello!".
  return {dir, name, size, dos_date(2020, 2, 29), dos_time(8, 9, 10)};
}

// The path follows the colon with no space, written as the listing has it and not as a host path.
const std::string cant_open = "Can't open input file:";

std::vector<run_case> checksum_cases() {
  const listed_file a = host("C:\\A", "X.DAT", 6);
  const listed_file b = host("C:\\B", "X.DAT", 6);
  const listed_file c = host("C:\\C", "X.DAT", 6);
  // FIRST.DAT sorts before X.DAT, so its group is complete and printed by the time a checksum of
  // X.DAT fails.
  const listed_file first = host("C:\\A", "FIRST.DAT", 3);
  const listed_file first_b = host("C:\\B", "FIRST.DAT", 3);
  // A\X.DAT and B\X.DAT, six bytes each.
  const std::vector<std::pair<std::string, std::string>> equal_contents = {
      {"A/", ""}, {"A/X.DAT", "hello!"}, {"B/", ""}, {"B/X.DAT", "hello!"}};
  // Sizes are equal and the first five bytes agree, so -i makes a group of the two while -ii must
  // read to the last byte to tell them apart. A path ending in a slash makes a directory.
  const std::vector<std::pair<std::string, std::string>> differ_in_last_byte = {
      {"A/", ""}, {"A/X.DAT", "hello1"}, {"B/", ""}, {"B/X.DAT", "hello2"}};
  // When a file can't be opened, qorl ends with status 255 and no summary, though groups of
  // earlier names stay printed. The rows with dots and with an empty component put a real X.DAT
  // where the path would lead if it were followed, so an error there shows that the path was
  // refused and not merely missing. For the path out of the drive, C: is moved down to the
  // directory "drive", which leaves an X.DAT just above it.
  return {
      {.name = "EqualContentsAreAGroup",
       .args = {"-ii"},
       .listing = listing_of({a, b}),
       .out = report_lines({a, b}) + summary(1, 1, 0),
       .files = equal_contents},
      {.name = "LastByteDiffersNoGroup",
       .args = {"-ii"},
       .listing = listing_of({a, b}),
       .out = summary(0, 0, 2),
       .files = differ_in_last_byte},
      {.name = "SlashDoubleIComparesContents",
       .args = {"/ii"},
       .listing = listing_of({a, b}),
       .out = summary(0, 0, 2),
       .files = differ_in_last_byte},
      {.name = "LastByteDiffersStillAGroupBySize",
       .args = {"-i"},
       .listing = listing_of({a, b}),
       .out = report_lines({a, b}) + summary(1, 1, 0),
       .files = differ_in_last_byte},
      {.name = "CopiesApartInTheListAreFound",
       .args = {"-ii"},
       .listing = listing_of({a, b, c}),
       .out = report_lines({a, c}) + summary(1, 1, 1),
       .files = {{"A/", ""},
                 {"A/X.DAT", "xxxxxx"},
                 {"B/", ""},
                 {"B/X.DAT", "yyyyyy"},
                 {"C/", ""},
                 {"C/X.DAT", "xxxxxx"}}},
      {.name = "EmptyFilesAreEqual",
       .args = {"-ii", "-n"},
       .listing = listing_of({host("C:\\A", "E", 0), host("C:\\B", "E", 0)}),
       .out = "E           \n" + summary(1, 1, 0),
       .files = {{"A/", ""}, {"A/E", ""}, {"B/", ""}, {"B/E", ""}}},
      {.name = "NamesAreFoundIgnoringCase",
       .args = {"-ii"},
       .listing = listing_of({a, b}),
       .out = report_lines({a, b}) + summary(1, 1, 0),
       .files = {{"a/", ""},
                 {"a/x.dat", "hello!"},
                 {"B/", ""},
                 {"B/X.dat", "hello!"}}},
      {.name = "DirectoryRecordedAsDriveAlone",
       .args = {"-ii"},
       .listing = listing_of({host("C:", "X.DAT", 6), b}),
       .out = report_lines({host("C:", "X.DAT", 6), b}) + summary(1, 1, 0),
       .files = {{"X.DAT", "hello!"}, {"B/", ""}, {"B/X.DAT", "hello!"}}},
      {.name = "DeletedFileEndsTheRunAfterEarlierLines",
       .args = {"-ii"},
       .listing = listing_of({first, a, first_b, b}),
       .out = report_lines({first, first_b}),
       .err = cant_open + "C:\\B\\X.DAT\n",
       .status = 255,
       .files = {{"A/", ""},
                 {"A/X.DAT", "hello!"},
                 {"A/FIRST.DAT", "abc"},
                 {"B/", ""},
                 {"B/FIRST.DAT", "abc"}}},
      // Nothing of a run is printed before all its checksums are known.
      {.name = "UnreadableFileHidesTheGroupBeforeItInItsRun",
       .args = {"-ii"},
       .listing = listing_of({first, a, first_b, b, c}),
       .out = report_lines({first, first_b}),
       .err = cant_open + "C:\\C\\X.DAT\n",
       .status = 255,
       .files = {{"A/", ""},
                 {"A/X.DAT", "hello!"},
                 {"A/FIRST.DAT", "abc"},
                 {"B/", ""},
                 {"B/FIRST.DAT", "abc"},
                 {"B/X.DAT", "hello!"}}},
      {.name = "DeletedFileIsNotOpenedWithoutDoubleI",
       .args = {"-i"},
       .listing = listing_of({a, b}),
       .out = report_lines({a, b}) + summary(1, 1, 0),
       .files = {{"A/", ""}, {"A/X.DAT", "hello!"}}},
      {.name = "DirectoryIsAFileThatCantBeOpened",
       .args = {"-ii"},
       .listing = listing_of({host("C:", "SUB", 6), host("C:\\A", "SUB", 6)}),
       .err = cant_open + "C:\\SUB\n",
       .status = 255,
       .files = {{"SUB/", ""}, {"A/", ""}, {"A/SUB", "hello!"}}},
      {.name = "DotDotIsNeverFollowedOutOfTheDrive",
       .args = {"-ii"},
       .listing =
           listing_of({host("C:", "X.DAT", 6), host("C:\\..", "X.DAT", 6)}),
       .err = cant_open + "C:\\..\\X.DAT\n",
       .status = 255,
       .files = {{"X.DAT", "hello!"},
                 {"drive/", ""},
                 {"drive/X.DAT", "hello!"}},
       .drive = "drive"},
      {.name = "DotDotInsideTheDriveIsNotFollowedEither",
       .args = {"-ii"},
       .listing =
           listing_of({host("C:", "X.DAT", 6), host("C:\\A\\..", "X.DAT", 6)}),
       .err = cant_open + "C:\\A\\..\\X.DAT\n",
       .status = 255,
       .files = {{"X.DAT", "hello!"}, {"A/", ""}, {"A/X.DAT", "hello!"}}},
      {.name = "DotIsNotFollowed",
       .args = {"-ii"},
       .listing =
           listing_of({host("C:", "X.DAT", 6), host("C:\\.", "X.DAT", 6)}),
       .err = cant_open + "C:\\.\\X.DAT\n",
       .status = 255,
       .files = {{"X.DAT", "hello!"}}},
      {.name = "EmptyComponentIsNotFollowed",
       .args = {"-ii"},
       .listing =
           listing_of({host("C:", "X.DAT", 6), host("C:\\", "X.DAT", 6)}),
       .err = cant_open + "C:\\\\X.DAT\n",
       .status = 255,
       .files = {{"X.DAT", "hello!"}}},
  };
}

class QorlChecksum : public testing::TestWithParam<run_case> {};

TEST_P(QorlChecksum, ComparesContents) {
  test_support::check_run(GetParam());
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Qorl, QorlChecksum,
                         testing::ValuesIn(checksum_cases()),
                         test_support::case_name<run_case>);

// A few hundred files from a small pool of names, directories and sizes,
// drawn with a fixed generator of the test's own, so that groups of every
// size occur; ignorable names among them.
std::vector<listed_file> mixed_listing() {
  // The draw below uses next(12), which must stay equal to the number of names. \201 is written in
  // octal because a hex escape would take the D of DOS as another digit.
  const char* names[] = {"A.COM",       "A.EXE",       "AB",
                         "A.B",         "CONFIG.SYS",  "X",
                         "README.TXT",  "FILE_ID.DIZ", "ZZZZZZZZ.ZZZ",
                         "\201DOS.TXT", "Q.Q",         "MAKE.BAT"};
  std::vector<listed_file> files;
  // A fixed start makes each call return the same listing, so a failure can be repeated.
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t n) {
    // The unsigned product wraps modulo 2^32, which is well defined and part of the generator.
    seed = seed * 1103515245u + 12345u;
    // The upper half is used because the low bits of such a generator repeat after a few steps. It
    // lies below 65536, and n must not be zero. The first draw gives 54236, and 54236 % 40 = 36,
    // so the first directory is C:\D36\S0.
    return (seed >> 16) % n;
  };
  std::string dir;
  for (int i = 0; i < 400; ++i) {
    // Seven files in a row share a directory. The index in its last part keeps all the directories
    // different even when next(40) repeats. One name can still be drawn twice within the seven.
    if (i % 7 == 0) {
      dir = "C:\\D" + std::to_string(next(40)) + "\\S" + std::to_string(i);
    }
    // About a quarter of the sizes are 0 at once. The others are 0, 100000000 or 200000000 plus 0
    // to 4, so only fifteen sizes occur and equal ones are common. The nine-digit ones also reach
    // into the name column.
    std::uint32_t size = next(4) == 0 ? 0 : next(3) * 100000000u + next(5);
    // The years run from 1980 to 2107, the whole range of a DOS date. The day is drawn without
    // regard to the month, so a 31 February can occur.
    files.push_back(
        {dir, names[next(12)], size,
         dos_date(1980 + static_cast<int>(next(128)),
                  1 + static_cast<int>(next(12)),
                  1 + static_cast<int>(next(31))),
         dos_time(static_cast<int>(next(24)), static_cast<int>(next(60)),
                  static_cast<int>(next(60)))});
  }
  return files;
}

struct full_case {
  const char* name;
  std::vector<std::string> args;
  // Not worked out from args, so a new row must set both to mean the same.
  report_options model;
};

void PrintTo(const full_case& c, std::ostream* os) {
  *os << c.name;
}

// The slash forms must act as the dashed ones do. -d has no field in the model: the expected
// report is the same with it as without.
const full_case full_cases[] = {
    {"Plain", {}, {}},
    {"BySize", {"-i"}, {.by_size = true}},
    {"NamesOnly", {"-n"}, {.names_only = true}},
    {"BySizeNamesOnly", {"/i", "/n"}, {.by_size = true, .names_only = true}},
    {"Quiet", {"-q", "-d"}, {.quiet = true}},
};

class QorlFullRun : public testing::TestWithParam<full_case> {};

TEST_P(QorlFullRun, MatchesTheModelReport) {
  const full_case& f = GetParam();
  std::vector<listed_file> files = mixed_listing();
  // No host files are given, since none of these rows compares contents and qorl has nothing to
  // open.
  test_support::check_run({.name = f.name,
                           .args = f.args,
                           .listing = listing_of(files),
                           .out = expected_report(files, f.model)});
}

INSTANTIATE_TEST_SUITE_P(Qorl, QorlFullRun, testing::ValuesIn(full_cases),
                         test_support::case_name<full_case>);

// The mixed listing with -ii, each file holding one of three contents, so
// that runs split into classes of every shape.
std::vector<listed_file> mixed_listing_with_contents() {
  // The listed sizes stay as drawn and do not follow the contents, so files of equal contents may
  // still differ in size and must then fall into different groups.
  std::vector<listed_file> files = mixed_listing();
  const char* contents[] = {"one", "two", "three"};
  // A name listed twice in one directory is one host file.
  std::map<std::string, std::string> host_file;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // try_emplace stores the contents only for a new path and otherwise returns what is already
    // there, so a second entry for one host file gets the same contents as the first. As 7 leaves
    // 1 when divided by 3, the index moves on by one a file and by one more after every third: 0 1
    // 2, 1 2 0, 2 0 1, and then again.
    files[i].contents = host_file
                            .try_emplace(files[i].dir + "\\" + files[i].name,
                                         contents[(i * 7 + i / 3) % 3])
                            .first->second;
  }
  return files;
}

TEST(QorlFullRunByContents, MatchesTheModelReport) {
  std::vector<listed_file> files = mixed_listing_with_contents();
  for (const full_case& f :
       {full_case{"ByContents", {"-ii"}, {}},
        full_case{
            "ByContentsNamesOnly", {"-ii", "-n"}, {.names_only = true}}}) {
    report_options model = f.model;
    // Set here for both rows, whose own models leave it out. The copy is needed because the row is
    // const.
    model.by_contents = true;
    test_support::check_run({.name = f.name,
                             .args = f.args,
                             .listing = listing_of(files),
                             .out = expected_report(files, model),
                             .files = test_support::host_files_of(files)});
  }
}

// qorl starts one checksum thread per processor it may use: kept to one
// processor it reads on one thread, and prints the same report.
TEST(QorlFullRunByContents, OneProcessorGivesTheSameReport) {
  // The first set keeps the mask as it was, so that it can be put back at the end.
  cpu_set_t all, one;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof all, &all));
  // A cpu_set_t on the stack starts with undefined bits and must be cleared before one is added.
  CPU_ZERO(&one);
  // Takes the first processor this process may use and not simply number 0, which a container or a
  // batch system may have barred. Asking for a barred one would make the call below fail.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));  // qorl inherits it
  std::vector<listed_file> files = mixed_listing_with_contents();
  // The expected report comes from the same files and model options as the ByContents run above,
  // so the number of threads must not change the output.
  test_support::check_run({.name = "ByContentsOnOneProcessor",
                           .args = {"-ii"},
                           .listing = listing_of(files),
                           .out = expected_report(files, {.by_contents = true}),
                           .files = test_support::host_files_of(files)});
  // The mask belongs to the test process, so without this later tests and the programs they start
  // would stay on one processor. A fatal failure inside check_run returns only from that function,
  // so this line is still reached.
  ASSERT_EQ(0, sched_setaffinity(0, sizeof all, &all));
}

}  // namespace
