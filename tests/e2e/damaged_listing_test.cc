// qorl given damaged listings, systematically: a valid listing cut at every
// length, and every byte of a small listing changed to each of a few
// values. Every run must end with the report the reader's rules give for
// those bytes, or with the bad-record message at the right offset, and
// leave no temporary file; never a crash or a sanitizer report (which
// would change the error stream). Where -ii may name a file that is not
// there, "Can't open input file:" is an allowed end too.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"
#include "support/fake_finder.h"
#include "support/listing_builder.h"
#include "support/qorl_run.h"
#include "support/report_model.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace {

using test_support::banner;
using test_support::dos_date;
using test_support::dos_time;
using test_support::listed_file;
using test_support::listing_builder;
using test_support::report_options;
using test_support::scratch_dir;

const std::string read_error = "Some kind of read error!!\n";
const std::uint16_t date_1993 = dos_date(1993, 3, 10);
const std::uint16_t six_am = dos_time(6, 0, 0);

// What the reader makes of a listing, worked out here from its rules: the
// files it reads (ignorable ones included; the report model drops them),
// the short reads, or the offset of the first record that can't be.
struct reading {
  std::vector<listed_file> files;
  int short_reads = 0;
  std::optional<unsigned long> bad_offset;
};

std::uint32_t little_endian(const std::string& bytes, std::size_t at,
                            int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

reading read_as_qorl_does(const std::string& listing) {
  reading r;
  std::optional<std::string> dir;  // the current directory's path
  std::size_t at = 0;
  while (at < listing.size()) {
    unsigned head = static_cast<unsigned char>(listing[at]);
    std::size_t length = head & 0x7F;
    unsigned long offset = at++;
    if ((head & 0x80) == 0) {
      if (length > 66) {
        r.bad_offset = offset;
        return r;
      }
      std::string path = listing.substr(at, length);
      at += path.size();
      // An empty path reads nothing, which counts as a short read too.
      if (length == 0 || path.size() < length) {
        ++r.short_reads;
      }
      dir = path.substr(0, path.find('\0'));
      continue;
    }
    if (length == 0 || length > 12 || !dir) {
      r.bad_offset = offset;
      return r;
    }
    // Time, date, size and name; what the listing no longer holds is zero.
    std::string body = listing.substr(at, 8 + length);
    at += body.size();
    bool whole = body.size() == 8 + length;
    body.resize(8 + length, '\0');
    std::string name = body.substr(8);
    if (whole && name[0] == '\0') {
      r.bad_offset = offset;
      return r;
    }
    if (!whole) {
      ++r.short_reads;
    }
    name = name.substr(0, name.find('\0'));
    if (name.empty()) {
      continue;  // cut off before its name: counted as ignored
    }
    r.files.push_back({*dir, name, little_endian(body, 4, 4),
                       static_cast<std::uint16_t>(little_endian(body, 2, 2)),
                       static_cast<std::uint16_t>(little_endian(body, 0, 2))});
  }
  return r;
}

// A scratch directory with the fake finder installed once, the files that
// the listings name (for -ii), and runs of qorl on one listing after
// another.
class listing_runner {
 public:
  listing_runner() {
    bin = test_support::install_fake_finder(dir, FAKE_JEX_BINARY, {"copy"}, "");
    dir.write_file("A.EXE", "abc");
    dir.write_file("B.COM", "defg");
    dir.make_dir("SUB");
    dir.write_file("SUB/A.EXE", "abc");
    dir.write_file("SUB/B.COM", "defg");
    dir.write_file("SUB/C.DAT", "hi");
    dir.make_dir("SUB/DEEP");
    dir.write_file("SUB/DEEP/A.EXE", "abc");
  }

  test_support::program_result run(const std::string& listing,
                                   const std::vector<std::string>& args) {
    dir.write_file("bin/jex.listing", listing);
    test_support::run_options options;
    options.cwd = dir.path();
    options.argv0 = "qorl";
    options.path_dirs = {bin};
    test_support::program_result r =
        test_support::run_program(test_support::qorl_binary(), args, options);
    EXPECT_FALSE(dir.exists("jexdup.tmp")) << "the listing was left";
    EXPECT_FALSE(dir.exists("pagefile.tmp")) << "pagefile.tmp was left";
    return r;
  }

 private:
  scratch_dir dir;
  std::string bin;
};

struct option_row {
  const char* name;
  std::vector<std::string> args;
  report_options options;
  // With -ii a damaged name or directory may name a file that isn't there.
  bool may_miss_files;
};

const option_row option_rows[] = {
    {"NoOptions", {}, {}, false},
    {"BySize", {"-i"}, {true, false, false}, false},
    {"NamesOnly", {"-n"}, {false, true, false}, false},
    {"ByChecksum", {"-ii"}, {true, false, false}, true},
};

void PrintTo(const option_row& row, std::ostream* os) {
  *os << row.name;
}

// Checks one run against what the reader's rules say of the listing.
void expect_defined_end(const test_support::program_result& r,
                        const std::string& listing, const option_row& row) {
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(0, r.signal) << "ended by a signal; stderr:\n" << r.err;
  reading model = read_as_qorl_does(listing);
  if (model.bad_offset) {
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(std::string(banner) + "Bad record in temp file at offset " +
                  std::to_string(*model.bad_offset) + ".\r\n",
              r.err);
    return;
  }
  std::string out;
  for (int i = 0; i < model.short_reads; ++i) {
    out += read_error;
  }
  out += test_support::expected_report(model.files, row.options);
  if (row.may_miss_files && r.status == 255) {
    // The lines before the unopenable file, then its message.
    const std::string message = std::string(banner) + "Can't open input file:";
    EXPECT_EQ(message, r.err.substr(0, message.size()));
    EXPECT_EQ('\n', r.err.back());
    EXPECT_EQ(out.substr(0, r.out.size()), r.out);
    return;
  }
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(banner, r.err);
  EXPECT_EQ(out, r.out);
}

// Three directories with duplicates on every level, an ignorable name, and
// no name that begins another (so a name cut short never matches one),
// 125 bytes.
std::string whole_listing() {
  listing_builder b;
  b.dir("C:")
      .file("A.EXE", 3, date_1993, six_am)
      .file("README.TXT", 5, date_1993, six_am)
      .file("B.COM", 4, date_1993, six_am)
      .dir("C:\\SUB")
      .file("A.EXE", 3, date_1993, six_am)
      .file("B.COM", 4, date_1993, six_am)
      .file("C.DAT", 2, date_1993, six_am)
      .dir("C:\\SUB\\DEEP")
      .file("A.EXE", 3, date_1993, six_am);
  return b.bytes;
}

class CutListing : public testing::TestWithParam<option_row> {};

TEST_P(CutListing, EveryLengthEndsInItsReport) {
  const std::string listing = whole_listing();
  listing_runner runner;
  for (std::size_t length = 0; length <= listing.size(); ++length) {
    SCOPED_TRACE("listing cut to " + std::to_string(length) + " bytes");
    std::string cut = listing.substr(0, length);
    expect_defined_end(runner.run(cut, GetParam().args), cut, GetParam());
    if (HasFailure()) {
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Options, CutListing, testing::ValuesIn(option_rows),
                         [](const auto& row) { return row.param.name; });

TEST(CutListing, ModelSeesOneShortReadInsideARecordAndNoneBetween) {
  const std::string listing = whole_listing();
  // Where records start: the reader's model must agree with the builder.
  std::vector<std::size_t> starts = {0, 3, 17, 36, 50, 57, 71, 85, 99, 111};
  for (std::size_t length = 0; length <= listing.size(); ++length) {
    bool between =
        length == listing.size() ||
        std::find(starts.begin(), starts.end(), length) != starts.end();
    reading model = read_as_qorl_does(listing.substr(0, length));
    EXPECT_FALSE(model.bad_offset) << length;
    EXPECT_EQ(between ? 0 : 1, model.short_reads) << length;
  }
  EXPECT_EQ(125u, listing.size());
  EXPECT_EQ(7u, read_as_qorl_does(listing).files.size());
}

// Two directories, duplicates and an ignorable name: 57 bytes.
std::string small_listing() {
  listing_builder b;
  b.dir("C:")
      .file("A.EXE", 3, date_1993, six_am)
      .dir("C:\\SUB")
      .file("A.EXE", 3, date_1993, six_am)
      .file("README.TXT", 5, date_1993, six_am);
  return b.bytes;
}

using changed_byte = std::tuple<option_row, unsigned char>;

class ChangedByte : public testing::TestWithParam<changed_byte> {};

TEST_P(ChangedByte, EveryPositionEndsInAReportOrABadRecord) {
  const auto& [row, value] = GetParam();
  const std::string listing = small_listing();
  listing_runner runner;
  for (std::size_t at = 0; at < listing.size(); ++at) {
    SCOPED_TRACE("byte " + std::to_string(at) + " set to " +
                 std::to_string(value));
    std::string changed = listing;
    changed[at] = static_cast<char>(value);
    expect_defined_end(runner.run(changed, row.args), changed, row);
    if (HasFailure()) {
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    OptionsAndValues, ChangedByte,
    testing::Combine(testing::ValuesIn(option_rows),
                     testing::Values(0x00, 0x7F, 0x80, 0xFF)),
    [](const auto& row) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02X",
                    static_cast<unsigned>(std::get<1>(row.param)));
      return std::string(std::get<0>(row.param).name) + "To" + hex;
    });

}  // namespace
