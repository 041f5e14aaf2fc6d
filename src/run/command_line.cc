#include "run/command_line.h"

#include <cstdio>
#include <cstring>

#include "platform/end_program.h"
#include "platform/options.h"
#include "platform/version.h"
#include "report/by_disk.h"
#include "report/records.h"
#include "run_state/fatal.h"
#include "run_state/run_state.h"

namespace qorl::run {

const char* disk_parameter = "";
const char* filespec_parameter = "";

namespace {

// Either parameter supplies a file specification when it holds one of these.
constexpr char filespec_chars[] = " *?[]!.";

// The arguments taken as parameters. The option parser sees them as
// non-options whatever their first character.
const char* disk_argument = nullptr;
const char* filespec_argument = nullptr;

bool is_consumed(const char* arg) {
  return arg == disk_argument || arg == filespec_argument;
}

bool has_filespec_chars(const char* arg) {
  return std::strpbrk(arg, filespec_chars) != nullptr;
}

}  // namespace

void init_command_line() {
  disk_parameter = "";
  filespec_parameter = "";
  disk_argument = nullptr;
  filespec_argument = nullptr;
}

namespace {

// The options that exist only in long form, shown by --help after the
// usage text.
void long_usage() {
  std::printf("\t--format=tsv = the report as tab-separated records\n");
  std::printf("\t--format=json = the report as JSON Lines\n");
  std::printf("\t--by-disk = then each disk's files and copies elsewhere\n");
  std::printf("\t--help = this text\n");
  std::printf("\t--version = the version of qorl\n");
}

// True when arg is a long option, which it then carries out or notes.
bool take_long_option(const char* arg) {
  if (std::strcmp(arg, "--format=tsv") == 0) {
    report::format = report::report_format::tsv;
    return true;
  }
  if (std::strcmp(arg, "--format=json") == 0) {
    report::format = report::report_format::json;
    return true;
  }
  if (std::strcmp(arg, "--by-disk") == 0) {
    report::by_disk = true;
    return true;
  }
  if (std::strcmp(arg, "--help") == 0) {
    usage();
    long_usage();
    platform::end_program(exit_ok);
  }
  if (std::strcmp(arg, "--version") == 0) {
    std::printf("qorl %s\n", QORL_VERSION);
    platform::end_program(exit_ok);
  }
  return false;
}

// Takes the long options out of argv, up to a lone "--", which still ends
// the options for the option parser; returns the new argc. Every other
// argument keeps its place and its order, so the DOS command line is
// parsed as if the long options had never been there.
int take_long_options(int argc, char** argv) {
  int kept = 1;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (!take_long_option(argv[i])) {
      argv[kept++] = argv[i];
    }
  }
  for (; i < argc; ++i) {
    argv[kept++] = argv[i];
  }
  argv[kept] = nullptr;
  // Before anything is printed, a usage text or a trace included.
  if (report::format != report::report_format::dos) {
    report::take_standard_output();
  }
  return kept;
}

}  // namespace

void usage() {
  std::printf("Find duplicate filenames on disk(s).\n");
  std::printf(
      "Usage: qorl [-inqv] [disks:[filespec]] [filespec] [\"JEX "
      "parameters\"]\n");
  std::printf("\t-i = Show only files identical by size)\n");
  std::printf("\t-ii = Show only identical files (CRCs match)\n");
  std::printf("\t-n = Names only, no paths\n");
  std::printf("\t-q = quiet--don't print dup's\n");
  std::printf("\t-v = (debug) print paging info\n");
  std::printf("\t-vv = (debug) print files while reading\n");
}

namespace {

// The one argument with a ':' is the disk parameter. True when it holds a
// file specification too.
bool scan_disk_parameter(int argc, char** argv) {
  bool have_filespec = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strchr(argv[i], ':') == nullptr) {
      continue;
    }
    if (*disk_parameter != '\0') {
      fatal(exit_parameter, "more than one JEX disk parameter: `%s'\n",
            argv[i]);
    }
    disk_parameter = argv[i];
    disk_argument = argv[i];
    if (has_filespec_chars(argv[i])) {
      have_filespec = true;
    }
  }
  return have_filespec;
}

// The one other argument that is no option and holds a file-specification
// character is the file specification. A second one, or one beside a disk
// parameter that holds a file specification already, is an error.
void scan_filespec_parameter(int argc, char** argv, bool have_filespec) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (is_consumed(arg) || arg[0] == '-' || arg[0] == '/' ||
        !has_filespec_chars(arg)) {
      continue;
    }
    if (have_filespec) {
      fatal(exit_parameter, "more than one JEX filename parameter: `%s'\n",
            arg);
    }
    filespec_parameter = arg;
    filespec_argument = arg;
    have_filespec = true;
  }
}

// Counts the options into run_state::options, passing over the two parameters.
// Returns the index of the first argument the option parser did not take.
int scan_options(int argc, char** argv) {
  platform::option_scan scan;
  platform::start_option_scan(scan, argc, argv, "iqdvn?", is_consumed);
  for (int c; (c = platform::next_option(scan)) != -1;) {
    switch (c) {
    case 'd':
      ++run_state::options.d;
      break;
    case 'i':
      ++run_state::options.i;
      break;
    case 'n':
      ++run_state::options.n;
      break;
    case 'q':
      ++run_state::options.q;
      break;
    case 'v':
      ++run_state::options.v;
      break;
    default:
      usage();
      // Not through fatal: the usage text goes to standard output and is no
      // failure message. The exit path is the same.
      platform::end_program(exit_usage);
    }
  }
  return scan.next;
}

}  // namespace

void parse_command_line(int argc, char** argv) {
  argc = take_long_options(argc, argv);
  bool have_filespec = scan_disk_parameter(argc, argv);
  scan_filespec_parameter(argc, argv, have_filespec);
  int next = scan_options(argc, argv);

  // Only the first non-option is looked at: a stray argument behind a
  // parameter goes unreported.
  if (next < argc && !is_consumed(argv[next])) {
    fatal(exit_parameter, "extra parameter: `%s'\n", argv[next]);
  }

  if (*disk_parameter == '\0') {
    disk_parameter = filespec_parameter;
    filespec_parameter = nullptr;
  }
}

}  // namespace qorl::run
