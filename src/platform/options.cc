/*
 * Walks argv one option character at a time and gathers the non-options behind the options by
 * permuting argv in place. next_option uses up the current group and calls next_group for another;
 * in the permuting order next_group first moves earlier non-options behind the options read since,
 * then skips further ones. All progress lives in option_scan, so start_option_scan must fill it
 * first.
 */
#include "platform/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

bool is_non_option(const option_scan& scan, const char* arg) {
  if ((arg[0] != '-' && arg[0] != '/') || arg[1] == '\0') {
    return true;
  }
  return scan.is_marked != nullptr && scan.is_marked(arg);
}

// Moves the skipped non-options [first_nonopt, last_nonopt) behind the
// options found since, [last_nonopt, next), keeping both runs in order.
void move_non_options_behind(option_scan& scan) {
  // With first_nonopt 2, last_nonopt 4 and next 5, "a b -v" becomes "-v a b"; first_nonopt then
  // goes up by the one option to 3, and last_nonopt to 5.
  std::rotate(scan.argv + scan.first_nonopt, scan.argv + scan.last_nonopt,
              scan.argv + scan.next);
  scan.first_nonopt += scan.next - scan.last_nonopt;
  scan.last_nonopt = scan.next;
}

void unrecognized(const option_scan& scan, unsigned char c) {
  if (c >= 0x20 && c <= 0x7E) {
    std::fprintf(stderr, "%s: unrecognized option `-%c'\n", scan.argv[0], c);
  } else {
    std::fprintf(stderr, "%s: unrecognized option, character code 0%o\n",
                 scan.argv[0], static_cast<unsigned>(c));
  }
}

// Finds the start of the next option group; false when the options end.
bool next_group(option_scan& scan) {
  scan.first_nonopt = std::min(scan.first_nonopt, scan.next);
  scan.last_nonopt = std::min(scan.last_nonopt, scan.next);

  if (!scan.posix_order) {
    if (scan.first_nonopt != scan.last_nonopt &&
        scan.last_nonopt != scan.next) {
      move_non_options_behind(scan);
    } else if (scan.last_nonopt != scan.next) {
      scan.first_nonopt = scan.next;
    }
    while (scan.next < scan.argc && is_non_option(scan, scan.argv[scan.next])) {
      ++scan.next;
    }
    scan.last_nonopt = scan.next;
  }

  // The "--" is stepped over like an option, so skipped arguments move behind it too, and all that
  // follows joins the non-options: "x -i -- -v y" ends as "-i -- x -v y" with next at x.
  if (scan.next != scan.argc && std::strcmp(scan.argv[scan.next], "--") == 0 &&
      (scan.is_marked == nullptr || !scan.is_marked(scan.argv[scan.next]))) {
    ++scan.next;
    if (scan.first_nonopt != scan.last_nonopt &&
        scan.last_nonopt != scan.next) {
      move_non_options_behind(scan);
    } else if (scan.first_nonopt == scan.last_nonopt) {
      scan.first_nonopt = scan.next;
    }
    scan.last_nonopt = scan.argc;
    scan.next = scan.argc;
  }

  if (scan.next == scan.argc) {
    if (scan.first_nonopt != scan.last_nonopt) {
      scan.next = scan.first_nonopt;
    }
    return false;
  }
  if (is_non_option(scan, scan.argv[scan.next])) {
    return false;  // only in POSIX order: the scan stops here
  }
  scan.group = scan.argv[scan.next] + 1;
  return true;
}

}  // namespace

void start_option_scan(option_scan& scan, int argc, char** argv,
                       const char* option_chars,
                       bool (*is_marked)(const char* arg)) {
  scan.argc = argc;
  scan.argv = argv;
  scan.option_chars = option_chars;
  scan.is_marked = is_marked;
  scan.posix_order = std::getenv("_POSIX_OPTION_ORDER") != nullptr;
  scan.next = 1;
  scan.group = nullptr;
  scan.first_nonopt = 1;
  scan.last_nonopt = 1;
}

int next_option(option_scan& scan) {
  if (scan.group == nullptr || *scan.group == '\0') {
    if (!next_group(scan)) {
      scan.group = nullptr;
      return -1;
    }
  }
  unsigned char c = static_cast<unsigned char>(*scan.group++);
  // Steps past the argument along with its last character, before that character is judged, so
  // next is right even when '?' is returned.
  if (*scan.group == '\0') {
    ++scan.next;
  }
  // strchr would find the terminating null if c were '\0', but a group never starts empty:
  // is_non_option turns away a lone "-" or "/".
  if (c == ':' || std::strchr(scan.option_chars, c) == nullptr) {
    unrecognized(scan, c);
    return '?';
  }
  return c;
}

}  // namespace platform
