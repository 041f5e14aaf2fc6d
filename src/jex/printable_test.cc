/*
 * Checks the escaping of control bytes against a table of texts and their expected forms, with
 * rows at the edges of the escaped ranges: 0x00, 0x1F, 0x20, '~' and 0x7F.
 */
#include "jex/printable.h"

#include <string>

#include "gtest/gtest.h"

namespace jex {
namespace {

struct shown_case {
  const char* name;
  // A std::string, not a C string, so that the NulAndLowest row can hold a zero byte by giving its
  // length, 2.
  std::string text;
  std::string shown;
};

void PrintTo(const shown_case& c, std::ostream* os) {
  *os << c.name;
}

// clang-format off
const shown_case shown_cases[] = {
    {"PlainTextStays",      "C:\\GAMES\\Long name.txt", "C:\\GAMES\\Long name.txt"},
    {"HighBytesStay",       "\xe4\x80\xff",          "\xe4\x80\xff"},
    {"NewLine",             "a\njex: warning: x",    "a\\njex: warning: x"},
    {"NamedEscapes",        "\a\b\t\n\v\f\r",        "\\a\\b\\t\\n\\v\\f\\r"},
    {"Escape",              "\x1b[31mred",           "\\x1b[31mred"},
    {"NulAndLowest",        std::string("\0\x01", 2), "\\x00\\x01"},
    {"LastControlByte",     "\x1f",                  "\\x1f"},
    {"Delete",              "a\x7f",                 "a\\x7f"},
    {"SpaceAndTildeStay",   " ~",                    " ~"},
    {"Empty",               "",                      ""},
};
// clang-format on

class Printable : public testing::TestWithParam<shown_case> {};

TEST_P(Printable, EscapesEveryControlByte) {
  EXPECT_EQ(GetParam().shown, printable(GetParam().text));
}

// Suffixes each test with its row's name, which therefore has to be unique in the table.
INSTANTIATE_TEST_SUITE_P(Cases, Printable, testing::ValuesIn(shown_cases),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace jex
