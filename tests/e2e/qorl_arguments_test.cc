// qorl's command line end to end: the two parameter scans, the options, the
// extra-parameter check, the argument lists handed to the file-finder, the
// -v trace of them, and the finder's own failures.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/qorl_run.h"

namespace {

using test_support::run_case;
using test_support::summary;
using test_support::usage_text;
using test_support::verbose_summary;

// The report expected when the finder lists nothing. The runs() cases below all end with it, or
// with it followed by the verbose summary; the stops() cases don't contain it. It is built during
// static initialization, before main.
const std::string empty_report = summary(0, 0, 0);
// A run that stops before the finder is started.
run_case stops(const char* name, std::vector<std::string> args, std::string out,
               std::string err, int status) {
  // Designated initializers have to follow the declaration order of run_case's members, so this
  // list can't be reordered on its own. The strings and the vector arrive by value and are moved
  // once each.
  run_case c{.name = name,
             .args = std::move(args),
             .out = std::move(out),
             .err = std::move(err),
             .status = status};
  c.check_finder_args = true;  // and finder_args stays none: never run
  return c;
}

// A full run on an empty listing, with what the finder must have been given.
run_case runs(const char* name, std::vector<std::string> args,
              std::vector<std::string> finder_args, std::string out) {
  // Starts from stops() so that check_finder_args is already on; a full run also expects nothing
  // on stderr and status 0.
  run_case c = stops(name, std::move(args), std::move(out), "", 0);
  // This turns "the finder must not start" into "the finder must get exactly this list". Without
  // it the case would expect a report from a run that started no finder.
  c.finder_args = std::move(finder_args);
  return c;
}

// Builds the whole parameter list. The cases pin the order of the checks: "/x c: d:" reports the
// second disk and not the bad option, so the parameter scans come before option parsing, while "-?
// foo" shows usage, so options come before the extra-parameter check. Expected statuses are 2 for
// a parameter error, 1 when the options end in usage and 0 for a completed run, --help or
// --version.
std::vector<run_case> argument_cases() {
  // The finder gets "-upp", then the disk if there is one, then the file specification or "". The
  // trace prints the two arguments after "-upp", with "(null)" where the list has ended: no
  // parameters give {"-upp", ""} and so "-upp  (null)", while "c:" gives {"-upp", "c:", ""} and so
  // "-upp c: " with a trailing space. A plain word is an error when it comes before the disk ("foo
  // c:") but passes unnoticed after it ("c: foo"). Unprintable option characters are reported in
  // octal with a leading 0, so \x7f, 127, becomes 0177.
  std::vector<run_case> cases = {
      runs("NoArgumentsPassOneEmptyArgument", {}, {"-upp", ""}, empty_report),
      runs("FileSpecificationAlone", {"*.com"}, {"-upp", "*.com"},
           empty_report),
      runs("DiskParameterAloneAddsEmptyArgument", {"c:"}, {"-upp", "c:", ""},
           empty_report),
      runs("DiskAndFileSpecification", {"c:", "*.com"}, {"-upp", "c:", "*.com"},
           empty_report),
      runs("FileSpecificationBeforeDisk", {"*.com", "c:"},
           {"-upp", "c:", "*.com"}, empty_report),
      runs("DiskWithItsOwnFileSpecification", {"c:\\*.exe"},
           {"-upp", "c:\\*.exe", ""}, empty_report),
      runs("SeveralDisksInOneParameter", {"cde:"}, {"-upp", "cde:", ""},
           empty_report),
      runs("QuotedJexOptionsWithASpace", {"a b"}, {"-upp", "a b"},
           empty_report),
      runs("EveryFileSpecificationCharacterCounts", {"x]"}, {"-upp", "x]"},
           empty_report),
      runs("ExclamationMarkMakesAFileSpecification", {"c:", "x!"},
           {"-upp", "c:", "x!"}, empty_report),
      runs("ConsumedDiskHidesALaterLeftover", {"c:", "foo"}, {"-upp", "c:", ""},
           empty_report),
      runs("OptionDIsAcceptedAndDoesNothing", {"-d"}, {"-upp", ""},
           empty_report),
      runs("OptionsAfterParametersArePermuted", {"c:", "-d", "-q"},
           {"-upp", "c:", ""}, empty_report),
      runs("VerboseTraceShowsNullForAbsentSpecification", {"-v"}, {"-upp", ""},
           "spawning: JEX -upp  (null)\n" + empty_report +
               verbose_summary(0, 0, 0, 1)),
      runs("VerboseTraceWithDiskOnly", {"-v", "c:"}, {"-upp", "c:", ""},
           "spawning: JEX -upp c: \n" + empty_report +
               verbose_summary(0, 0, 0, 1)),
      runs("VerboseTraceWithSpecificationOnly", {"*.com", "-v"},
           {"-upp", "*.com"},
           "spawning: JEX -upp *.com (null)\n" + empty_report +
               verbose_summary(0, 0, 0, 1)),
      runs("VerboseTraceWithBoth", {"/v", "c:", "*.com"},
           {"-upp", "c:", "*.com"},
           "spawning: JEX -upp c: *.com\n" + empty_report +
               verbose_summary(0, 0, 0, 1)),
      runs("SlashOptionsActAsDashOptions", {"/i", "/v"}, {"-upp", ""},
           "spawning: JEX -upp  (null)\n" + empty_report +
               verbose_summary(0, 0, 0, 1)),
      runs("DoubledOptionsCount", {"-ii", "-vv"}, {"-upp", ""},
           "spawning: JEX -upp  (null)\n" + empty_report +
               verbose_summary(0, 0, 0, 1)),
      runs("DoubleDashEndsOptionsBeforeConsumedDisk", {"c:", "--", "-v"},
           {"-upp", "c:", ""}, empty_report),
      runs("OptionsBeforeDoubleDashCount", {"-v", "--", "c:"},
           {"-upp", "c:", ""},
           "spawning: JEX -upp c: \n" + empty_report +
               verbose_summary(0, 0, 0, 1)),
      stops("DoubleDashThenOptionIsAnExtraParameter", {"--", "-v"}, "",
            "extra parameter: `-v'\n", 2),
      stops("SecondFileSpecificationAfterDiskWithOne", {"c:\\*.exe", "\\*.com"},
            "", "more than one JEX filename parameter: `\\*.com'\n", 2),
      stops("TwoFileSpecifications", {"*.exe", "*.com"}, "",
            "more than one JEX filename parameter: `*.com'\n", 2),
      stops("SecondDiskParameter", {"c:", "d:"}, "",
            "more than one JEX disk parameter: `d:'\n", 2),
      stops("DiskParameterWhateverItsFirstCharacter", {"c:", "-d:"}, "",
            "more than one JEX disk parameter: `-d:'\n", 2),
      stops("DiskCheckComesBeforeOptions", {"/x", "c:", "d:"}, "",
            "more than one JEX disk parameter: `d:'\n", 2),
      stops("PlainWordIsAnExtraParameter", {"foo"}, "",
            "extra parameter: `foo'\n", 2),
      stops("PlainWordAfterOptionsIsAnExtraParameter", {"-v", "foo", "c:"}, "",
            "extra parameter: `foo'\n", 2),
      stops("LoneDashIsAnExtraParameter", {"-"}, "", "extra parameter: `-'\n",
            2),
      stops("LoneSlashIsAnExtraParameter", {"/"}, "", "extra parameter: `/'\n",
            2),
      stops("QuestionMarkOptionShowsUsage", {"-?"}, usage_text(), "", 1),
      stops("SlashQuestionMarkShowsUsage", {"/?"}, usage_text(), "", 1),
      stops("UsageWinsOverALaterExtraParameter", {"-?", "foo"}, usage_text(),
            "", 1),
      stops("DashLetterWithSpaceIsAnOptionCluster", {"-x y"}, usage_text(),
            "qorl: unrecognized option `-x'\n", 1),
      stops("SlashXIsAnUnknownOption", {"/x"}, usage_text(),
            "qorl: unrecognized option `-x'\n", 1),
      stops("UnknownLetterInsideACluster", {"-vz"}, usage_text(),
            "qorl: unrecognized option `-z'\n", 1),
      stops("UnprintableOptionCharacterByCode", {"-\x01"}, usage_text(),
            "qorl: unrecognized option, character code 01\n", 1),
      stops("DeleteCharacterIsOutsidePrintableRange", {"-\x7f"}, usage_text(),
            "qorl: unrecognized option, character code 0177\n", 1),
  };

  // Long options are taken out before the DOS command line is parsed, up
  // to a lone "--"; every other argument is parsed as it would be without
  // them.
  const std::string help = usage_text() +
                           "\t--format=tsv = the report as tab-separated "
                           "records\n"
                           "\t--format=json = the report as JSON Lines\n"
                           "\t--by-disk = then each disk's files and copies "
                           "elsewhere\n"
                           "\t--help = this text\n"
                           "\t--version = the version of qorl\n";
  // A long option has to match as a whole and in lower case. Anything else falls through to the
  // cluster parser, which rejects the first letter it doesn't know: "--helpme" fails on its second
  // dash and is reported as `--', "/help" on its h as `-h'.
  const std::vector<run_case> long_options = {
      stops("HelpShowsUsageAndTheLongOptions", {"--help"}, help, "", 0),
      stops("VersionShowsTheVersion", {"--version"}, "qorl 1.0\n", "", 0),
      stops("HelpIsTakenBeforeABadOption", {"-x", "--help"}, help, "", 0),
      stops("HelpIsTakenBeforeParameterErrors", {"c:", "d:", "--help"}, help,
            "", 0),
      stops("TheFirstLongOptionWins", {"--version", "--help"}, "qorl 1.0\n", "",
            0),
      stops("HelpAfterDoubleDashIsAnExtraParameter", {"--", "--help"}, "",
            "extra parameter: `--help'\n", 2),
      stops("UnknownLongOptionIsAnUnknownOption", {"--helpme"}, usage_text(),
            "qorl: unrecognized option `--'\n", 1),
      stops("LongOptionsAreSpelledInLowerCase", {"--HELP"}, usage_text(),
            "qorl: unrecognized option `--'\n", 1),
      stops("SlashHelpIsNoLongOption", {"/help"}, usage_text(),
            "qorl: unrecognized option `-h'\n", 1),
  };
  cases.insert(cases.end(), long_options.begin(), long_options.end());

  // _POSIX_OPTION_ORDER stops the options at the first non-option.
  run_case posix_stops = runs("PosixOrderLeavesLaterOptionsUnparsed",
                              {"c:", "-v"}, {"-upp", "c:", ""}, empty_report);
  // Set before push_back, which stores a copy; a later change to the local would not reach the
  // list. Here "c:" ends option parsing, so -v yields no trace, and as the disk was consumed it
  // isn't reported as an extra parameter either.
  posix_stops.posix_option_order = true;
  cases.push_back(posix_stops);
  // The leading -v still takes effect and prints the trace, but -x after "c:" is not parsed, so it
  // causes no unknown-option error.
  run_case posix_before = runs(
      "PosixOrderStillParsesLeadingOptions", {"-v", "c:", "-x"},
      {"-upp", "c:", ""},
      "spawning: JEX -upp c: \n" + empty_report + verbose_summary(0, 0, 0, 1));
  posix_before.posix_option_order = true;
  cases.push_back(posix_before);
  // "foo" ends option parsing, so -? shows no usage and the leftover word is reported with status
  // 2.
  run_case posix_extra =
      stops("PosixOrderReportsWordBeforeOptions", {"foo", "-?"}, "",
            "extra parameter: `foo'\n", 2);
  posix_extra.posix_option_order = true;
  cases.push_back(posix_extra);
  // Same arguments as the case above with the flag left unset: -? is now found behind "foo" and
  // usage wins with status 1. The pair shows that the flag alone makes the difference, so keep
  // their arguments identical.
  run_case permuted = stops("WithoutPosixOrderLaterOptionsAreParsed",
                            {"foo", "-?"}, usage_text(), "", 1);
  cases.push_back(permuted);
  return cases;
}

// Needs no set-up of its own, since a run_case carries both the input and the expected result.
class QorlArguments : public testing::TestWithParam<run_case> {};

TEST_P(QorlArguments, MatchesByteForByte) {
  // A copy, because GetParam() returns a const reference and the next line changes the case.
  run_case c = GetParam();
  // Set here and not in the table, so that a newly added case is covered without having to ask for
  // it.
  c.leftovers = true;  // every kind of end deletes them
  test_support::check_run(c);
}

// ValuesIn copies the cases, so passing the temporary vector is fine. The names that case_name
// returns must be unique within the list and made of letters, digits and underscores, or
// googletest refuses to register the tests.
INSTANTIATE_TEST_SUITE_P(Qorl, QorlArguments,
                         testing::ValuesIn(argument_cases()),
                         test_support::case_name<run_case>);

}  // namespace
