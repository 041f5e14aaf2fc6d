/*
 * Runs the option parser over whole argument vectors and compares what its caller can observe.
 * scan sets or clears _POSIX_OPTION_ORDER, builds argv, and calls next_option until it returns -1.
 * Marked arguments travel through the global marked_args, which must be set before scan is called.
 */
#include "platform/options.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

// One scan over an argument vector: the options returned, the argument at
// which the scan stopped, the vector's order afterwards, and what the
// parser printed on the error stream.
struct scan_result {
  std::string options;
  std::string stopped_at;  // "" when the scan ran past the end
  std::vector<std::string> argv;
  std::string err;
};

// The parser takes a plain function pointer with no context argument, so the list that is_marked
// searches has to be global.
std::vector<std::string> marked_args;

bool is_marked(const char* arg) {
  for (const std::string& m : marked_args) {
    if (m == arg) {
      return true;
    }
  }
  return false;
}

// args is taken by value: argv points into these copies, which live until the results have been
// copied out.
scan_result scan(std::vector<std::string> args, bool posix = false) {
  if (posix) {
    // start_option_scan asks only whether the variable is set, not what it holds.
    setenv("_POSIX_OPTION_ORDER", "", 1);
  } else {
    unsetenv("_POSIX_OPTION_ORDER");
  }
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  // Ends the vector as main's argv ends; argc, taken from args, does not count it.
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());

  // Capture starts before the first call, so the diagnostics land in err rather than in the test's
  // own output.
  testing::internal::CaptureStderr();
  platform::option_scan s;
  platform::start_option_scan(s, argc, argv.data(), "iqdvn?", is_marked);
  scan_result r;
  for (int c; (c = platform::next_option(s)) != -1;) {
    r.options += static_cast<char>(c);
  }
  r.err = testing::internal::GetCapturedStderr();
  // When no argument is left, next equals argc and argv[argc] is the null pointer, which can't
  // become a string.
  r.stopped_at = s.next < argc ? argv[s.next] : "";
  for (int i = 0; i < argc; ++i) {
    r.argv.push_back(argv[i]);
  }
  // Leaves the variable unset for whatever runs next in this process.
  unsetenv("_POSIX_OPTION_ORDER");
  return r;
}

using strings = std::vector<std::string>;

struct option_case {
  const char* name;
  strings args;  // after the program name "qorl"
  strings marked;
  bool posix;
  std::string options;     // option characters returned, in order
  std::string stopped_at;  // first non-option after the scan
  strings argv_after;      // argv after the program name, after the scan
  std::string err;
};

void PrintTo(const option_case& c, std::ostream* os) {
  *os << c.name;
}

// clang-format off
const option_case option_cases[] = {
    {"DashAndSlashBothIntroduce",
     {"-i", "/v", "/ii"}, {}, false, "ivii", "", {"-i", "/v", "/ii"}, ""},
    {"GroupsCountEachLetter",
     {"-ivvq"}, {}, false, "ivvq", "", {"-ivvq"}, ""},
    {"NonOptionsMoveBehindInOrder",
     {"a", "-i", "b", "-v", "c"}, {}, false, "iv", "a",
     {"-i", "-v", "a", "b", "c"}, ""},
    {"LoneDashAndSlashAreArguments",
     {"-", "-i", "/"}, {}, false, "i", "-", {"-i", "-", "/"}, ""},
    {"DoubleDashEndsOptions",
     {"x", "-i", "--", "-v", "y"}, {}, false, "i", "x",
     {"-i", "--", "x", "-v", "y"}, ""},
    {"DoubleDashFirst",
     {"--", "-v"}, {}, false, "", "-v", {"--", "-v"}, ""},
    {"DoubleDashLast",
     {"-i", "--"}, {}, false, "i", "", {"-i", "--"}, ""},
    {"MarkedArgumentsAreNeverOptions",
     {"-c:", "/x:", "-i"}, {"-c:", "/x:"}, false, "i", "-c:",
     {"-i", "-c:", "/x:"}, ""},
    {"PosixOrderStopsAtFirstNonOption",
     {"-i", "a", "-v"}, {}, true, "i", "a", {"-i", "a", "-v"}, ""},
    {"PosixOrderStopsAtMarked",
     {"-c:", "-v"}, {"-c:"}, true, "", "-c:", {"-c:", "-v"}, ""},
    {"QuestionMarkIsAnOptionWithoutDiagnostic",
     {"-?"}, {}, false, "?", "", {"-?"}, ""},
    {"UnknownPrintableLetter",
     {"/x"}, {}, false, "?", "", {"/x"}, "qorl: unrecognized option `-x'\n"},
    {"ColonIsNeverAnOption",
     {"-i", "-:"}, {}, false, "i?", "", {"-i", "-:"},
     "qorl: unrecognized option `-:'\n"},
    {"UnprintableCharacterInOctal",
     {"-\x01", "-\xE9"}, {}, false, "??", "", {"-\x01", "-\xE9"},
     "qorl: unrecognized option, character code 01\n"
     "qorl: unrecognized option, character code 0351\n"},
    {"DoubleDashInsideGroupIsACharacter",
     {"-i-"}, {}, false, "i?", "", {"-i-"}, "qorl: unrecognized option `--'\n"},
    {"EmptyArgumentIsANonOption",
     {"", "-d"}, {}, false, "d", "", {"-d", ""}, ""},
};
// clang-format on

class OptionScan : public testing::TestWithParam<option_case> {};

TEST_P(OptionScan, ReturnsOptionsAndPermutes) {
  const option_case& c = GetParam();
  marked_args = c.marked;
  strings args = {"qorl"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  scan_result r = scan(args, c.posix);
  // Cleared at once, so that a test which marks nothing, such as the one below, finds the list
  // empty.
  marked_args.clear();

  EXPECT_EQ(c.options, r.options);
  EXPECT_EQ(c.stopped_at, r.stopped_at);
  // Leaves out argv[0]; the scan starts at argv[1], so the program name never moves.
  strings after(r.argv.begin() + 1, r.argv.end());
  EXPECT_EQ(c.argv_after, after);
  EXPECT_EQ(c.err, r.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, OptionScan, testing::ValuesIn(option_cases),
                         [](const auto& row) { return row.param.name; });

TEST(OptionScan, DiagnosticNamesTheProgramAsGiven) {
  scan_result r = scan({"./bin/qorl", "-z"});
  EXPECT_EQ("./bin/qorl: unrecognized option `-z'\n", r.err);
}

}  // namespace
