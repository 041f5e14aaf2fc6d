// jex's command line: jex [-upp] [PARAMETER ...]
//
// As on DOS, where a parent's arguments reached its child as one line,
// every argument is split again at spaces and empty pieces are dropped, so
// one quoted argument may hold several parameters. A word that begins with
// '-' or '/' is an option (and --help and --version, as on Unix, are the
// two long ones). A word with a ':' is a disk parameter: the drive
// letters before the colon, then a path. Any other word is a file
// specification: a path whose last component is a pattern. Paths separate
// their components with '\' (or '/'); a leading one is allowed and changes
// nothing, since every search starts from a drive's root. A '!' that
// begins a word that is a file specification of one component makes it an
// exclusion; anywhere else ("C:!A", "C:\SUB\!H") a '!' is a character of
// a name, as DOS allows in names.
#pragma once

#include <string>
#include <vector>

namespace jex {

struct path_parameter {
  std::string text;               // the word as given, for messages
  std::string drives;             // upper-case drive letters, in order;
                                  //   empty for a file specification
  std::vector<std::string> dirs;  // directory names from the root: their
                                  //   DOS names (dos_name.h)
  std::string last;               // the last component in DOS bytes, upper
                                  //   case (platform/code_page.h), without
                                  //   the '!' of an exclusion; empty when
                                  //   the path ends at a directory
  bool last_excludes;             // last is an exclusion pattern
  bool last_is_pattern;           // last holds '*', '?' or a set, or is an
                                  //   exclusion; otherwise it is a plain
                                  //   name
};

struct command_line {
  bool listing;                       // -upp: write the listing file
  bool help;                          // -? or --help: print the usage
  bool version;                       // --version: print the version
  bool images;                        // -m: walk image files as directories
  bool list_passed;                   // -l: list every name passed over
  std::vector<path_parameter> disks;  // disk parameters, in order
  std::vector<path_parameter> specs;  // file specifications, in order
};

// The words of the command line: argv[1..argc-1] split at spaces.
std::vector<std::string> split_arguments(int argc, char** argv);

// Takes the words apart; ends the program with status 2 on an unknown
// option or a parameter that can't be searched for.
command_line parse_command_line(const std::vector<std::string>& words);

// The DOS name of a directory component of param's path; ends the program
// with status 2 when the component is empty, "." or "..", or no DOS name.
std::string dos_directory_name(const path_parameter& param,
                               const std::string& part);

// Ends the program with status 2 when the DOS path of these directories
// below a drive's root would be longer than DOS allows (66 bytes).
void check_path_length(const path_parameter& param,
                       const std::vector<std::string>& dirs);

// The usage text, printed by -? and --help.
extern const char usage_text[];

}  // namespace jex
