// DOS name patterns: which files a search lists.
//
// Patterns and names are DOS bytes (a pattern typed on the host is converted
// as a host name is, platform/code_page.h), compared upper-cased through
// the code page.
//
// A pattern matches a whole DOS name, case-blind: '*' any run of characters
// (dots included), '?' any one character, a set "[ABC]", a range "[A-F]"
// and a negated set "[!0-9]" one character each; anything else stands for
// itself. A name without an extension also matches as if it ended in a dot,
// so "*.*" matches every name and "*." only the names without an extension,
// as on DOS. An exclusion pattern (jex's "!PATTERN", command_line.h)
// takes away the names it matches; a '!' in a pattern is a plain character.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace jex {

struct pattern_set {
  std::vector<std::string> include;  // upper-cased; empty: every name
  std::vector<std::string> exclude;  // upper-cased
  // Indexes into include of the patterns without a wildcard or a set, each
  // of which names one file ("README.TXT").
  std::vector<std::size_t> plain;
};

// Null when the pattern can be used, else what is wrong with it.
const char* pattern_problem(const char* pattern);

// The functions below take only patterns that pattern_problem accepts.

// True when the pattern matches the DOS name.
bool match_pattern(const char* pattern, const char* dos_name);

// Adds a pattern to the exclude list when it excludes, else to the include
// list; an inclusion without a wildcard or a set is noted in plain too.
void add_pattern(pattern_set& set, const std::string& pattern, bool excludes);

// True when no exclusion matches and, if there are inclusions, one does.
bool matches(const pattern_set& set, const char* dos_name);

}  // namespace jex
