#include "jex/passed_over.h"

#include <cstdio>

#include "jex/printable.h"
#include "jex/progress.h"
#include "platform/code_page.h"

namespace jex {

pass_tally passed_over[pass_kind_count];
bool list_every_one = false;

namespace {

struct pass_words {
  const char* one;   // what a count of 1 is called
  const char* many;  // what a larger count is called
};

// In the order of pass_kind.
constexpr pass_words kind_words[pass_kind_count] = {
    {"name DOS can't show", "names DOS can't show"},
    {"name DOS can't tell from another in its directory",
     "names DOS can't tell from another in their directory"},
    {"directory deeper than a DOS path reaches",
     "directories deeper than a DOS path reaches"},
    {"symbolic link", "symbolic links"},
    {"special file (device, FIFO or socket)",
     "special files (devices, FIFOs or sockets)"},
    {"file of 4 GiB or more", "files of 4 GiB or more"},
    {"entry that changed while it was read",
     "entries that changed while they were read"},
    {"directory that can't be read", "directories that can't be read"},
};

// The path of an example or an entry (itself: known by its own path): the
// directory in the terminal's UTF-8, the name as the host spells it;
// control bytes escaped. A name of no bytes is said in words, so that
// something stands for it.
std::string shown_path(const std::string& dir_path, const std::string& name,
                       bool itself) {
  std::string path = platform::to_host_text(dir_path);
  if (itself) {
    return printable(path);
  }
  if (name.empty()) {
    return "an entry with no name in " + printable(path);
  }
  return printable(path + '\\' + name);
}

void say_one(pass_kind kind, const std::string& dir_path,
             const std::string& name, bool itself) {
  if (list_every_one) {
    clear_progress();
    std::fprintf(stderr, "jex: passed over %s: %s\n", kind_words[kind].one,
                 shown_path(dir_path, name, itself).c_str());
  }
}

}  // namespace

void init_passed_over() {
  for (pass_tally& tally : passed_over) {
    tally = pass_tally{};
  }
}

void pass_over(pass_kind kind, const std::string& dir_path,
               const char* host_name) {
  say_one(kind, dir_path, host_name, false);
  pass_tally& tally = passed_over[kind];
  if (tally.count++ == 0 ||
      (tally.example_dir == dir_path && !tally.example_itself &&
       tally.example_name > host_name)) {
    tally.example_dir = dir_path;
    tally.example_name = host_name;
    tally.example_itself = false;
  }
}

void pass_over_path(pass_kind kind, const std::string& path) {
  say_one(kind, path, "", true);
  pass_tally& tally = passed_over[kind];
  if (tally.count++ == 0) {
    tally.example_dir = path;
    tally.example_name.clear();
    tally.example_itself = true;
  }
}

void print_passed_over() {
  bool many = false;
  for (int kind = 0; kind < pass_kind_count; ++kind) {
    const pass_tally& tally = passed_over[kind];
    if (tally.count == 0) {
      continue;
    }
    std::string example =
        shown_path(tally.example_dir, tally.example_name, tally.example_itself);
    many = many || tally.count > 1;
    if (tally.count == 1) {
      std::fprintf(stderr, "jex: passed over 1 %s: %s\n", kind_words[kind].one,
                   example.c_str());
    } else {
      std::fprintf(stderr, "jex: passed over %llu %s, for example %s\n",
                   static_cast<unsigned long long>(tally.count),
                   kind_words[kind].many, example.c_str());
    }
  }
  if (many && !list_every_one) {
    std::fputs("jex: -l lists every name passed over\n", stderr);
  }
}

}  // namespace jex
