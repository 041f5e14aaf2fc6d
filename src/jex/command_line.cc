/*
 * Turns the arguments of jex into a command_line of option flags, disk parameters and file
 * specifications. split_arguments cuts argv into words, and parse_command_line sorts each word by
 * its first character and by whether it holds a colon. What remains as a path goes to parse_path,
 * which has the directories checked by dos_directory_name and check_path_length. A word that fails
 * a check ends the run through fatal, so a caller gets back only parameters that passed. Names are
 * converted under the current code page, which therefore has to be set before parsing.
 */
#include "jex/command_line.h"

#include <strings.h>

#include <cstring>

#include "jex/dos_name.h"
#include "jex/fatal.h"
#include "jex/pattern.h"
#include "jex/printable.h"
#include "listing/listing_format.h"
#include "platform/code_page.h"
#include "platform/dos_lookup.h"

namespace jex {

// The unknown-option message in parse_command_line carries its own short copy of the second line,
// so a new option has to be added in both places.
const char usage_text[] =
    "Finds files on DOS drives.\n"
    "Usage: jex [-l] [-m] [-upp] [PARAMETER ...]\n"
    "  -l              list every name passed over, one a line, with why\n"
    "  -m              walk disk image files (.IMG .IMA .VFD .DSK .FLP .ISO\n"
    "                  .VHD) and archives (.ZIP .ARJ) as directories holding\n"
    "                  their volumes and members\n"
    "  -upp            write the listing \"jexdup.tmp\" instead of printing\n"
    "                  the DOS path of every file found\n"
    "  -?, --help      print this text\n"
    "  --version       print the version of jex\n"
    "  DRIVES:[PATH]   drives to search, in order, and where to start or\n"
    "                  what to find: C:  CD:\\GAMES  C:*.EXE  "
    "C:\\GAMES\\*.EXE\n"
    "  [PATH\\]PATTERN  files to find: *.EXE  \\GAMES\\*.EXE  README.TXT\n"
    "Patterns are case-blind: * ? [ABC] [A-F] [!0-9]; *.* matches every\n"
    "name; a pattern that begins a word with ! excludes what it matches.\n"
    "Every argument is split again at spaces. Without a disk parameter, C:\n"
    "is searched. Drives are host directories or disk images named in\n"
    "JEXDRIVES, for example JEXDRIVES='C=/srv/dos/c;D=/images/hd.img@2'\n"
    "(@2: its second DOS volume); C: is the current directory unless the\n"
    "table maps it. Host names are read as DOS names in code page 437, or\n"
    "in 850 with JEXCODEPAGE=850.\n";

namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// Splits a path into directory names and a last component, checking each.
// at_word_start: the path is the whole word, so a '!' that begins it and
// its last component makes that an exclusion.
void parse_path(path_parameter& param, const std::string& path,
                bool at_word_start) {
  std::vector<std::string> parts;
  std::size_t start = !path.empty() && is_separator(path[0]) ? 1 : 0;
  // The test is <= so that a path ending in a separator still yields an empty last part: "\GAMES\"
  // gives "GAMES" and "". An empty path gives one empty part, so parts.back() below has something
  // to refer to.
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) {
      ++end;
    }
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  // "!X" excludes; "\!X" and "SUB\!X" name "!X".
  param.last_excludes =
      at_word_start && parts.size() == 1 && !path.empty() && path[0] == '!';
  if (param.last_excludes) {
    parts.back().erase(0, 1);
  }
  // A path that is empty or ends in a separator ends at a directory: its
  // last part is empty.
  if (!platform::to_dos_text(parts.back(), param.last)) {
    fatal(exit_parameter, "`%s': `%s' holds a character code page %d lacks\n",
          printable(param.text).c_str(), printable(parts.back()).c_str(),
          platform::current_code_page().number);
  }
  // The last component is taken off first, because it may be empty or hold wildcards, which a
  // directory name may not.
  parts.pop_back();
  for (const std::string& part : parts) {
    param.dirs.push_back(dos_directory_name(param, part));
  }
  // Only the directories are counted; the last component adds nothing to the length.
  check_path_length(param, param.dirs);
  if (param.last == "." || param.last == "..") {
    fatal(exit_parameter,
          "`%s': a path may not hold an empty name, `.' or `..'\n",
          printable(param.text).c_str());
  }
  // An exclusion counts as a pattern even without wildcards, so "!README.TXT" is checked below
  // too, and a bare "!" is refused there as an empty pattern.
  param.last_is_pattern = param.last_excludes ||
                          param.last.find_first_of("*?[]") != std::string::npos;
  if (param.last_is_pattern) {
    if (const char* problem = pattern_problem(param.last.c_str())) {
      fatal(exit_parameter, "bad pattern `%s%s': %s\n",
            param.last_excludes ? "!" : "",
            printable(platform::to_host_text(param.last)).c_str(), problem);
    }
  }
}

}  // namespace

std::string dos_directory_name(const path_parameter& param,
                               const std::string& part) {
  char dos[dos_name_size];
  // Tested before the conversion so that a doubled separator, as in "\A\\B\X", gets this message
  // and not the one about DOS names.
  if (part.empty() || part == "." || part == "..") {
    fatal(exit_parameter,
          "`%s': a path may not hold an empty name, `.' or `..'\n",
          printable(param.text).c_str());
  }
  if (!to_dos_name(part.c_str(), dos)) {
    fatal(exit_parameter, "`%s': `%s' is not a DOS directory name\n",
          printable(param.text).c_str(), printable(part).c_str());
  }
  return dos;
}

void check_path_length(const path_parameter& param,
                       const std::vector<std::string>& dirs) {
  std::size_t dos_length = 2;  // "C:"
  for (const std::string& name : dirs) {
    // Each name costs its own bytes and the separator before it: "C:\GAMES\SUB" is 2 + 6 + 4 = 12.
    dos_length += 1 + name.size();
  }
  if (dos_length > listing_format::max_path) {
    fatal(exit_parameter, "`%s': the path is longer than DOS allows\n",
          printable(param.text).c_str());
  }
}

std::vector<std::string> split_arguments(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const char* p = argv[i];
    while (*p != '\0') {
      const char* end = std::strchr(p, ' ');
      if (end == nullptr) {
        end = p + std::strlen(p);
      }
      if (end > p) {
        words.emplace_back(p, end);
      }
      // Steps over the space, but stays on the terminating zero, which ends the loop. For "C:
      // *.EXE" the first word ends at index 2 and the next begins at 3.
      p = *end == ' ' ? end + 1 : end;
    }
  }
  return words;
}

command_line parse_command_line(const std::vector<std::string>& words) {
  command_line command{};
  for (const std::string& word : words) {
    // A leading '/' makes a word an option, so a file specification can begin with '\' but not
    // with '/'.
    if (word[0] == '-' || word[0] == '/') {
      const char* option = word.c_str() + 1;
      if (strcasecmp(option, "upp") == 0) {
        // Options only set flags, and parsing goes on after them, so a bad word after -? still
        // ends the run.
        command.listing = true;
      } else if (std::strcmp(option, "?") == 0 || word == "--help") {
        command.help = true;
      } else if (word == "--version") {
        command.version = true;
      } else if (strcasecmp(option, "m") == 0) {
        command.images = true;
      } else if (strcasecmp(option, "l") == 0) {
        command.list_passed = true;
      } else {
        fatal(
            exit_parameter,
            "unknown option `%s'\nUsage: jex [-l] [-m] [-upp] [PARAMETER ...]; "
            "jex -? tells more\n",
            printable(word).c_str());
      }
      continue;
    }
    path_parameter param{};
    param.text = word;
    std::size_t colon = word.find(':');
    if (colon == std::string::npos) {
      parse_path(param, word, true);
      command.specs.push_back(param);
      continue;
    }
    param.drives = platform::ascii_upper(word.substr(0, colon));
    // The search for a character that is no letter finds nothing in an empty string, so ":\GAMES"
    // needs the test of its own.
    if (param.drives.empty() ||
        param.drives.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") !=
            std::string::npos) {
      fatal(exit_parameter,
            "`%s': a disk parameter begins with drive letters and a ':'\n",
            printable(word).c_str());
    }
    // Only the first colon divides the word; a later one stays in the path.
    parse_path(param, word.substr(colon + 1), false);
    command.disks.push_back(param);
  }
  return command;
}

}  // namespace jex
