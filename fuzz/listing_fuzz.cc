// Fuzz target: arbitrary bytes as the listing "jexdup.tmp", through the
// reader, the name index and the duplicate report, as a run of qorl does
// after the file-finder has ended.
//
// The first byte of an input chooses the options, and how much the heap
// grants the checksum's read buffer once the listing is read:
//   bits 0-1  -i count, 0-3          bit 2  -n          bit 3  -q
//   bits 4-5  -v count, 0-3          bits 6-7  read buffer: 0 as asked,
//             1 at most 4096 bytes, 2 at most 2 bytes, 3 none at all
// The rest of the input is the listing. For -ii the scratch directory holds
// a few files (below) that a listing may name, on drives C: and D:: equal
// and different contents under one name and size among them.
//
// A run must end either with a report whose counts add up, or with one of
// the program's own fatal ends: its exact message and status. Anything
// else, a bad virtual address included, aborts and so is a finding.
//
// Leaks: after every input the page frames and the directory records go
// back to the heap (store::release_pages, store::release_dir_records),
// and leak detection stays on. Every other block the program takes is
// released on all its paths, fatal ends included, so a leak reported here
// is a real one, not the harness's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "harness.h"
#include "index/name_list.h"
#include "listing/listing_format.h"
#include "listing/reader.h"
#include "platform/drives.h"
#include "platform/memory.h"
#include "report/duplicates.h"
#include "run/start_run.h"
#include "run_state/run_state.h"
#include "store/dir_records.h"
#include "store/page_table.h"

namespace {

using namespace qorl;

constexpr std::size_t any_size = static_cast<std::size_t>(-1);
constexpr std::size_t read_buffer_limits[] = {any_size, 4096, 2, 1};

void set_up() {
  fuzz::start_harness();
  fuzz::write_file("A.TXT", "abc");
  fuzz::write_file("B.TXT", "abc");
  fuzz::write_file("C.TXT", "abd");
  fuzz::write_file("EMPTY", "");
  fuzz::write_file("sub/a.txt", "abc");
  fuzz::write_file("sub/c.txt", "abc");  // C.TXT of the same size elsewhere
  fuzz::write_file("sub/empty", "");
  fuzz::write_file("sub/Big.Dat", std::string(10000, 'x') + "y");
  fuzz::write_file("DIR.EXE/X", "");
  setenv(platform::drive_table_variable, "D=sub", 1);
  platform::read_drive_table();
}

// True when text is exactly the printf output of prefix, an unsigned
// decimal number and suffix; sets number.
bool matches_number(std::string_view text, std::string_view prefix,
                    std::string_view suffix, unsigned long& number) {
  if (text.size() < prefix.size() + suffix.size() + 1 ||
      text.substr(0, prefix.size()) != prefix ||
      text.substr(text.size() - suffix.size()) != suffix) {
    return false;
  }
  std::string_view digits =
      text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  if (digits.size() > 1 && digits[0] == '0') {
    return false;
  }
  number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return false;
    }
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  return true;
}

// The counts line that follows an out-of-memory message.
std::string processed_line() {
  char text[100];
  std::snprintf(text, sizeof text, "Processed %d directories, %lu files.\n",
                static_cast<int>(run_state::stats.dir_count),
                static_cast<unsigned long>(run_state::stats.file_count));
  return text;
}

bool is_file_message(std::string_view text, std::string_view prefix) {
  // The path: at most 66 bytes of directory, a backslash, 12 of name.
  return text.size() > prefix.size() + 1 && text.size() <= prefix.size() + 80 &&
         text.substr(0, prefix.size()) == prefix && text.back() == '\n';
}

void check_report() {
  const run_state::run_statistics& s = run_state::stats;
  if (!fuzz::errors().empty()) {
    fuzz::fail("a report with text on the error stream", 0);
  }
  if (s.ignored_count > s.file_count) {
    fuzz::fail("more files ignored than read", 0);
  }
  // Every indexed file is either a name of its own or in a group, where
  // the first counts in dup_names and the others in surplus_copies.
  if (s.unique_names + s.dup_names + s.surplus_copies !=
          s.file_count - s.ignored_count ||
      s.dup_names > s.surplus_copies) {
    fuzz::fail("the report's counts don't add up", 0);
  }
}

void check_fatal_end(int status, std::size_t listing_size,
                     std::size_t buffer_limit) {
  std::string_view err = fuzz::errors();
  unsigned long number = 0;
  switch (status) {
  case 2:
    if (!matches_number(err, "Bad record in temp file at offset ", ".\r\n",
                        number) ||
        number >= listing_size) {
      fuzz::fail("status 2 without a bad-record message", status);
    }
    return;
  case 255:
    if (err == "Sorry, out of virtual memory pages!!!\r\n" + processed_line() +
                   "High pfloc: 0  high page: 1000\n") {
      return;
    }
    if (run_state::options.i < 2) {
      break;
    }
    if (err == "Sorry, out of memory!!!\r\n" + processed_line()) {
      if (buffer_limit >= 2) {
        fuzz::fail("out of memory with a read buffer to be had", status);
      }
      return;
    }
    if (is_file_message(err, "Can't open input file:") ||
        is_file_message(err, "Can't read input file:")) {
      return;
    }
    break;
  default:
    break;
  }
  fuzz::fail("an end that is not one of the program's", status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::set_up_once(set_up);
  if (size == 0) {
    return 0;
  }
  unsigned choice = data[0];
  std::string_view listing_bytes(reinterpret_cast<const char*>(data + 1),
                                 size - 1);
  fuzz::write_file(listing_format::file_name, listing_bytes);

  // The name list starts its levels afresh, as in an unseeded run, for
  // every input.
  run::start_run({.i = choice & 3,
                  .n = choice >> 2 & 1,
                  .q = choice >> 3 & 1,
                  .v = choice >> 4 & 3});
  std::size_t buffer_limit = read_buffer_limits[choice >> 6 & 3];
  fuzz::clear_output();

  std::FILE* listing = std::fopen(listing_format::file_name, "rb");
  if (listing == nullptr) {
    fuzz::fail("can't open the listing just written", -1);
  }
  int status = 0;
  try {
    listing::read_listing(listing);
    std::fclose(listing);
    listing = nullptr;
    platform::heap_refuse_above = buffer_limit;
    report::report_duplicates();
  } catch (const fuzz::program_end& end) {
    status = end.status;
  }
  platform::heap_refuse_above = any_size;
  if (listing != nullptr) {
    std::fclose(listing);
  }

  fuzz::trace_run(status);
  if (status == 0) {
    check_report();
  } else {
    check_fatal_end(status, listing_bytes.size(), buffer_limit);
  }
  store::release_pages();
  store::release_dir_records();
  return 0;
}
