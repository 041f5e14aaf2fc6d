// qorl's report as records end to end, on listings the fake finder hands
// over: what TSV and JSON escape, -n and -q, the summary as the last record,
// standard output left to the records alone, and JSON that stays valid
// UTF-8 whatever bytes the names hold. The listed files are on no drive, so
// their host paths are empty (TSV) or null (JSON); the sample drive's test
// (sample_formats_test.cc) finds real ones.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/listing_builder.h"
#include "support/qorl_run.h"
#include "support/report_model.h"

namespace {

using test_support::dos_date;
using test_support::dos_time;
using test_support::listed_file;
using test_support::listing_of;
using test_support::run_case;
using test_support::verbose_summary;

// Eleven column names, in the order in which tsv_file fills its fields. A row that expects TSV
// begins with this line, even when no file is listed.
const std::string tsv_header =
    "record\tgroup\tclass\tdos_name\tname\tsize\tdate\tdirectory\thost_path"
    "\tinner_path\tcrc32\n";

// The size of 7 and the time stamp reappear as literals in tsv_file and json_file, so a change
// here must be made there too. The seconds are even because a DOS time counts in steps of two.
listed_file at(const char* dir, std::string name, std::uint32_t size = 7) {
  return {dir, std::move(name), size, dos_date(1994, 11, 5),
          dos_time(16, 7, 42)};
}

// Each name in C:\A and in C:\B, so that every one is reported.
std::string twice(const std::vector<std::string>& names) {
  std::vector<listed_file> files;
  // The directory is the outer loop, so the two copies of a name do not stand next to each other
  // here, though the expected records put them together.
  for (const char* dir : {"C:\\A", "C:\\B"}) {
    for (const std::string& name : names) {
      files.push_back(at(dir, name));
    }
  }
  return listing_of(files);
}

// The callers pass text that is already escaped: the directory C:\A comes in with its backslash
// doubled. The empty fields are class, host_path, inner_path and crc32, and they still need their
// tabs to keep eleven columns.
std::string tsv_file(const std::string& group, const std::string& dos_name,
                     const std::string& name, const std::string& dir) {
  return "file\t" + group + "\t\t" + dos_name + "\t" + name +
         "\t7\t1994-11-05T16:07:42\t" + dir + "\t\t\t\n";
}

// As in tsv_file, the strings must arrive escaped. The group is an int because JSON shows it as a
// bare number, and the fields that TSV leaves empty are null here.
std::string json_file(int group, const std::string& dos_name,
                      const std::string& name, const std::string& dir) {
  return "{\"record\":\"file\",\"group\":" + std::to_string(group) +
         ",\"class\":null,\"dos_name\":\"" + dos_name + "\",\"name\":\"" +
         name +
         "\",\"size\":7,\"date\":\"1994-11-05T16:07:42\",\"directory\":\"" +
         dir + "\",\"host_path\":null,\"inner_path\":null,\"crc32\":null}\n";
}

std::vector<run_case> record_cases() {
  const std::string abc = twice({"A.TXT", "B.TXT"});
  return {
      {.name = "TsvEscapesTabLineFeedReturnAndBackslash",
       .args = {"--format=tsv"},
       .listing = twice({"A\tB", "C\nD", "E\rF", "G\\H"}),
       .out = tsv_header + tsv_file("1", "A\\tB", "A\\tB", "C:\\\\A") +
              tsv_file("1", "A\\tB", "A\\tB", "C:\\\\B") +
              tsv_file("2", "C\\nD", "C\\nD", "C:\\\\A") +
              tsv_file("2", "C\\nD", "C\\nD", "C:\\\\B") +
              tsv_file("3", "E\\rF", "E\\rF", "C:\\\\A") +
              tsv_file("3", "E\\rF", "E\\rF", "C:\\\\B") +
              tsv_file("4", "G\\\\H", "G\\\\H", "C:\\\\A") +
              tsv_file("4", "G\\\\H", "G\\\\H", "C:\\\\B") +
              "summary\t4\t4\t0\t8\t2\t0\n"},
      {.name = "TsvKeepsCodePageBytesAndGivesTheirUtf8",
       .args = {"--format=tsv"},
       .listing = twice({"CAF\x82.TXT"}),
       .out = tsv_header +
              tsv_file("1", "CAF\x82.TXT", "CAF\xC3\xA9.TXT", "C:\\\\A") +
              tsv_file("1", "CAF\x82.TXT", "CAF\xC3\xA9.TXT", "C:\\\\B") +
              "summary\t1\t1\t0\t2\t2\t0\n"},
      {.name = "JsonEscapesQuotesBackslashesControlsAndDosBytes",
       .args = {"--format=json"},
       .listing = twice({"\x01Q\"\\.\x7F", "CAF\x82.TXT"}),
       .out = json_file(1, "\\u0001Q\\\"\\\\.\\u007f",
                        "\\u0001Q\\\"\\\\.\\u007f", "C:\\\\A") +
              json_file(1, "\\u0001Q\\\"\\\\.\\u007f",
                        "\\u0001Q\\\"\\\\.\\u007f", "C:\\\\B") +
              json_file(2, "CAF\\u0082.TXT", "CAF\xC3\xA9.TXT", "C:\\\\A") +
              json_file(2, "CAF\\u0082.TXT", "CAF\xC3\xA9.TXT", "C:\\\\B") +
              "{\"record\":\"summary\",\"duplicated_names\":2,"
              "\"extra_files\":2,\"unique_names\":0,\"files\":4,"
              "\"directories\":2,\"ignored_files\":0}\n"},
      {.name = "NamesOnlyGiveOneRecordAGroup",
       .args = {"-n", "--format=tsv"},
       .listing = abc,
       .out = tsv_header + tsv_file("1", "A.TXT", "A.TXT", "C:\\\\A") +
              tsv_file("2", "B.TXT", "B.TXT", "C:\\\\A") +
              "summary\t2\t2\t0\t4\t2\t0\n"},
      {.name = "QuietGivesTheSummaryAlone",
       .args = {"--format=json", "-q"},
       .listing = abc,
       .out = "{\"record\":\"summary\",\"duplicated_names\":2,"
              "\"extra_files\":2,\"unique_names\":0,\"files\":4,"
              "\"directories\":2,\"ignored_files\":0}\n"},
      {.name = "AnEmptyListingGivesTheHeaderAndTheSummary",
       .args = {"--format=tsv"},
       .out = tsv_header + "summary\t0\t0\t0\t0\t0\t0\n"},
      {.name = "TracesGoToTheErrorStream",
       .args = {"-v", "--format=tsv"},
       .out = tsv_header + "summary\t0\t0\t0\t0\t0\t0\n",
       .err = "spawning: JEX -upp  (null)\n" + verbose_summary(0, 0, 0, 1)},
      {.name = "TheFindersOutputGoesToTheErrorStream",
       .args = {"--format=tsv"},
       .out = tsv_header + "summary\t0\t0\t0\t0\t0\t0\n",
       .err = "searching\n",
       .finder_steps = {"say searching", "copy"}},
      {.name = "AFailedFinderLeavesNoRecords",
       .args = {"--format=json"},
       .err = "JEX aborted, no report.\n",
       .status = 2,
       .finder_steps = {"exit 1"}},
      {.name = "AnUnknownFormatIsAnUnknownOption",
       .args = {"--format=csv"},
       .out = test_support::usage_text(),
       .err = "qorl: unrecognized option `--'\n",
       .status = 1},
      {.name = "FormatAfterDoubleDashIsAnExtraParameter",
       .args = {"--", "--format=tsv"},
       .err = "extra parameter: `--format=tsv'\n",
       .status = 2},
  };
}

class QorlRecords : public testing::TestWithParam<run_case> {};

TEST_P(QorlRecords, MatchesByteForByte) {
  test_support::check_run(GetParam());
}

// The prefix makes the suite Qorl/QorlRecords, so the plain TEST below can use the name
// QorlRecords without clashing with the fixture. GoogleTest calls record_cases() while it sets up
// the tests, when tsv_header has already been built.
INSTANTIATE_TEST_SUITE_P(Qorl, QorlRecords, testing::ValuesIn(record_cases()),
                         test_support::case_name<run_case>);

// Every byte value but the terminator, in names and in directory names:
// the JSON must parse (python3 -m json.tool), and each dos_name must give
// back its bytes, one character a byte.
TEST(QorlRecords, JsonOfNamesOfEveryByteValueParses) {
  std::vector<std::string> names;
  // Steps of twelve give 22 names: bytes 1 to 12, 13 to 24 and so on, the last holding only 253 to
  // 255. They ascend by first byte, and the expected list below relies on that order.
  for (int b = 1; b < 256; b += 12) {
    std::string name;
    // An int counter can reach 256 and end the loop, where an unsigned char would wrap to 0.
    for (int c = b; c < b + 12 && c < 256; ++c) {
      name += static_cast<char>(c);
    }
    names.push_back(name);
  }
  std::vector<listed_file> files;
  // Quote, backslash, control and high bytes are put in the directories too, since those pass
  // through the same JSON output.
  for (const char* dir : {"C:\\\x80\xFF\"", "C:\\\x1F\\\xE9"}) {
    for (const std::string& name : names) {
      files.push_back(at(dir, name));
    }
  }
  test_support::scratch_dir dir;
  run_case c{.args = {"--format=json"}, .listing = listing_of(files)};
  test_support::qorl_outcome o = test_support::run_qorl(dir, c);
  // Stops here if qorl failed, as there would be no whole report to parse.
  ASSERT_EQ(0, o.result.status) << o.result.err;
  dir.write_file("report.json", o.result.out);
  // The report is one JSON object a line and not a single document, so json.tool needs
  // --json-lines to accept more than the first.
  test_support::program_result tool = test_support::run_program(
      "/usr/bin/python3",
      {"-m", "json.tool", "--json-lines", dir.path_of("report.json")}, {});
  EXPECT_EQ(0, tool.status) << tool.err;

  // The second pass decodes strictly as UTF-8 and prints each dos_name as decimal code points, so
  // the first name gives "1 2 3" up to "12". The summary has no dos_name and is passed over.
  test_support::program_result bytes = test_support::run_program(
      "/usr/bin/python3",
      {"-c",
       "import json, sys\n"
       "for line in open(sys.argv[1], encoding='utf-8', errors='strict'):\n"
       "  r = json.loads(line)\n"
       "  if r['record'] == 'file':\n"
       "    print(''.join('%d ' % ord(c) for c in r['dos_name']))\n",
       dir.path_of("report.json")},
      {});
  EXPECT_EQ(0, bytes.status) << bytes.err;
  // In the report's order: by name, then directory; the two directories
  // sort as their first bytes do, 0x1F before 0x80.
  std::string sorted_names;
  for (const std::string& name : names) {
    // Both directories hold every name, and only dos_name is printed, so the two lines of a pair
    // are equal.
    for (int copy = 0; copy < 2; ++copy) {
      for (char b : name) {
        // Going through unsigned char keeps byte 0x80 at 128. A plain char may be signed and would
        // give -128.
        sorted_names += std::to_string(static_cast<unsigned char>(b)) + " ";
      }
      sorted_names += "\n";
    }
  }
  // Comparing the whole text also catches a record that is lost, repeated or out of order.
  EXPECT_EQ(sorted_names, bytes.out);
}

}  // namespace
