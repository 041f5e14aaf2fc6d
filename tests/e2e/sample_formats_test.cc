// The report as records on the sample drive, with the real jex: TSV and
// JSON byte for byte, with -ii's classes and a file inside the floppy
// image, and the host path of every file found again as the -ii lookup
// finds it (lower-case host names included). Then --by-disk on a folder of
// floppy images, one of them wholly on another, and the records of files
// inside a ZIP beside them.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/disk_images.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace {

using test_support::program_result;
using test_support::run_options;
using test_support::scratch_dir;

// The sample drive in drive/, laid out as it is installed, and four copies
// of one batch file's name, all 25 bytes: two of the floppy's INSTALL.BAT
// (on the floppy and in GAMES), two of another (in BACKUP and UTIL), so
// that -ii splits them into two classes.
void lay_out_sample(const scratch_dir& scratch) {
  test_support::run_tool(
      "bash",
      {std::string(QORL_SOURCE_DIR) + "/scripts/lay-out-sample.sh",
       scratch.path_of("drive")},
      "", {{"TZ", "UTC0"}});
  const std::string floppy_batch = "@ECHO OFF\r\nPKZIP -X A:\\\r\n";
  const std::string other_batch = "@ECHO OFF\r\nLIST READ.ME\r\n";
  ASSERT_EQ(floppy_batch.size(), other_batch.size());
  setenv("TZ", "UTC0", 1);
  tzset();
  std::time_t written = test_support::local_time(1995, 2, 10, 17, 30, 0);
  for (const auto& [path, bytes] :
       {std::pair{"drive/games/INSTALL.BAT", floppy_batch},
        std::pair{"drive/util/install.bat", other_batch},
        std::pair{"drive/backup/INSTALL.BAT", other_batch}}) {
    scratch.write_file(path, bytes);
    scratch.set_mtime(path, written);
  }
}

program_result run_on_sample(const scratch_dir& scratch,
                             const std::vector<std::string>& args) {
  run_options options;
  options.cwd = scratch.path_of("drive");
  options.path_dirs = {
      std::filesystem::path(JEX_BINARY).parent_path().string()};
  options.env = {{"TZ", "UTC0"}};
  std::vector<std::string> all = args;
  all.push_back("C: -m");  // walks the floppy image as a directory
  return test_support::run_program(QORL_BINARY, all, options);
}

// The expected text with @ for the drive's host directory.
std::string at_drive(const scratch_dir& scratch, std::string text) {
  const std::string drive =
      std::filesystem::canonical(scratch.path_of("drive")).string();
  for (std::size_t at = 0; (at = text.find('@', at)) != std::string::npos;
       at += drive.size()) {
    text.replace(at, 1, drive);
  }
  return text;
}

const std::string banner = "QORL 1.0 (386-extended) 2026-12-22\n";

TEST(SampleFormats, TsvWithClassesAndAFileInsideTheImage) {
  scratch_dir scratch;
  lay_out_sample(scratch);
  program_result r = run_on_sample(scratch, {"-ii", "--format=tsv"});
  EXPECT_EQ(at_drive(scratch,
                     "record\tgroup\tclass\tdos_name\tname\tsize\tdate"
                     "\tdirectory\thost_path\tinner_path\tcrc32\n"
                     "file\t1\t1\tAUTOEXEC.BAT\tAUTOEXEC.BAT\t62"
                     "\t1995-01-14T21:05:00\tC:\t@/AUTOEXEC.BAT\t\t7a2912da\n"
                     "file\t1\t1\tAUTOEXEC.BAT\tAUTOEXEC.BAT\t62"
                     "\t1995-01-15T08:30:00\tC:\\\\BACKUP"
                     "\t@/backup/AUTOEXEC.BAT\t\t7a2912da\n"
                     "file\t2\t1\tCOMMAND.COM\tCOMMAND.COM\t2926"
                     "\t1995-01-15T08:30:00\tC:\\\\BACKUP"
                     "\t@/backup/COMMAND.COM\t\t78655dc2\n"
                     "file\t2\t1\tCOMMAND.COM\tCOMMAND.COM\t2926"
                     "\t1994-06-01T19:45:00\tC:\\\\BACKUP\\\\OLD"
                     "\t@/backup/old/COMMAND.COM\t\t78655dc2\n"
                     "file\t2\t1\tCOMMAND.COM\tCOMMAND.COM\t2926"
                     "\t1994-05-31T06:22:00\tC:\\\\DOS"
                     "\t@/dos/COMMAND.COM\t\t78655dc2\n"
                     "file\t3\t1\tINSTALL.BAT\tINSTALL.BAT\t25"
                     "\t1995-02-10T17:30:00\tC:\\\\BACKUP"
                     "\t@/backup/INSTALL.BAT\t\tf224fa33\n"
                     "file\t3\t1\tINSTALL.BAT\tINSTALL.BAT\t25"
                     "\t1995-02-10T17:30:00\tC:\\\\UTIL"
                     "\t@/util/install.bat\t\tf224fa33\n"
                     "file\t3\t2\tINSTALL.BAT\tINSTALL.BAT\t25"
                     "\t1995-02-10T17:30:00\tC:\\\\FLOPPY.IMG"
                     "\t@/FLOPPY.IMG\t\\\\INSTALL.BAT\t92b8f0b6\n"
                     "file\t3\t2\tINSTALL.BAT\tINSTALL.BAT\t25"
                     "\t1995-02-10T17:30:00\tC:\\\\GAMES"
                     "\t@/games/INSTALL.BAT\t\t92b8f0b6\n"
                     "file\t4\t1\tPKZIP.EXE\tPKZIP.EXE\t1830"
                     "\t1993-02-01T02:04:00\tC:\\\\FLOPPY.IMG"
                     "\t@/FLOPPY.IMG\t\\\\PKZIP.EXE\t452bc23e\n"
                     "file\t4\t1\tPKZIP.EXE\tPKZIP.EXE\t1830"
                     "\t1993-02-01T02:04:00\tC:\\\\UTIL"
                     "\t@/util/PKZIP.EXE\t\t452bc23e\n"
                     "summary\t5\t6\t9\t24\t9\t4\n"),
            r.out);
  EXPECT_EQ(banner, r.err);
  EXPECT_EQ(0, r.status);
}

// The same run as JSON Lines; every record must also parse.
TEST(SampleFormats, JsonWithClassesAndAFileInsideTheImage) {
  scratch_dir scratch;
  lay_out_sample(scratch);
  program_result r = run_on_sample(scratch, {"-ii", "--format=json"});
  EXPECT_EQ(
      at_drive(
          scratch,
          R"({"record":"file","group":1,"class":1,"dos_name":"AUTOEXEC.BAT","name":"AUTOEXEC.BAT","size":62,"date":"1995-01-14T21:05:00","directory":"C:","host_path":"@/AUTOEXEC.BAT","inner_path":null,"crc32":"7a2912da"}
{"record":"file","group":1,"class":1,"dos_name":"AUTOEXEC.BAT","name":"AUTOEXEC.BAT","size":62,"date":"1995-01-15T08:30:00","directory":"C:\\BACKUP","host_path":"@/backup/AUTOEXEC.BAT","inner_path":null,"crc32":"7a2912da"}
{"record":"file","group":2,"class":1,"dos_name":"COMMAND.COM","name":"COMMAND.COM","size":2926,"date":"1995-01-15T08:30:00","directory":"C:\\BACKUP","host_path":"@/backup/COMMAND.COM","inner_path":null,"crc32":"78655dc2"}
{"record":"file","group":2,"class":1,"dos_name":"COMMAND.COM","name":"COMMAND.COM","size":2926,"date":"1994-06-01T19:45:00","directory":"C:\\BACKUP\\OLD","host_path":"@/backup/old/COMMAND.COM","inner_path":null,"crc32":"78655dc2"}
{"record":"file","group":2,"class":1,"dos_name":"COMMAND.COM","name":"COMMAND.COM","size":2926,"date":"1994-05-31T06:22:00","directory":"C:\\DOS","host_path":"@/dos/COMMAND.COM","inner_path":null,"crc32":"78655dc2"}
{"record":"file","group":3,"class":1,"dos_name":"INSTALL.BAT","name":"INSTALL.BAT","size":25,"date":"1995-02-10T17:30:00","directory":"C:\\BACKUP","host_path":"@/backup/INSTALL.BAT","inner_path":null,"crc32":"f224fa33"}
{"record":"file","group":3,"class":1,"dos_name":"INSTALL.BAT","name":"INSTALL.BAT","size":25,"date":"1995-02-10T17:30:00","directory":"C:\\UTIL","host_path":"@/util/install.bat","inner_path":null,"crc32":"f224fa33"}
{"record":"file","group":3,"class":2,"dos_name":"INSTALL.BAT","name":"INSTALL.BAT","size":25,"date":"1995-02-10T17:30:00","directory":"C:\\FLOPPY.IMG","host_path":"@/FLOPPY.IMG","inner_path":"\\INSTALL.BAT","crc32":"92b8f0b6"}
{"record":"file","group":3,"class":2,"dos_name":"INSTALL.BAT","name":"INSTALL.BAT","size":25,"date":"1995-02-10T17:30:00","directory":"C:\\GAMES","host_path":"@/games/INSTALL.BAT","inner_path":null,"crc32":"92b8f0b6"}
{"record":"file","group":4,"class":1,"dos_name":"PKZIP.EXE","name":"PKZIP.EXE","size":1830,"date":"1993-02-01T02:04:00","directory":"C:\\FLOPPY.IMG","host_path":"@/FLOPPY.IMG","inner_path":"\\PKZIP.EXE","crc32":"452bc23e"}
{"record":"file","group":4,"class":1,"dos_name":"PKZIP.EXE","name":"PKZIP.EXE","size":1830,"date":"1993-02-01T02:04:00","directory":"C:\\UTIL","host_path":"@/util/PKZIP.EXE","inner_path":null,"crc32":"452bc23e"}
{"record":"summary","duplicated_names":5,"extra_files":6,"unique_names":9,"files":24,"directories":9,"ignored_files":4}
)"),
      r.out);
  EXPECT_EQ(banner, r.err);
  EXPECT_EQ(0, r.status);
  scratch.write_file("report.json", r.out);
  program_result parsed = test_support::run_program(
      "/usr/bin/python3",
      {"-m", "json.tool", "--json-lines", scratch.path_of("report.json")}, {});
  EXPECT_EQ(0, parsed.status) << parsed.err;
}

// Three floppies in a folder that is drive C:, made with mtools: DISK1's
// files are all on DISK2 as well; DISK3's GAME.EXE has their name and
// size, but other contents.
void make_floppies(const scratch_dir& scratch) {
  scratch.make_dir("c");
  scratch.make_dir("out");
  scratch.make_dir("staging");
  using test_support::image_file;
  const std::vector<
      std::pair<const char*, std::vector<test_support::image_item>>>
      floppies = {
          {"c/DISK1.IMG",
           {image_file("SETUP.TXT", "set up"), image_file("GAME.EXE", "game")}},
          {"c/DISK2.IMG",
           {image_file("GAME.EXE", "game"), image_file("SETUP.TXT", "set up"),
            image_file("EXTRA.DAT", "extra")}},
          {"c/DISK3.IMG",
           {image_file("GAME.EXE", "gam2"), image_file("NOTES.TXT", "notes")}},
      };
  for (const auto& [image, items] : floppies) {
    test_support::make_fat(scratch.path_of(image), 12, 360);
    test_support::put_items(scratch.path_of(image), items,
                            scratch.path_of("staging"));
  }
}

program_result run_on_floppies(const scratch_dir& scratch,
                               const std::vector<std::string>& args,
                               const std::string& drives = "C=../c",
                               const std::string& disks = "C: -m") {
  run_options options;
  options.cwd = scratch.path_of("out");
  options.path_dirs = {
      std::filesystem::path(JEX_BINARY).parent_path().string()};
  options.env = {{"TZ", "UTC0"}, {"JEXDRIVES", drives}};
  std::vector<std::string> all = args;
  all.push_back(disks);
  return test_support::run_program(QORL_BINARY, all, options);
}

TEST(ByDisk, AFloppyWhollyOnAnotherIsNamed) {
  scratch_dir scratch;
  make_floppies(scratch);
  program_result r = run_on_floppies(scratch, {"-ii", "-q", "--by-disk"});
  EXPECT_EQ(
      "disk C: has 0 files, 0 with a copy elsewhere\n"
      "disk C:\\DISK1.IMG has 2 files, 2 with a copy elsewhere; all "
      "are also on C:\\DISK2.IMG\n"
      "disk C:\\DISK2.IMG has 3 files, 2 with a copy elsewhere\n"
      "disk C:\\DISK3.IMG has 2 files, 0 with a copy elsewhere\n"
      "# of duplicated filenames: 2.   2 `extra' files.\n"
      "# of unique filenames: 3.\n",
      r.out);
  EXPECT_EQ(banner, r.err);
  EXPECT_EQ(0, r.status);
}

// By names alone DISK3's GAME.EXE is a copy too, and DISK1 is on DISK2
// still; as records, each disk with the image file that holds it.
TEST(ByDisk, TheRunsRuleDecidesWhatACopyIs) {
  scratch_dir scratch;
  make_floppies(scratch);
  program_result r = run_on_floppies(scratch, {"--format=tsv", "--by-disk"});
  const std::string c =
      std::filesystem::canonical(scratch.path_of("c")).string();
  const std::string tail =
      "disk\tC:\t" + c + "\t\t0\t0\n" + "disk\tC:\\\\DISK1.IMG\t" + c +
      "/DISK1.IMG\t\t2\t2"
      "\tC:\\\\DISK2.IMG\n" +
      "disk\tC:\\\\DISK2.IMG\t" + c + "/DISK2.IMG\t\t3\t2\n" +
      "disk\tC:\\\\DISK3.IMG\t" + c + "/DISK3.IMG\t\t2\t1\n" +
      "summary\t2\t3\t2\t7\t4\t0\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(tail, r.out.substr(r.out.size() - tail.size()));
  EXPECT_EQ(0, r.status);
}

// A drive that is an image: its files lie in the image file, at their
// paths inside it, and the drive is a disk of its own, wholly on the
// floppy it is a copy of.
TEST(ByDisk, ADriveThatIsAnImage) {
  scratch_dir scratch;
  make_floppies(scratch);
  program_result r =
      run_on_floppies(scratch, {"-ii", "--format=tsv", "--by-disk"},
                      "C=../c;D=../c/DISK1.IMG", "CD: -m");
  const std::string c =
      std::filesystem::canonical(scratch.path_of("c")).string();
  EXPECT_NE(std::string::npos,
            r.out.find("\tD:\t" + c + "/DISK1.IMG\t\\\\GAME.EXE\t"))
      << r.out;
  const std::string disks = "disk\tD:\t" + c +
                            "/DISK1.IMG\t\t2\t2\tC:\\\\DISK1.IMG"
                            "\tC:\\\\DISK2.IMG\n";
  EXPECT_NE(std::string::npos, r.out.find(disks)) << r.out;
  EXPECT_EQ(0, r.status) << r.err;
}

// A ZIP made by zip beside the floppies: a file in it leads to the
// archive's host file and to its path inside the archive, a folder of the
// archive included, and -ii takes the checksum the archive keeps, which is
// the one computed for the same bytes on a floppy.
TEST(ArchiveRecords, AFileInsideAnArchiveLeadsToTheArchiveAndItsPath) {
  scratch_dir scratch;
  make_floppies(scratch);
  scratch.make_dir("staging/GAMES");
  scratch.write_file("staging/GAMES/GAME.EXE", "game");
  scratch.write_file("staging/README.TXT", "read me");
  std::time_t written = test_support::local_time(1996, 7, 4, 12, 0, 0);
  scratch.set_mtime("staging/GAMES/GAME.EXE", written);
  scratch.set_mtime("staging/README.TXT", written);
  test_support::run_tool(
      "bash",
      {"-c", "cd '" + scratch.path_of("staging") +
                 "' && zip -q -X ../c/PACK.ZIP GAMES/GAME.EXE README.TXT"},
      "", {{"TZ", "UTC"}});
  const std::string c =
      std::filesystem::canonical(scratch.path_of("c")).string();
  // A file record of -ii; every file is the first of its class.
  auto file = [&](const char* group, const char* name, const char* size,
                  const char* date, const std::string& dir,
                  const std::string& host, const std::string& inner,
                  const char* crc) {
    return std::string("file\t") + group + "\t1\t" + name + "\t" + name + "\t" +
           size + "\t" + date + "\t" + dir + "\t" + c + "/" + host + "\t" +
           inner + "\t" + crc + "\n";
  };
  const char* floppy_date = "1993-03-10T06:00:00";
  program_result tsv = run_on_floppies(scratch, {"-ii", "--format=tsv"});
  EXPECT_EQ(
      "record\tgroup\tclass\tdos_name\tname\tsize\tdate\tdirectory"
      "\thost_path\tinner_path\tcrc32\n" +
          file("1", "GAME.EXE", "4", floppy_date, "C:\\\\DISK1.IMG",
               "DISK1.IMG", "\\\\GAME.EXE", "232b318c") +
          file("1", "GAME.EXE", "4", floppy_date, "C:\\\\DISK2.IMG",
               "DISK2.IMG", "\\\\GAME.EXE", "232b318c") +
          file("1", "GAME.EXE", "4", "1996-07-04T12:00:00",
               "C:\\\\PACK.ZIP\\\\GAMES", "PACK.ZIP", "\\\\GAMES\\\\GAME.EXE",
               "232b318c") +
          file("2", "SETUP.TXT", "6", floppy_date, "C:\\\\DISK1.IMG",
               "DISK1.IMG", "\\\\SETUP.TXT", "b3fbab55") +
          file("2", "SETUP.TXT", "6", floppy_date, "C:\\\\DISK2.IMG",
               "DISK2.IMG", "\\\\SETUP.TXT", "b3fbab55") +
          "summary\t2\t3\t3\t9\t6\t1\n",
      tsv.out);
  EXPECT_EQ(banner, tsv.err);
  EXPECT_EQ(0, tsv.status);

  program_result json = run_on_floppies(scratch, {"-ii", "--format=json"});
  EXPECT_NE(std::string::npos,
            json.out.find(
                R"({"record":"file","group":1,"class":1,"dos_name":"GAME.EXE",)"
                R"("name":"GAME.EXE","size":4,"date":"1996-07-04T12:00:00",)"
                R"("directory":"C:\\PACK.ZIP\\GAMES","host_path":")" +
                c +
                R"(/PACK.ZIP","inner_path":"\\GAMES\\GAME.EXE",)"
                R"("crc32":"232b318c"})"
                "\n"))
      << json.out;
  EXPECT_EQ(0, json.status);
}

}  // namespace
