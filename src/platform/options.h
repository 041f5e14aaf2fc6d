// Option parsing in the manner of GNU getopt, with '/' beside '-' as the
// option introducer.
//
// An argument of two or more characters that begins with '-' or '/' is a
// group of option characters ("-ii", "/v"); a lone "-" or "/" is an ordinary
// argument, and "--" ends the options. Arguments the caller has marked are
// never options, whatever their first character. Non-option arguments are
// moved behind the options, keeping their order, unless the environment
// holds _POSIX_OPTION_ORDER, which stops the scan at the first non-option.
// After the scan ends, argv[next] is the first non-option argument in
// command-line order, or next == argc when there is none.
#pragma once

namespace platform {

struct option_scan {
  int argc;
  char** argv;                         // permuted in place
  const char* option_chars;            // the options known, e.g. "iqv?"
  bool (*is_marked)(const char* arg);  // taken by the caller; may be null
  bool posix_order;                    // stop at the first non-option
  int next;                            // the next argument to look at
  const char* group;                   // rest of the current option group
  int first_nonopt;                    // skipped non-options lie in
  int last_nonopt;                     //   argv[first_nonopt, last_nonopt)
};

// Starts a scan over argv[1..argc-1]; reads _POSIX_OPTION_ORDER.
void start_option_scan(option_scan& scan, int argc, char** argv,
                       const char* option_chars,
                       bool (*is_marked)(const char* arg));

// Returns the next option character, or -1 when the options end. A character
// not in option_chars, ':' included, is returned as '?' after the parser's
// diagnostic on the error stream, with argv[0] as the program name.
int next_option(option_scan& scan);

}  // namespace platform
