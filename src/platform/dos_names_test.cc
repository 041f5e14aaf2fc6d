/*
 * Runs give_dos_names over whole directories of host names and compares what each name gets with a
 * table. Each row is one directory, since a name's alias depends on its neighbours as well as on
 * itself. The rows are written out in cases(), apart from the long numbered runs, which numbered()
 * builds. The single test body sets the row's code page before it asks for names, because the
 * conversion to DOS bytes goes through that page.
 */
#include "platform/dos_names.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/code_page_scope.h"

namespace platform {
namespace {

// The DOS names one directory's host names get, in code page 437.
struct names_case {
  const char* name;
  std::vector<std::string> host;  // the directory's host names
  // Paired with host by index, so both lists must have the same length.
  std::vector<std::string> dos;   // what each gets; "" for none
  const char* code_page = "437";
};

void PrintTo(const names_case& c, std::ostream* os) {
  *os << c.name;
}

// Host names "Report 0001.txt" to "Report NNNN.txt", and what each gets.
names_case numbered(const char* name, int count) {
  names_case c{name, {}, {}};
  // The four zero-padded digits make byte order the same as counting order, so the i-th name gets
  // tail i. From 0100 on the eight-byte basis changes from REPORT00 to REPORT01 and its tails
  // start again at 1, but ~1 to ~99 are taken, so ~100 comes next.
  for (int i = 1; i <= count; ++i) {
    char host[32];
    std::snprintf(host, sizeof host, "Report %04d.txt", i);
    c.host.push_back(host);
    std::string tail = "~" + std::to_string(i);
    // The tail takes its room from the basis: "~9" leaves REPORT~9, "~12" leaves REPOR~12 and
    // "~105" leaves REPO~105.
    c.dos.push_back(std::string("REPORT").substr(0, 8 - tail.size()) + tail +
                    ".TXT");
  }
  return c;
}

// A literal is split where a hex escape would swallow the next letter: "\x01b" would be read as
// one escape, not as a control byte and a b.
std::vector<names_case> cases() {
  return {
      {"PlainNamesKeepTheirs",
       {"README.TXT", "a.b", "X"},
       {"README.TXT", "A.B", "X"}},
      {"LowerCase83NeedsNoTail",
       {"readme.txt", "command.com"},
       {"README.TXT", "COMMAND.COM"}},
      {"LongName", {"Long Filename Document.txt"}, {"LONGFI~1.TXT"}},
      {"SpacesAreDropped",
       {"a b.txt", "my  disk.img"},
       {"AB~1.TXT", "MYDISK~1.IMG"}},
      {"AllDotsButTheLastAreDropped",
       {"a.tar.gz", "v1.2.3.zip"},
       {"ATAR~1.GZ", "V123~1.ZIP"}},
      {"LeadingDotsAreDropped", {".hidden", "..two"}, {"HIDDEN~1", "TWO~1"}},
      {"ExtensionCutToThree",
       {"page.html", "archive.tar.bz2"},
       {"PAGE~1.HTM", "ARCHIV~1.BZ2"}},
      {"ForbiddenCharactersBecomeUnderscores",
       {"a+b", "x,y;z=w", "[1].dsk", "memtest86+x64.iso"},
       {"A_B~1", "X_Y_Z_~1", "_1_~1.DSK", "MEMTES~1.ISO"}},
      {"ControlBytesBecomeUnderscores",
       {"a\x01"
        "b"},
       {"A_B~1"}},
      {"CharactersInThePage",
       {"caf\xc3\xa9 au lait.txt"},
       {"CAF\x90"
        "AU~1.TXT"}},
      {"CharactersNotInThePage",
       {"\xe2\x82\xac"
        "uro.txt",
        "\xe4\xb8\xad.txt"},
       {"_URO~1.TXT", "_~1.TXT"}},
      {"DeviceNamesGetTails", {"con", "nul.txt"}, {"CON~1", "NUL~1.TXT"}},
      {"NothingLeftIsNoName", {"...", ". .", "  "}, {"", "", ""}},
      // Tails in the order of the host names as bytes, whatever the order
      // they come in.
      {"TailsInByteOrder",
       {"Commander Keen 4 (1991)(id Software)[b].img",
        "Commander Keen 4 (1991)(id Software)[a].img", "Commander Keen 5.img"},
       {"COMMAN~2.IMG", "COMMAN~1.IMG", "COMMAN~3.IMG"}},
      numbered("TailsPastNine", 12),
      numbered("TailsPastNinetyNine", 105),
      {"ATailThatMeetsANameIsSkipped",
       {"Long Filename Document.txt", "LONGFI~1.TXT", "longfi~2.txt"},
       {"LONGFI~3.TXT", "LONGFI~1.TXT", "LONGFI~2.TXT"}},
      // Of two names that fold together the exact spelling keeps the name,
      // else the first as bytes; the other gets a tail.
      {"NamesThatFoldTogether",
       {"caf\xc3\xa9.txt", "Caf\xc3\xa9.txt"},
       {"CAF\x90~1.TXT", "CAF\x90.TXT"}},
      {"ExactSpellingKeepsTheName",
       {"caf\xc3\xa9.txt", "CAF\x90.TXT", "CAF\xc3\x89.TXT"},
       {"CAF\x90~2.TXT", "CAF\x90~1.TXT", "CAF\x90.TXT"}},
      {"CodePage850",
       {"\xc3\xb8l og br\xc3\xb8"
        "d.txt"},
       {"\x9dLOGBR~1.TXT"},
       "850"},
  };
}

class GiveDosNames : public testing::TestWithParam<names_case> {};

TEST_P(GiveDosNames, EveryHostNameGetsOne) {
  const names_case& c = GetParam();
  test_support::code_page_scope page(c.code_page);
  std::vector<named_entry> entries(c.host.size());
  for (std::size_t i = 0; i < c.host.size(); ++i) {
    // Only the pointer is stored; the strings stay owned by the row, which outlives entries.
    entries[i].host_name = c.host[i].c_str();
  }
  give_dos_names(entries);
  for (std::size_t i = 0; i < c.host.size(); ++i) {
    // Comparing by index also checks that the entries were left in the order given.
    EXPECT_EQ(c.dos[i], entries[i].dos_name) << c.host[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Names, GiveDosNames, testing::ValuesIn(cases()),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace platform
