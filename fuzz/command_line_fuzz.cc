// Fuzz target: arbitrary argument vectors through qorl's command line: the
// disk and file-specification scans, the option parser, the
// extra-parameter check and the parameter swap.
//
// Bit 0 of an input's first byte sets _POSIX_OPTION_ORDER; the rest, cut at
// each zero byte, are the arguments after the program name "qorl" (a zero
// byte at the very end adds no empty argument; two in a row make one).
//
// A parse must either return, with argv a permutation of what it was less
// the long options and the parameters taken from the arguments, or end
// with one of its own ends: the usage text with status 1 (after the
// parser's diagnostic for an unknown option), a parameter message naming
// one of the arguments with status 2, or the text of --help or --version
// with status 0 when that is the first of the two before any "--".
// Anything else aborts, and so is a finding.
//
// Leaks: the command line takes no memory; leak detection stays on.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "report/by_disk.h"
#include "report/records.h"
#include "run/command_line.h"
#include "run/start_run.h"
#include "run_state/run_state.h"

namespace {

using namespace qorl;

char posix_order_setting[] = "_POSIX_OPTION_ORDER=1";
std::string usage_text;    // what run::usage prints
std::string help_text;     // what --help prints
std::string version_text;  // what --version prints
int real_output = -1;      // descriptor 1 as the harness found it

// What parsing the one long option prints.
std::string text_of(const char* option) {
  char program_name[] = "qorl";
  std::string arg = option;
  char* argv[] = {program_name, arg.data(), nullptr};
  run::init_command_line();
  fuzz::clear_output();
  try {
    run::parse_command_line(2, argv);
  } catch (const fuzz::program_end&) {
  }
  return std::string(fuzz::output());
}

void set_up() {
  fuzz::start_harness();
  real_output = dup(STDOUT_FILENO);
  fuzz::clear_output();
  run::usage();
  usage_text = fuzz::output();
  help_text = text_of("--help");
  version_text = text_of("--version");
}

// --format takes descriptor 1 for the records (the error stream is left
// there); each input starts from the options and the streams as they were.
void reset_long_options() {
  if (report::format != report::report_format::dos) {
    dup2(real_output, STDOUT_FILENO);
  }
  report::format = report::report_format::dos;
  report::by_disk = false;
}

bool is_long_option(std::string_view arg) {
  return arg == "--format=tsv" || arg == "--format=json" ||
         arg == "--by-disk" || arg == "--help" || arg == "--version";
}

bool is_argument(const std::vector<char*>& args, std::string_view text) {
  return std::any_of(args.begin() + 1, args.end() - 1,
                     [&](const char* a) { return text == a; });
}

bool is_argument_pointer(const std::vector<char*>& args, const char* p) {
  return std::find(args.begin() + 1, args.end() - 1, p) != args.end() - 1;
}

// True when text is prefix, one of the arguments, and suffix.
bool names_argument(std::string_view text, std::string_view prefix,
                    std::string_view suffix, const std::vector<char*>& args) {
  return text.size() >= prefix.size() + suffix.size() &&
         text.substr(0, prefix.size()) == prefix &&
         text.substr(text.size() - suffix.size()) == suffix &&
         is_argument(args,
                     text.substr(prefix.size(),
                                 text.size() - prefix.size() - suffix.size()));
}

bool is_unknown_option_diagnostic(std::string_view err) {
  if (err.empty()) {
    return true;  // -? has none
  }
  constexpr std::string_view printable = "qorl: unrecognized option `-";
  if (err.size() == printable.size() + 3 &&
      err.substr(0, printable.size()) == printable &&
      err.substr(printable.size() + 1) == "'\n") {
    char c = err[printable.size()];
    return c >= 0x20 && c <= 0x7E && (c == ':' || !std::strchr("iqdvn?", c));
  }
  constexpr std::string_view code =
      "qorl: unrecognized option, character code 0";
  if (err.size() > code.size() + 1 && err.substr(0, code.size()) == code &&
      err.back() == '\n') {
    unsigned value = 0;
    for (char c : err.substr(code.size(), err.size() - code.size() - 1)) {
      if (c < '0' || c > '7') {
        return false;
      }
      value = value * 8 + static_cast<unsigned>(c - '0');
    }
    return value != 0 && value < 256 && (value < 0x20 || value > 0x7E);
  }
  return false;
}

void check_parse(const std::vector<char*>& original,
                 const std::vector<char*>& argv) {
  if (!fuzz::output().empty() || !fuzz::errors().empty()) {
    fuzz::fail("a parse that went through printed something", 0);
  }
  // The long options are taken out in place, argv cut short after the
  // rest by a null pointer.
  std::vector<char*> a,
      b(argv.begin(), std::find(argv.begin(), argv.end(), nullptr) + 1);
  bool options_end = false;
  for (char* arg : original) {
    options_end =
        options_end || (arg != nullptr && std::string_view(arg) == "--");
    if (arg == nullptr || options_end || !is_long_option(arg)) {
      a.push_back(arg);
    }
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (a != b || argv[0] != original[0]) {
    fuzz::fail("argv is no longer a permutation of the arguments", 0);
  }
  const char* disk = run::disk_parameter;
  const char* filespec = run::filespec_parameter;
  if (disk == nullptr || (*disk != '\0' && !is_argument_pointer(argv, disk))) {
    fuzz::fail("the disk parameter is not an argument", 0);
  }
  // Beside a disk parameter the file specification is an argument, or ""
  // when none was given; without one it has moved into the disk's place.
  if (filespec != nullptr &&
      ((*filespec != '\0' && !is_argument_pointer(argv, filespec)) ||
       !std::strchr(disk, ':'))) {
    fuzz::fail("a file specification kept beside no disk parameter", 0);
  }
}

// The first --help or --version before any "--" ends the parse, with its
// text and status 0.
void check_long_option_end(const std::vector<char*>& args) {
  const std::string* text = nullptr;
  for (std::size_t i = 1; i + 1 < args.size() && text == nullptr; ++i) {
    std::string_view arg = args[i];
    if (arg == "--") {
      break;
    }
    text = arg == "--help"      ? &help_text
           : arg == "--version" ? &version_text
                                : nullptr;
  }
  if (text == nullptr || fuzz::output() != *text || !fuzz::errors().empty()) {
    fuzz::fail("status 0 from no --help or --version", 0);
  }
}

void check_fatal_end(int status, const std::vector<char*>& args) {
  std::string_view err = fuzz::errors();
  if (status == 1) {
    if (fuzz::output() != usage_text || !is_unknown_option_diagnostic(err)) {
      fuzz::fail("status 1 without the usage text", status);
    }
    return;
  }
  if (status == 2 && fuzz::output().empty() &&
      (names_argument(err, "more than one JEX disk parameter: `", "'\n",
                      args) ||
       names_argument(err, "more than one JEX filename parameter: `", "'\n",
                      args) ||
       names_argument(err, "extra parameter: `", "'\n", args))) {
    return;
  }
  fuzz::fail("an end that is not one of the command line's", status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::set_up_once(set_up);
  if (size == 0) {
    return 0;
  }
  if (data[0] & 1) {
    putenv(posix_order_setting);
  } else {
    unsetenv("_POSIX_OPTION_ORDER");
  }

  // The argument strings, each with its terminator, one after the other.
  std::vector<char> text(data + 1, data + size);
  if (text.empty() || text.back() != '\0') {
    text.push_back('\0');
  }
  char program_name[] = "qorl";
  std::vector<char*> argv = {program_name};
  if (size > 1) {
    for (std::size_t start = 0; start < text.size();) {
      argv.push_back(text.data() + start);
      start += std::strlen(text.data() + start) + 1;
    }
  }
  argv.push_back(nullptr);
  const std::vector<char*> original = argv;

  run::start_run();
  run::init_command_line();
  fuzz::clear_output();
  int status = 0;
  bool ended = false;
  try {
    run::parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
  } catch (const fuzz::program_end& end) {
    status = end.status;
    ended = true;
  }
  fuzz::trace_run(status);
  reset_long_options();
  if (!ended) {
    check_parse(original, argv);
  } else if (status == 0) {
    check_long_option_end(original);
  } else {
    check_fatal_end(status, original);
  }
  return 0;
}
