// What qorl's report must say for a listing, worked out here from the
// report's rules rather than taken from the program: the files that are not
// ignorable, sorted by name (unsigned bytes), then size (with -i), then
// directory, equal keys in listing order; neighbours with the same name
// (and size, with -i) form a run; a run is one group, or with -ii one group
// per class of equal contents (compared whole, for the checksum), in the
// order of their first file; each group is printed one line a file, or one
// line with -n, or not at all with -q; then the summary.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct listed_file {
  std::string dir;   // directory path as the listing gives it
  std::string name;  // up to 12 bytes
  std::uint32_t size = 0;
  std::uint16_t date = 0;     // DOS form
  std::uint16_t time = 0;     // DOS form
  std::string contents = {};  // the host file's bytes, for -ii
};

struct report_options {
  bool by_size = false;      // -i
  bool names_only = false;   // -n
  bool quiet = false;        // -q
  bool by_contents = false;  // -ii: contents compared too (size implied)
};

// The listing of these files: a directory record before each file whose
// directory differs from the one before it.
std::string listing_of(const std::vector<listed_file>& files);

// The host files (and their directories) that stand for these files when
// the scratch directory is drive C:, for run_case::files: "C:\\A\\X.DAT"
// is A/X.DAT.
std::vector<std::pair<std::string, std::string>> host_files_of(
    const std::vector<listed_file>& files);

// The report line of one file: 36 fixed columns, a space, the directory;
// with names_only, the 12-column name field alone. Both end in "\n".
std::string report_line(const listed_file& f, bool names_only);

// The report lines of these files, one after the other, without -n.
std::string report_lines(const std::vector<listed_file>& files);

// True for the thirteen names the reader drops, and for MAKEFILE and
// README, which stand for MAKEFILE. and README.
bool ignorable(const std::string& name);

// The report lines and the two summary lines for these files, in listing
// order (ignorable ones included; they are left out here).
std::string expected_report(const std::vector<listed_file>& files,
                            const report_options& options);

}  // namespace test_support
