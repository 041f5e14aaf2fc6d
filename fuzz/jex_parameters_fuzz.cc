// Fuzz target: the file-finder's drive table, command line and patterns.
//
// Bit 0 of an input's first byte leaves JEXDRIVES unset. The rest is cut
// at each zero byte: the first piece is the text of JEXDRIVES (when set),
// the others are the arguments after the program name "jex". Each input is
// taken through:
//  - the drive table, read from the environment: a well-formed table maps
//    C: and only to host paths written in the text; a malformed one says
//    what is wrong and maps nothing;
//  - the splitting of arguments at spaces: the words hold every non-space
//    byte, in order, and no space and no empty word;
//  - the parameter parser: it returns parameters whose drives are upper
//    case letters, whose directories are DOS names within the DOS path
//    length and whose patterns are usable, or ends with status 2 and a
//    "jex: " message;
//  - the pattern matcher: every word that is a usable pattern is matched
//    against a few names and the words themselves, and must agree with a
//    plain recursive matcher written here from the rules in jex/pattern.h.
// Anything else aborts, and so is a finding.
//
// Leaks: everything here lives in standard containers; leak detection stays
// on.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "jex/command_line.h"
#include "jex/pattern.h"
#include "listing/listing_format.h"
#include "platform/code_page.h"
#include "platform/drives.h"

namespace {

void check_drive_table(const char* text) {
  const platform::drive_table& table = platform::drives;
  bool any_root = false;
  for (int drive = 0; drive < platform::drive_count; ++drive) {
    const std::string& root = table.root[drive];
    char letter = static_cast<char>('A' + drive);
    const char* found = platform::drive_root(letter);
    const char* found_lower =
        platform::drive_root(static_cast<char>(letter - 'A' + 'a'));
    if (found != found_lower ||
        (found != nullptr) != (table.well_formed && !root.empty())) {
      fuzz::fail("drive_root disagrees with the table", 0);
    }
    if (root.empty()) {
      continue;
    }
    any_root = true;
    bool written = text != nullptr && std::strstr(text, root.c_str());
    if (!written && !(drive == 2 && root == ".")) {
      fuzz::fail("a drive maps to a path the table does not hold", 0);
    }
  }
  if (platform::drive_root('@') != nullptr ||
      platform::drive_root('[') != nullptr) {
    fuzz::fail("a drive outside A: to Z:", 0);
  }
  if (table.well_formed) {
    if (!table.problem.empty() || table.root[2].empty()) {
      fuzz::fail("a well-formed table without C:", 0);
    }
  } else if (table.problem.empty() || any_root) {
    fuzz::fail("a malformed table that maps a drive or says nothing", 0);
  }
}

void check_words(const std::vector<std::string>& words,
                 const std::vector<char*>& args) {
  std::string expected;
  for (const char* arg : args) {
    for (const char* p = arg; *p != '\0'; ++p) {
      if (*p != ' ') {
        expected += *p;
      }
    }
  }
  std::string joined;
  for (const std::string& word : words) {
    if (word.empty() || word.find(' ') != std::string::npos) {
      fuzz::fail("an empty word, or one that holds a space", 0);
    }
    joined += word;
  }
  if (joined != expected) {
    fuzz::fail("the words are not the arguments' bytes", 0);
  }
}

void check_path(const jex::path_parameter& param, bool is_disk) {
  if (is_disk == param.drives.empty() ||
      param.drives.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") !=
          std::string::npos) {
    fuzz::fail("drive letters that are not upper-case letters", 0);
  }
  std::size_t length = 2;  // "C:"
  for (const std::string& dir : param.dirs) {
    if (dir.empty() || dir == "." || dir == ".." || dir.size() > 12 ||
        dir.find_first_of("\\/abcdefghijklmnopqrstuvwxyz") !=
            std::string::npos) {
      fuzz::fail("a directory that is no DOS name", 0);
    }
    length += 1 + dir.size();
  }
  if (length > listing_format::max_path) {
    fuzz::fail("a start directory past the DOS path length", 0);
  }
  if (param.last.find_first_of("\\/") != std::string::npos ||
      param.last != platform::dos_upper(param.last)) {
    fuzz::fail("a last component with a separator or in lower case", 0);
  }
  if (param.last_is_pattern && jex::pattern_problem(param.last.c_str())) {
    fuzz::fail("a pattern kept that can't be used", 0);
  }
}

// The rules of jex/pattern.h, matched by plain recursion over (pattern
// position, name position), remembered so that runs of '*' stay cheap.
class reference_matcher {
 public:
  reference_matcher(const std::string& pattern, const std::string& name)
      : p(platform::dos_upper(pattern)),
        s(platform::dos_upper(name)),
        seen((p.size() + 1) * (s.size() + 1), -1) {}

  bool match() { return at(0, 0); }

 private:
  std::string p, s;
  std::vector<signed char> seen;

  bool at(std::size_t i, std::size_t j) {
    signed char& memo = seen[i * (s.size() + 1) + j];
    if (memo < 0) {
      memo = compute(i, j);
    }
    return memo != 0;
  }

  bool compute(std::size_t i, std::size_t j) {
    if (i == p.size()) {
      return j == s.size();
    }
    if (p[i] == '*') {
      return at(i + 1, j) || (j < s.size() && at(i, j + 1));
    }
    if (j == s.size()) {
      return false;
    }
    if (p[i] != '[') {
      return (p[i] == '?' || p[i] == s[j]) && at(i + 1, j + 1);
    }
    // A set: '!' first negates it; "X-Y" is a range unless ']' follows
    // the '-'; the usable patterns close every set.
    std::size_t k = i + 1;
    bool negated = p[k] == '!';
    if (negated) {
      ++k;
    }
    auto c = static_cast<unsigned char>(s[j]);
    bool found = false;
    for (; p[k] != ']'; ++k) {
      auto low = static_cast<unsigned char>(p[k]);
      auto high = low;
      if (p[k + 1] == '-' && p[k + 2] != ']') {
        high = static_cast<unsigned char>(p[k + 2]);
        k += 2;
      }
      found = found || (low <= c && c <= high);
    }
    return found != negated && at(k + 1, j + 1);
  }
};

bool reference_match(const std::string& pattern, const std::string& name) {
  if (reference_matcher(pattern, name).match()) {
    return true;
  }
  // A name without an extension also matches as if it ended in a dot.
  return name.find('.') == std::string::npos &&
         reference_matcher(pattern, name + ".").match();
}

// At most this many words are tried as patterns and as names, so that an
// input of many short words stays quick.
constexpr std::size_t words_tried = 16;

void check_patterns(const std::vector<std::string>& all_words) {
  std::vector<std::string> words(
      all_words.begin(),
      all_words.begin() + std::min(all_words.size(), words_tried));
  std::vector<std::string> names = {
      "",    "A",          "AB",         "A.B", "X.", "FOO.EXE",
      "A-B", "README.TXT", "\x80\xE9.Z", "[A]", "!A", "ABCDEFGH.IJK"};
  for (const std::string& word : words) {
    names.push_back(platform::dos_upper(word.substr(0, 12)));
  }
  jex::pattern_set set;
  for (const std::string& word : words) {
    // Each word as a file specification would give it: a leading '!'
    // makes an exclusion of the rest.
    bool excludes = word[0] == '!';
    std::string given = excludes ? word.substr(1) : word;
    std::string pattern = platform::dos_upper(given);
    if (jex::pattern_problem(pattern.c_str()) != nullptr) {
      continue;
    }
    jex::add_pattern(set, given, excludes);
    for (const std::string& name : names) {
      if (jex::match_pattern(pattern.c_str(), name.c_str()) !=
          reference_match(pattern, name)) {
        fuzz::fail("the matcher and the reference disagree", 0);
      }
    }
  }
  for (const std::string& name : names) {
    bool excluded = std::any_of(
        set.exclude.begin(), set.exclude.end(),
        [&](const std::string& p) { return reference_match(p, name); });
    bool included = set.include.empty() ||
                    std::any_of(set.include.begin(), set.include.end(),
                                [&](const std::string& p) {
                                  return reference_match(p, name);
                                });
    if (jex::matches(set, name.c_str()) != (!excluded && included)) {
      fuzz::fail("a pattern set matches what its patterns don't", 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::set_up_once(fuzz::start_harness);
  if (size == 0) {
    return 0;
  }
  bool unset = data[0] & 1;
  std::vector<char> text(data + 1, data + size);
  text.push_back('\0');
  std::vector<char*> pieces;
  for (std::size_t start = 0; start < text.size();) {
    pieces.push_back(text.data() + start);
    start += std::strlen(text.data() + start) + 1;
  }
  const char* table_text = pieces[0];
  char program_name[] = "jex";
  std::vector<char*> args(pieces.begin() + 1, pieces.end());
  std::vector<char*> argv = {program_name};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(nullptr);

  fuzz::clear_output();
  if (unset) {
    unsetenv(platform::drive_table_variable);
  } else {
    setenv(platform::drive_table_variable, table_text, 1);
  }
  platform::read_drive_table();
  check_drive_table(unset ? nullptr : table_text);

  std::vector<std::string> words =
      jex::split_arguments(static_cast<int>(argv.size() - 1), argv.data());
  check_words(words, args);

  int status = 0;
  jex::command_line command;
  try {
    command = jex::parse_command_line(words);
  } catch (const fuzz::program_end& end) {
    status = end.status;
  }
  fuzz::trace_run(status);
  std::string_view err = fuzz::errors();
  if (status != 0) {
    if (status != 2 || err.substr(0, 5) != "jex: " || err.back() != '\n' ||
        !fuzz::output().empty()) {
      fuzz::fail("an end that is not one of the command line's", status);
    }
  } else {
    if (!err.empty() || !fuzz::output().empty()) {
      fuzz::fail("a parse that went through printed something", 0);
    }
    for (const jex::path_parameter& param : command.disks) {
      check_path(param, true);
    }
    for (const jex::path_parameter& param : command.specs) {
      check_path(param, false);
    }
  }
  check_patterns(words);
  return 0;
}
