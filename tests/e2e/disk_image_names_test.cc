// One file, two names: on a FAT disk image a DOS name is bytes of the code
// page, while the host tree extracted from the image (mtools writes UTF-8)
// spells it in UTF-8. Both must be the same DOS name, or the copy between
// them is never found.
//
// Each row makes a floppy image with mformat, copies a file into it with
// mcopy under a code page, checks that the image holds the name in that
// page's bytes, and extracts the image into drive C: with mcopy. Drive D:
// is the image itself, whose names jex lists as they stand; drive E: holds
// the same file on the host under the image's raw name bytes (as a tool
// that copies names byte for byte leaves it). jex must list all three as
// one DOS name, byte for byte the listing written here by hand, and qorl
// -ii must report the three as copies.
//
// mtools runs in the C.UTF-8 locale (glibc ships it), so that it reads the
// host name given to it as UTF-8 and writes UTF-8 when it extracts, and
// with the row's code page in a configuration file of its own.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "support/disk_images.h"
#include "support/listing_builder.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace {

using namespace test_support;

// 10 March 1993 06:00 UTC, the file's last write; every program here runs
// with TZ=UTC0, so DOS sees 6:00.
constexpr std::time_t file_mtime = 731743200;

struct image_case {
  const char* name;
  const char* page;        // the code page of the image and of JEXCODEPAGE
  const char* host_name;   // the name given to mcopy, in UTF-8
  const char* entry_name;  // the 11 bytes of its directory entry
  const char* extracted;   // the name mcopy gives it on the host
  const char* dos_name;    // the DOS name jex lists
};

void PrintTo(const image_case& c, std::ostream* os) {
  *os << c.name;
}

// E acute is "\xc3\x89" in UTF-8 and "\x90" in code pages 437 and 850; O
// with a stroke is "\xc3\x98" in UTF-8 and "\x9d" in 850 (437 lacks it).
// A name given in lower case gets its upper case in the entry and a mark
// that it was lower case, by which mcopy lowers its ASCII letters again.
// clang-format off
const image_case image_cases[] = {
    {"EAcuteIn437",  "437", "CAF\xc3\x89.TXT", "CAF\x90    TXT", "CAF\xc3\x89.TXT", "CAF\x90.TXT"},
    {"LowerCaseIn850", "850", "caf\xc3\xa9.txt", "CAF\x90    TXT", "caf\xc3\x89.txt", "CAF\x90.TXT"},
    {"OSlashIn850",  "850", "\xc3\x98L.TXT",   "\x9dL      TXT", "\xc3\x98L.TXT",   "\x9dL.TXT"},
};
// clang-format on

// Runs an mtools program with the row's code page, in the C.UTF-8 locale;
// the test fails unless it succeeds.
void run_mtools(const scratch_dir& scratch, const char* page,
                const std::string& program,
                const std::vector<std::string>& args) {
  scratch.write_file("mtoolsrc",
                     std::string("default_codepage=") + page + "\n");
  run_tool(program, args, "",
           {{"LC_ALL", "C.UTF-8"}, {"MTOOLSRC", scratch.path_of("mtoolsrc")}});
}

class DiskImageNames : public testing::TestWithParam<image_case> {};

TEST_P(DiskImageNames, ImageAndExtractedTreeGiveOneDosName) {
  const image_case& c = GetParam();
  scratch_dir scratch;
  for (const char* d : {"c", "e", "out", "in"}) {
    scratch.make_dir(d);
  }
  const std::string contents = "the same bytes";
  const std::string image_path = scratch.path_of("disk.img");
  scratch.write_file("in/file", contents);
  scratch.set_mtime("in/file", file_mtime);

  run_mtools(scratch, c.page, "mformat",
             {"-C", "-f", "1440", "-i", image_path, "::"});
  run_mtools(scratch, c.page, "mcopy",
             {"-m", "-i", image_path, scratch.path_of("in/file"),
              std::string("::") + c.host_name});
  ASSERT_FALSE(HasFailure()) << "mtools could not make the image";
  std::string image = scratch.read_file("disk.img");
  EXPECT_NE(std::string::npos, image.find(c.entry_name))
      << "the image does not hold the name in code page " << c.page;
  run_mtools(
      scratch, c.page, "mcopy",
      {"-s", "-m", "-n", "-i", image_path, "::", scratch.path_of("c") + "/"});
  std::vector<std::string> extracted;
  for (const auto& e :
       std::filesystem::directory_iterator(scratch.path_of("c"))) {
    extracted.push_back(e.path().filename().string());
  }
  EXPECT_EQ(std::vector<std::string>{c.extracted}, extracted);

  // Drive E: spells the name on the host as the image does.
  scratch.write_file(std::string("e/") + c.dos_name, contents);
  scratch.set_mtime(std::string("e/") + c.dos_name, file_mtime);

  run_options options;
  options.cwd = scratch.path_of("out");
  options.path_dirs = {
      std::filesystem::path(JEX_BINARY).parent_path().string()};
  options.env = {{"TZ", "UTC0"},
                 {"JEXDRIVES", "C=../c;D=../disk.img;E=../e"},
                 {"JEXCODEPAGE", c.page}};
  program_result jex = run_program(JEX_BINARY, {"-upp", "CDE:"}, options);
  ASSERT_EQ(0, jex.status) << jex.err;
  EXPECT_EQ("", jex.err);
  const auto size = static_cast<std::uint32_t>(contents.size());
  const std::uint16_t date = dos_date(1993, 3, 10), time = dos_time(6, 0, 0);
  EXPECT_EQ(listing_builder()
                .dir("C:")
                .file(c.dos_name, size, date, time)
                .dir("D:")
                .file(c.dos_name, size, date, time)
                .dir("E:")
                .file(c.dos_name, size, date, time)
                .bytes,
            scratch.read_file("out/jexdup.tmp"));
  scratch.remove("out/jexdup.tmp");

  program_result qorl = run_program(QORL_BINARY, {"-ii", "CDE:"}, options);
  std::string report;
  for (const char* drive : {"C:", "D:", "E:"}) {
    char line[64];
    std::snprintf(line, sizeof line, "%-12s %7u  3-10-93  6:00  %s\n",
                  c.dos_name, static_cast<unsigned>(size), drive);
    report += line;
  }
  EXPECT_EQ(report +
                "# of duplicated filenames: 1.   2 `extra' files.\n"
                "# of unique filenames: 0.\n",
            qorl.out);
  EXPECT_EQ("QORL 1.0 (386-extended) 2026-12-22\n", qorl.err);
  EXPECT_EQ(0, qorl.status);
}

INSTANTIATE_TEST_SUITE_P(Images, DiskImageNames, testing::ValuesIn(image_cases),
                         [](const auto& row) { return row.param.name; });

}  // namespace
