/*
 * Table-driven tests of the DOS name patterns, in three groups that all hand their rows to one
 * parameterized test each. The first puts a single pattern in a set as an inclusion and compares
 * one name's result. The second checks which patterns are refused, and with what words. The third
 * builds whole sets of inclusions and exclusions and tries several names on each. A new case needs
 * just a new row, whose first field becomes part of the test's name.
 */
#include "jex/pattern.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/code_page_scope.h"

namespace jex {
namespace {

struct match_case {
  // Googletest takes this as a test name suffix, so it must be unique in its table and hold just
  // letters, digits and underscores.
  const char* name;     // test name
  const char* pattern;  // in DOS bytes, in any case
  const char* dos;      // a DOS name
  bool matches;
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it, a failing row would be printed as raw bytes.
void PrintTo(const match_case& c, std::ostream* os) {
  *os << c.name;
}

// clang-format off
const match_case match_cases[] = {
    {"PlainNameMatchesItself",        "README.TXT", "README.TXT", true},
    {"PlainNameIsCaseBlind",          "readme.txt", "README.TXT", true},
    {"PlainNameNeedsTheWholeName",    "README",     "README.TXT", false},
    {"ExtensionlessNameMatchesBare",  "README",     "README",     true},
    {"StarMatchesAll",                "*",          "A.B",        true},
    {"StarDotStarMatchesExtension",   "*.*",        "GAME.EXE",   true},
    {"StarDotStarMatchesNoExtension", "*.*",        "MAKEFILE",   true},
    {"StarDotMatchesNoExtension",     "*.",         "MAKEFILE",   true},
    {"StarDotSkipsExtension",         "*.",         "GAME.EXE",   false},
    {"StarExtension",                 "*.exe",      "GAME.EXE",   true},
    {"StarExtensionOther",            "*.EXE",      "GAME.COM",   false},
    {"StarExtensionNoDot",            "*.EXE",      "EXE",        false},
    {"StarInTheMiddle",               "G*E.EXE",    "GAME.EXE",   true},
    {"StarTakesEnoughCharacters",     "*A*A*",      "ABRACADA",   true},
    {"StarBacktracksToTheEnd",        "*AB",        "AAB",        true},
    {"StarCrossesTheDot",             "G*",         "GAME.EXE",   true},
    {"QuestionOneCharacter",          "GAM?.EXE",   "GAME.EXE",   true},
    {"QuestionNotZeroCharacters",     "GAME?.EXE",  "GAME.EXE",   false},
    {"SetMatchesMember",              "[ABC].TXT",  "B.TXT",      true},
    {"SetMissesOthers",               "[ABC].TXT",  "D.TXT",      false},
    {"SetIsCaseBlind",                "[abc].TXT",  "B.TXT",      true},
    {"RangeInside",                   "[A-F]*",     "DOOM",       true},
    {"RangeOutside",                  "[A-F]*",     "GAME",       false},
    {"RangeLowerCase",                "[a-f]*",     "DOOM",       true},
    {"RangeAndMembers",               "[0-9X]",     "X",          true},
    {"TrailingDashIsMember",          "[A-]",       "-",          true},
    {"NegatedSetMisses",              "[!0-9]*",    "1ST",        false},
    {"NegatedSetMatches",             "[!0-9]*",    "FIRST",      true},
    {"HighByteLiteral",               "\xe4*",      "\xe4X",      true},
    {"HighByteInRange",               "[\x80-\xff]", "\xe4",      true},
    // Code page 437: "\x82" is e acute, "\x90" its upper case.
    {"CodePageByteIsCaseBlind",       "caf\x82*",  "CAF\x90.TXT", true},
    {"CodePageSetIsCaseBlind",        "[\x82]",    "\x90",        true},
    {"OtherCodePageLetterMisses",     "caf\x8a*",  "CAF\x90.TXT", false},
    {"QuestionIsOneDosByte",          "CAF?.TXT",  "CAF\x90.TXT", true},
    // An exclusion is said apart; in a pattern '!' is a character of names.
    {"BangIsACharacter",              "!*.TXT",    "!A.TXT",      true},
    {"BangNeedsItsCharacter",         "!*.TXT",    "A.TXT",       false},
};
// clang-format on

class PatternMatch : public testing::TestWithParam<match_case> {};

TEST_P(PatternMatch, MatchesTheDosName) {
  const match_case& c = GetParam();
  // Must come before add_pattern, since both upper-casing and matching go through the code page.
  // In 437 the pattern "caf\x82*" is held as "CAF\x90*" and so matches "CAF\x90.TXT".
  test_support::code_page_scope page("437");
  // The other pattern functions take only patterns that pass this check, so a row with an unusable
  // one stops here.
  ASSERT_EQ(nullptr, pattern_problem(c.pattern));
  pattern_set set;
  add_pattern(set, c.pattern, false);
  // With one inclusion and no exclusion, the set's answer is that of the pattern alone. For "*AB"
  // and "AAB", the star has to take the first A and leave "AB" for the rest.
  EXPECT_EQ(c.matches, matches(set, c.dos));
}

INSTANTIATE_TEST_SUITE_P(Patterns, PatternMatch, testing::ValuesIn(match_cases),
                         [](const auto& row) { return row.param.name; });

struct problem_case {
  const char* name;
  const char* pattern;
  // Compared word for word, so rewording a message in pattern_problem means changing its row here
  // too.
  const char* problem;  // null: usable
};

void PrintTo(const problem_case& c, std::ostream* os) {
  *os << c.name;
}

// A leading '!' is an ordinary character here, so "!" alone is usable, while "[!]" is a negated
// set with no members and is refused.
const problem_case problem_cases[] = {
    {"Plain", "*.EXE", nullptr},
    {"ClosedSet", "[A-Z]*", nullptr},
    {"LeadingBang", "!*.BAK", nullptr},
    {"BareBang", "!", nullptr},
    {"Empty", "", "it is empty"},
    {"UnclosedSet", "[AB", "a set has no closing ']'"},
    {"StrayClose", "A]", "a ']' closes no set"},
    {"EmptySet", "[]", "a set is empty or holds a '['"},
    {"EmptyNegatedSet", "[!]", "a set is empty or holds a '['"},
    {"NestedSet", "[A[B]", "a set is empty or holds a '['"},
};

class PatternProblem : public testing::TestWithParam<problem_case> {};

TEST_P(PatternProblem, SaysWhatIsWrong) {
  const problem_case& c = GetParam();
  const char* problem = pattern_problem(c.pattern);
  if (c.problem == nullptr) {
    EXPECT_EQ(nullptr, problem);
  } else {
    // ASSERT rather than EXPECT, because building a std::string from a null pointer on the next
    // line would be undefined.
    ASSERT_NE(nullptr, problem);
    // Wrapped in strings to compare the text; two const char* would be compared by address.
    EXPECT_EQ(std::string(c.problem), std::string(problem));
  }
}

INSTANTIATE_TEST_SUITE_P(Patterns, PatternProblem,
                         testing::ValuesIn(problem_cases),
                         [](const auto& row) { return row.param.name; });

// Sets of patterns: a name passes when some inclusion matches it (or there
// is none) and no exclusion does.
struct set_case {
  const char* name;
  std::vector<std::string> include;  // added in this order
  std::vector<std::string> exclude;  // then these
  std::vector<std::string> passing;  // names the set matches
  std::vector<std::string> failing;  // names it does not
};

void PrintTo(const set_case& c, std::ostream* os) {
  *os << c.name;
}

// In ExclusionWinsOverInclusion, README.TXT matches "*.TXT" but "READ*" takes it away, whereas
// A.DOC fails because no inclusion matches it.
const set_case set_cases[] = {
    {"EmptySetMatchesEveryName", {}, {}, {"ANY.THG"}, {}},
    {"AnyInclusionMatches",
     {"*.EXE", "*.COM"},
     {},
     {"A.COM", "A.EXE"},
     {"A.BAT"}},
    {"ExclusionAloneKeepsTheRest", {}, {"*.bak"}, {"A.TXT"}, {"A.BAK"}},
    {"ExclusionWinsOverInclusion",
     {"*.TXT"},
     {"READ*"},
     {"NOTES.TXT"},
     {"README.TXT", "A.DOC"}},
    {"ExclusionOfABang", {}, {"!*"}, {"A.TXT"}, {"!A.TXT"}},
};

class PatternSet : public testing::TestWithParam<set_case> {};

TEST_P(PatternSet, MatchesWhatItIncludesAndDoesNotExclude) {
  const set_case& c = GetParam();
  // The patterns go in without a pattern_problem check, so rows of this table must hold usable
  // ones.
  pattern_set set;
  for (const std::string& p : c.include) {
    add_pattern(set, p, false);
  }
  for (const std::string& p : c.exclude) {
    add_pattern(set, p, true);
  }
  for (const std::string& n : c.passing) {
    // One row tries several names, so the failure message adds the name, and EXPECT lets the
    // remaining ones still be tried.
    EXPECT_TRUE(matches(set, n.c_str())) << n;
  }
  for (const std::string& n : c.failing) {
    EXPECT_FALSE(matches(set, n.c_str())) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, PatternSet, testing::ValuesIn(set_cases),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace jex
