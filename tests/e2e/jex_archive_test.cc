// jex and qorl on archives, end to end: a BBS file area as a ZIP (stored
// and deflated members, subfolders, DOS dates) against the same files on a
// host tree and on a floppy image; the same as an ARJ; a zipped floppy image
// walked with -m; damaged, cut-short, encrypted and split ZIP files; ZIP64;
// members whose paths leave the archive or repeat a name; archives nested past
// the depth that is entered.
//
// The realistic archives are made by Debian's zip and arj at test time; the odd
// ones (ZIP64, names no archiver writes) by the small writer below, whose
// output unzip -t must accept where the archive is meant to be sound.
// Every run gets TZ=UTC0, and zip runs with TZ=UTC, so the DOS stamps zip
// stores are the host times the case sets.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/crc32_bitwise.h"
#include "support/disk_images.h"
#include "support/listing_builder.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace {

using test_support::crc32_bitwise;
using test_support::dos_date;
using test_support::dos_time;
using test_support::image_file;
using test_support::listing_builder;
using test_support::program_result;
using test_support::run_options;
using test_support::scratch_dir;
using test_support::utc_time;

const std::string jex_binary = JEX_BINARY;
const std::string qorl_binary = QORL_BINARY;

const std::time_t t94 = utc_time(1994, 5, 31, 6, 22, 10);
const std::uint16_t d94 = dos_date(1994, 5, 31);
const std::uint16_t t94_dos = dos_time(6, 22, 10);
const std::time_t t95 = utc_time(1995, 2, 10, 17, 30, 0);
const std::uint16_t d95 = dos_date(1995, 2, 10);
const std::uint16_t t95_dos = dos_time(17, 30, 0);

std::string le64(std::uint64_t v) {
  return test_support::le32(static_cast<std::uint32_t>(v)) +
         test_support::le32(static_cast<std::uint32_t>(v >> 32));
}

// A member for the writer: stored bytes, under any name and flags.
struct member {
  std::string name;
  std::string bytes;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  bool zip64 = false;  // sizes and offset in a ZIP64 extra field
  std::uint16_t date = d95;
  std::uint16_t time = t95_dos;
  std::string extra = "";  // more extra fields
  bool crc_kept = true;    // else 0 where the CRC-32 goes (AES's AE-2)
};

// A ZIP file of the members, in order, each stored as given; with a ZIP64
// end record and locator when any member is ZIP64.
std::string write_zip(const std::vector<member>& members) {
  using test_support::le16;
  using test_support::le32;
  std::string local;
  std::string central;
  bool any64 = false;
  for (const member& m : members) {
    std::uint32_t crc = m.crc_kept ? crc32_bitwise(m.bytes) : 0;
    std::uint32_t size = static_cast<std::uint32_t>(m.bytes.size());
    std::string extra = m.extra;
    if (m.zip64) {
      extra +=
          le16(1) + le16(24) + le64(size) + le64(size) + le64(local.size());
      any64 = true;
    }
    std::uint32_t shown = m.zip64 ? 0xFFFFFFFF : size;
    std::string common = le16(m.flags) + le16(m.method) + le16(m.time) +
                         le16(m.date) + le32(crc) + le32(shown) + le32(shown) +
                         le16(static_cast<std::uint16_t>(m.name.size())) +
                         le16(static_cast<std::uint16_t>(extra.size()));
    central +=
        le32(0x02014b50) + le16(20) + le16(m.zip64 ? 45 : 20) + common +
        le16(0) + le16(0) + le16(0) + le32(0) +
        le32(m.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(local.size())) +
        m.name + extra;
    local += le32(0x04034b50) + le16(m.zip64 ? 45 : 20) + common + m.name +
             extra + m.bytes;
  }
  std::uint16_t count = static_cast<std::uint16_t>(members.size());
  std::string end;
  if (any64) {
    std::uint64_t at64 = local.size() + central.size();
    end += le32(0x06064b50) + le64(44) + le16(45) + le16(45) + le32(0) +
           le32(0) + le64(count) + le64(count) + le64(central.size()) +
           le64(local.size());
    end += le32(0x07064b50) + le32(0) + le64(at64) + le32(1);
  }
  end += le32(0x06054b50) + le16(0) + le16(0) + le16(count) + le16(count) +
         le32(static_cast<std::uint32_t>(central.size())) +
         le32(any64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(local.size())) +
         le16(0);
  return local + central + end;
}

// Replaces every occurrence of from in a file by to, of the same length.
void patch_all(const std::string& path, const std::string& from,
               const std::string& to) {
  std::string bytes = test_support::read_bytes_of(path);
  for (std::size_t at = bytes.find(from); at != std::string::npos;
       at = bytes.find(from, at + 1)) {
    test_support::patch_bytes(path, at, to);
  }
}

std::string report_line(const char* name, unsigned size, const char* date,
                        const std::string& dir) {
  char line[128];
  std::snprintf(line, sizeof line, "%-12s %7u %s  %s\n", name, size, date,
                dir.c_str());
  return line;
}

class Archives : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch = new scratch_dir;
    const scratch_dir& s = *scratch;
    for (const char* dir :
         {"out", "staging", "area", "area/GAMES", "area/GAMES/KEEN",
          "area/UTIL", "bbs", "odd", "disks", "disks/host", "nest"}) {
      s.make_dir(dir);
    }
    // The file area: an .EXE stored (zip -n), text deflated.
    keen = std::string(4000, '\0');
    for (std::size_t i = 0; i < keen.size(); ++i) {
      keen[i] = static_cast<char>(i * 7919 % 251);
    }
    doc = "";
    for (int i = 0; i < 200; ++i) {
      doc += "Commander Keen, episode " + std::to_string(i % 7) + "\r\n";
    }
    s.write_file("area/GAMES/KEEN/KEEN4.EXE", keen);
    s.set_mtime("area/GAMES/KEEN/KEEN4.EXE", t94);
    s.write_file("area/GAMES/DOC.TXT", doc);
    s.set_mtime("area/GAMES/DOC.TXT", t95);
    s.write_file("area/UTIL/LIST.COM", "list.com bytes");
    s.set_mtime("area/UTIL/LIST.COM", t95);
    s.write_file("area/FILE_ID.DIZ", "a file area\r\n");
    s.set_mtime("area/FILE_ID.DIZ", t94);
    s.write_file("area/Read me first.txt", "first\r\n");
    s.set_mtime("area/Read me first.txt", t94);
    // The members in an order of their own, directories only implied.
    zip_in("area", "../bbs/FILES.ZIP",
           {"-n", ".EXE", "GAMES/KEEN/KEEN4.EXE", "FILE_ID.DIZ",
            "GAMES/DOC.TXT", "UTIL/LIST.COM", "Read me first.txt"});
    // The same members in an ARJ archive, made by arj.
    s.make_dir("arjs");
    test_support::run_tool(
        "sh", {"-c", "cd '" + s.path_of("area") +
                         "' && arj a -y ../arjs/FILES.ARJ GAMES/KEEN/KEEN4.EXE "
                         "FILE_ID.DIZ GAMES/DOC.TXT UTIL/LIST.COM >/dev/null"});
    // The same files on a floppy.
    std::string floppy = s.path_of("area.img");
    test_support::make_fat(floppy, 12, 1440);
    test_support::put_items(floppy,
                            {test_support::image_dir("GAMES"),
                             test_support::image_dir("GAMES/KEEN"),
                             image_file("GAMES/KEEN/KEEN4.EXE", keen, t94),
                             image_file("GAMES/DOC.TXT", doc, t95)},
                            s.path_of("staging"));

    // A zipped floppy, and a floppy larger than is decoded in memory.
    std::string disk1 = s.path_of("disks/host/DISK1.IMG");
    test_support::make_fat(disk1, 12, 1440);
    test_support::put_items(disk1,
                            {image_file("INSTALL.EXE", keen, t94),
                             image_file("README.TXT", "read me\r\n", t94)},
                            s.path_of("staging"));
    zip_in("disks/host", "../Disk 1 of 3.zip", {"DISK1.IMG"});
    std::string big = s.path_of("disks/host/BIG.IMG");
    test_support::make_fat(big, 16, 70 * 1024);
    test_support::put_items(big, {image_file("SETUP.EXE", keen, t94)},
                            s.path_of("staging"));
    zip_in("disks/host", "../BIG.ZIP", {"BIG.IMG"});
    std::filesystem::remove(disk1);
    std::filesystem::remove(big);

    // Archives nested five deep.
    s.write_file("nest/DEEP.TXT", "deep");
    std::string inner = "DEEP.TXT";
    for (int level = 5; level >= 1; --level) {
      std::string name = "L" + std::to_string(level) + ".ZIP";
      zip_in("nest", name, {inner});
      inner = name;
    }
    s.make_dir("nest1");
    std::filesystem::rename(s.path_of("nest/L1.ZIP"),
                            s.path_of("nest1/L1.ZIP"));
  }

  static void TearDownTestSuite() {
    delete scratch;
    scratch = nullptr;
  }

  // zip run in a folder of the scratch directory, as a user runs it.
  static void zip_in(const std::string& dir, const std::string& archive,
                     const std::vector<std::string>& args) {
    std::string command =
        "cd '" + scratch->path_of(dir) + "' && zip -q -X '" + archive + "'";
    for (const std::string& a : args) {
      command += " '" + a + "'";
    }
    test_support::run_tool("sh", {"-c", command});
  }

  static run_options options_for(const std::string& drives) {
    return test_support::drive_run_options(scratch->path_of("out"), drives,
                                           jex_binary);
  }

  static program_result run(const std::string& binary,
                            const std::vector<std::string>& args,
                            const std::string& drives) {
    return test_support::run_program(binary, args, options_for(drives));
  }

  static std::string listing() {
    std::string bytes = scratch->read_file("out/jexdup.tmp");
    scratch->remove("out/jexdup.tmp");
    return bytes;
  }

  static scratch_dir* scratch;
  static std::string keen;
  static std::string doc;
};

scratch_dir* Archives::scratch = nullptr;
std::string Archives::keen;
std::string Archives::doc;

TEST_F(Archives, AZipIsADirectoryOfItsMembersInTheArchivesOrder) {
  program_result r = run(jex_binary, {"-upp", "-m", "C:"}, "C=../bbs");
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
  listing_builder want;
  want.dir("C:")
      .dir("C:\\FILES.ZIP")
      .file("FILE_ID.DIZ", 13, d94, t94_dos)
      .file("README~1.TXT", 7, d94, t94_dos)
      .dir("C:\\FILES.ZIP\\GAMES")
      .file("DOC.TXT", static_cast<std::uint32_t>(doc.size()), d95, t95_dos)
      .dir("C:\\FILES.ZIP\\GAMES\\KEEN")
      .file("KEEN4.EXE", 4000, d94, t94_dos)
      .dir("C:\\FILES.ZIP\\UTIL")
      .file("LIST.COM", 14, d95, t95_dos);
  EXPECT_EQ(want.bytes, listing());
}

TEST_F(Archives, WithoutMAZipIsAFile) {
  program_result r = run(jex_binary, {"C:"}, "C=../bbs");
  EXPECT_EQ("C:\\FILES.ZIP\n", r.out);
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(Archives, AZipCanBeADrive) {
  program_result r = run(jex_binary, {"C:\\GAMES"}, "C=../bbs/FILES.ZIP");
  EXPECT_EQ("C:\\GAMES\\DOC.TXT\nC:\\GAMES\\KEEN\\KEEN4.EXE\n", r.out);
  EXPECT_EQ(0, r.status) << r.err;
}

// The members' checksums are the CRC-32s the archive keeps: the copies in
// the ZIP, on the host and on the floppy are found identical.
TEST_F(Archives, QorlFindsTheMembersCopiesOnAHostTreeAndAFloppy) {
  program_result r =
      run(qorl_binary, {"-ii", "CDE: -m"}, "C=../bbs;D=../area;E=../area.img");
  std::string doc_date = " 2-10-95 17:30";
  std::string keen_date = " 5-31-94  6:22";
  unsigned doc_size = static_cast<unsigned>(doc.size());
  EXPECT_EQ(
      report_line("DOC.TXT", doc_size, doc_date.c_str(),
                  "C:\\FILES.ZIP\\GAMES") +
          report_line("DOC.TXT", doc_size, doc_date.c_str(), "D:\\GAMES") +
          report_line("DOC.TXT", doc_size, doc_date.c_str(), "E:\\GAMES") +
          report_line("KEEN4.EXE", 4000, keen_date.c_str(),
                      "C:\\FILES.ZIP\\GAMES\\KEEN") +
          report_line("KEEN4.EXE", 4000, keen_date.c_str(), "D:\\GAMES\\KEEN") +
          report_line("KEEN4.EXE", 4000, keen_date.c_str(), "E:\\GAMES\\KEEN") +
          report_line("LIST.COM", 14, doc_date.c_str(), "C:\\FILES.ZIP\\UTIL") +
          report_line("LIST.COM", 14, doc_date.c_str(), "D:\\UTIL") +
          report_line("README~1.TXT", 7, keen_date.c_str(), "C:\\FILES.ZIP") +
          report_line("README~1.TXT", 7, keen_date.c_str(), "D:") +
          "# of duplicated filenames: 4.   6 `extra' files.\n"
          "# of unique filenames: 0.\n",
      r.out);
  EXPECT_EQ(0, r.status) << r.err;
}

// A member whose stored CRC differs is another file to -ii, though its
// bytes are the same: the archive's word is taken, as documented.
TEST_F(Archives, QorlTakesTheArchivesCrcWithoutReadingTheMember) {
  scratch->make_dir("crc");
  scratch->write_file("crc/A.ZIP",
                      write_zip({{"SAME.TXT", "same"}, {"OTHER.TXT", "x"}}));
  std::string wrong = write_zip({{"SAME.TXT", "same"}});
  std::string crc = test_support::le32(crc32_bitwise("same"));
  wrong.replace(wrong.find(crc), 4, test_support::le32(1));
  wrong.replace(wrong.find(crc), 4, test_support::le32(1));
  scratch->write_file("crc/B.ZIP", wrong);
  scratch->write_file("crc/SAME.TXT", "same");
  scratch->set_mtime("crc/SAME.TXT", t95);
  program_result r = run(qorl_binary, {"-ii", "C: -m"}, "C=../crc");
  EXPECT_EQ(report_line("SAME.TXT", 4, " 2-10-95 17:30", "C:") +
                report_line("SAME.TXT", 4, " 2-10-95 17:30", "C:\\A.ZIP") +
                "# of duplicated filenames: 1.   1 `extra' files.\n"
                "# of unique filenames: 2.\n",
            r.out);
  EXPECT_EQ(0, r.status) << r.err;
}

// AES's extra field: its version (1, AE-1, keeps the CRC-32; 2, AE-2,
// does not), "AE", the key's strength and the method it hides.
std::string aes_extra(std::uint16_t version) {
  return test_support::le16(0x9901) + test_support::le16(7) +
         test_support::le16(version) + "AE" + std::string(1, '\x03') +
         test_support::le16(8);
}

// A member whose checksum can't be had (AES-encrypted by 7z, which keeps
// no CRC-32 (AE-2); one of a CAB cut short, which libarchive can't decode)
// is warned about and compared with no other file: never called a copy,
// nor the end of the run. Where AES kept the CRC-32 (AE-1), it is the
// checksum, as any ZIP member's.
TEST_F(Archives, QorlComparesAMemberWithoutAChecksumWithNoOtherFile) {
  scratch->make_dir("nocrc");
  scratch->make_dir("nocrc/c");
  scratch->make_dir("nocrc/d");
  std::string area = scratch->path_of("area");
  test_support::run_tool(
      "sh", {"-c", "cd '" + area +
                       "' && 7z a -tzip -psecret -mem=AES256 -bd "
                       "-bso0 ../nocrc/c/AES.ZIP GAMES/DOC.TXT UTIL/LIST.COM"});
  test_support::run_tool("sh", {"-c", "cd '" + area +
                                          "' && gcab -cz ../nocrc/CAB.CAB "
                                          "GAMES/KEEN/KEEN4.EXE"});
  std::string cab =
      test_support::read_bytes_of(scratch->path_of("nocrc/CAB.CAB"));
  scratch->write_file("nocrc/c/CUT.CAB", cab.substr(0, cab.size() - 100));
  scratch->write_file("nocrc/c/AE1.ZIP",
                      write_zip({{"LIST.COM", "list.com bytes", 1, 99, false,
                                  d95, t95_dos, aes_extra(1)}}));
  scratch->write_file("nocrc/d/DOC.TXT", doc);
  scratch->set_mtime("nocrc/d/DOC.TXT", t95);
  scratch->write_file("nocrc/d/KEEN4.EXE", keen);
  scratch->set_mtime("nocrc/d/KEEN4.EXE", t94);
  scratch->write_file("nocrc/d/LIST.COM", "list.com bytes");
  scratch->set_mtime("nocrc/d/LIST.COM", t95);
  program_result r =
      run(qorl_binary, {"-ii", "CD: -m"}, "C=../nocrc/c;D=../nocrc/d");
  EXPECT_EQ(report_line("LIST.COM", 14, " 2-10-95 17:30", "C:\\AE1.ZIP") +
                report_line("LIST.COM", 14, " 2-10-95 17:30", "D:") +
                "# of duplicated filenames: 1.   1 `extra' files.\n"
                "# of unique filenames: 5.\n",
            r.out);
  EXPECT_NE(std::string::npos,
            r.err.find("qorl: warning: C:\\AES.ZIP\\GAMES\\DOC.TXT is "
                       "encrypted, and its archive keeps no CRC-32 of it; "
                       "compared with no other file\n"))
      << r.err;
  EXPECT_NE(std::string::npos,
            r.err.find("qorl: warning: C:\\CUT.CAB\\GAMES\\KEEN\\KEEN4.EXE "
                       "can't be decoded: "))
      << r.err;
  EXPECT_EQ(0, r.status) << r.err;
}

// A floppy in a ZIP is decoded and walked; qorl -ii reads the files in
// it. One larger than what is decoded in memory goes to a temporary file.
TEST_F(Archives, AZippedFloppyIsWalkedAndItsFilesRead) {
  program_result r = run(jex_binary, {"-m", "C:"}, "C=../disks");
  EXPECT_EQ(
      "C:\\BIG.ZIP\\BIG.IMG\\SETUP.EXE\n"
      "C:\\DISK1O~1.ZIP\\DISK1.IMG\\INSTALL.EXE\n"
      "C:\\DISK1O~1.ZIP\\DISK1.IMG\\README.TXT\n",
      r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
  scratch->make_dir("disks2");
  scratch->write_file("disks2/INSTALL.EXE", keen);
  scratch->set_mtime("disks2/INSTALL.EXE", t94);
  scratch->write_file("disks2/SETUP.EXE", keen + "x");
  scratch->set_mtime("disks2/SETUP.EXE", t94);
  r = run(qorl_binary, {"-ii", "CD: -m"}, "C=../disks;D=../disks2");
  EXPECT_EQ(report_line("INSTALL.EXE", 4000, " 5-31-94  6:22",
                        "C:\\DISK1O~1.ZIP\\DISK1.IMG") +
                report_line("INSTALL.EXE", 4000, " 5-31-94  6:22", "D:") +
                "# of duplicated filenames: 1.   1 `extra' files.\n"
                "# of unique filenames: 2.\n",
            r.out);
  EXPECT_EQ(0, r.status) << r.err;
}

// An archive of each kind, made by its own archiver from the file area
// (FILES.ARJ in arjs/ by arj; the others each in a folder of its own):
// its members as a tree, its stamps as DOS's local ones (arj on a Unix
// host, 7z and tar keep seconds since 1970; LZH, CAB and RAR the DOS
// fields, which libarchive gives as seconds), and qorl -ii finds the copies
// on the host tree: by the CRC-32 an ARJ keeps, or, through libarchive, by
// decoding the members. The RAR is our own writer's, its members stored
// with DOS paths.
struct archiver_case {
  const char* name;
  const char* dir;      // in the scratch directory
  const char* archive;  // its name there
  const char* tool;     // run in the file area, with TZ=UTC, as
                        //   "TOOL ../DIR/ARCHIVE MEMBERS"; null for arj's
};

void PrintTo(const archiver_case& c, std::ostream* os) {
  *os << c.name;
}

const archiver_case archiver_cases[] = {
    {"arj", "arjs", "FILES.ARJ", nullptr},
    {"lha", "lzh", "FILES.LZH", "lha a"},
    {"gcab", "cab", "FILES.CAB", "gcab -cz"},
    {"7z", "7z", "FILES.7Z", "7z a -bd -bso0"},
    {"tar", "tar", "FILES.TAR", "tar cf"},
    {"tar_gzip", "tgz", "FILES.TGZ", "tar czf"},
    {"rar", "rar", "FILES.RAR", RAR_STORE_BINARY},
};

class Archivers : public Archives,
                  public testing::WithParamInterface<archiver_case> {
 protected:
  static void make(const archiver_case& c) {
    if (c.tool == nullptr ||
        std::filesystem::exists(scratch->path_of(c.dir) + "/" + c.archive)) {
      return;
    }
    scratch->make_dir(c.dir);
    test_support::run_tool(
        "sh", {"-c", "cd '" + scratch->path_of("area") + "' && TZ=UTC " +
                         c.tool + " ../" + c.dir + "/" + c.archive +
                         " GAMES/KEEN/KEEN4.EXE FILE_ID.DIZ GAMES/DOC.TXT "
                         "UTIL/LIST.COM >/dev/null"});
  }
};

TEST_P(Archivers, AnArchiveIsADirectoryAndQorlFindsItsMembersCopies) {
  const archiver_case& c = GetParam();
  make(c);
  std::string drive = std::string("C=../") + c.dir;
  program_result r = run(jex_binary, {"-upp", "-m", "C:"}, drive);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
  std::string top = std::string("C:\\") + c.archive;
  listing_builder want;
  want.dir("C:")
      .dir(top)
      .file("FILE_ID.DIZ", 13, d94, t94_dos)
      .dir(top + "\\GAMES")
      .file("DOC.TXT", static_cast<std::uint32_t>(doc.size()), d95, t95_dos)
      .dir(top + "\\GAMES\\KEEN")
      .file("KEEN4.EXE", 4000, d94, t94_dos)
      .dir(top + "\\UTIL")
      .file("LIST.COM", 14, d95, t95_dos);
  EXPECT_EQ(want.bytes, listing());
  r = run(qorl_binary, {"-ii", "CD: -m"}, drive + ";D=../area");
  std::string doc_date = " 2-10-95 17:30";
  std::string keen_date = " 5-31-94  6:22";
  unsigned doc_size = static_cast<unsigned>(doc.size());
  EXPECT_EQ(
      report_line("DOC.TXT", doc_size, doc_date.c_str(), top + "\\GAMES") +
          report_line("DOC.TXT", doc_size, doc_date.c_str(), "D:\\GAMES") +
          report_line("KEEN4.EXE", 4000, keen_date.c_str(),
                      top + "\\GAMES\\KEEN") +
          report_line("KEEN4.EXE", 4000, keen_date.c_str(), "D:\\GAMES\\KEEN") +
          report_line("LIST.COM", 14, doc_date.c_str(), top + "\\UTIL") +
          report_line("LIST.COM", 14, doc_date.c_str(), "D:\\UTIL") +
          "# of duplicated filenames: 3.   3 `extra' files.\n"
          "# of unique filenames: 1.\n",
      r.out);
  EXPECT_EQ(0, r.status) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Kinds, Archivers, testing::ValuesIn(archiver_cases),
                         [](const testing::TestParamInfo<archiver_case>& i) {
                           return std::string(i.param.name);
                         });

// Names through libarchive: a tar's are the bytes stored, in the code page
// (0x8E is CP437's A-umlaut), but for one that is UTF-8 with bytes above
// 0x7F, as a host name is; a 7z's are all Unicode.
TEST_F(Archives, LibraryArchivesNamesAreCodePageBytesOrUtf8) {
  scratch->make_dir("names");
  scratch->make_dir("names/files");
  scratch->write_file(
      "names/files/\x8E"
      "OEM.TXT",
      "oem");
  scratch->write_file("names/files/Caf\xC3\xA9.txt", "utf");
  std::string files = scratch->path_of("names/files");
  test_support::run_tool(
      "sh", {"-c", "cd '" + files +
                       "' && tar cf ../NAMES.TAR \"$(printf '\\216OEM.TXT')\" "
                       "Caf*.txt && 7z a -bd -bso0 ../NAMES.7Z Caf*.txt && "
                       "cd .. && rm -r files"});
  program_result r = run(jex_binary, {"-m", "C:"}, "C=../names");
  EXPECT_EQ(
      "C:\\NAMES.7Z\\CAF\x90.TXT\n"
      "C:\\NAMES.TAR\\\x8E"
      "OEM.TXT\n"
      "C:\\NAMES.TAR\\CAF\x90.TXT\n",
      r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
}

// Through libarchive: an archive cut short is listed as far as it can be
// read (a tar cut inside DOC.TXT's data still has its header), with a
// warning that gives libarchive's words; a file that only
// ends in .TAR or .7Z (zeros, text) is a file, and so is an empty image in
// an LZH.
TEST_F(Archives, LibraryArchivesCutShortAreListedAsFarAsTheyGo) {
  scratch->make_dir("libcut");
  std::string area = scratch->path_of("area");
  test_support::run_tool(
      "sh", {"-c", "cd '" + area +
                       "' && tar cf ../libcut/WHOLE.TAR GAMES/KEEN/KEEN4.EXE "
                       "FILE_ID.DIZ GAMES/DOC.TXT && 7z a -bd -bso0 "
                       "../libcut/WHOLE.7Z FILE_ID.DIZ"});
  std::string tar =
      test_support::read_bytes_of(scratch->path_of("libcut/WHOLE.TAR"));
  std::string seven =
      test_support::read_bytes_of(scratch->path_of("libcut/WHOLE.7Z"));
  scratch->write_file("libcut/CUT.TAR", tar.substr(0, 512 * 12));
  scratch->write_file("libcut/CUT.7Z", seven.substr(0, seven.size() - 20));
  scratch->write_file("libcut/ZEROS.TAR", std::string(10240, '\0'));
  // An empty image, which libarchive decodes to no block at all.
  scratch->write_file("libcut/EMPTY.IMG", "");
  test_support::run_tool("sh", {"-c", "cd '" + scratch->path_of("libcut") +
                                          "' && lha a EMPTY.LZH EMPTY.IMG "
                                          ">/dev/null && rm EMPTY.IMG"});
  scratch->write_file("libcut/TEXT.7Z", "7z is what this says\r\n");
  scratch->remove("libcut/WHOLE.TAR");
  scratch->remove("libcut/WHOLE.7Z");
  program_result r = run(jex_binary, {"-m", "C:"}, "C=../libcut");
  EXPECT_EQ(
      "C:\\TEXT.7Z\n"
      "C:\\ZEROS.TAR\n"
      "C:\\CUT.TAR\\FILE_ID.DIZ\n"
      "C:\\CUT.TAR\\GAMES\\DOC.TXT\n"
      "C:\\CUT.TAR\\GAMES\\KEEN\\KEEN4.EXE\n"
      "C:\\EMPTY.LZH\\EMPTY.IMG\n",
      r.out);
  for (const char* archive : {"CUT.7Z", "CUT.TAR"}) {
    EXPECT_NE(std::string::npos,
              r.err.find(std::string("jex: warning: C:\\") + archive +
                         ": the archive is damaged or cut short; listed as "
                         "far as it can be read (libarchive: "))
        << r.err;
  }
  EXPECT_EQ(0, r.status);
}

// In too little memory for libarchive and what it brings (ICU's data
// alone is tens of MiB of address space), an LZH is an archive that can't
// be read: warned about, and the run goes on. The sanitizers reserve far
// more address space than the limit at start.
TEST_F(Archives, AnArchiveWhenLibarchiveCantBeLoadedIsWarnedAbout) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need more address space than the limit";
#endif
  scratch->make_dir("nolib");
  test_support::run_tool(
      "sh", {"-c", "cd '" + scratch->path_of("area") +
                       "' && lha a ../nolib/FILES.LZH FILE_ID.DIZ >/dev/null"});
  run_options options = options_for("C=../nolib");
  options.env.emplace_back("JEXTHREADS", "1");
  program_result r = test_support::run_program(
      "/usr/bin/prlimit", {"--as=40000000", jex_binary, "-m", "C:"}, options);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(0u, r.err.find("jex: warning: C:\\FILES.LZH: it is an LZH "
                           "archive, which is read through libarchive, and "
                           "libarchive can't be loaded ("))
      << r.err;
  EXPECT_EQ(0, r.status);
}

// An ARJ cut short inside its second member's header, and one whose second
// header is damaged: the first member is listed, and what ends the listing
// is said.
TEST_F(Archives, AnArjCutShortOrDamagedIsListedAsFarAsItGoes) {
  std::string whole =
      test_support::read_bytes_of(scratch->path_of("arjs/FILES.ARJ"));
  scratch->make_dir("arjcut");
  std::size_t second = whole.find("FILE_ID.DIZ");
  scratch->write_file("arjcut/CUT.ARJ", whole.substr(0, second - 10));
  std::string damaged = whole;
  damaged[second] = 'X';
  scratch->write_file("arjcut/DAMAGED.ARJ", damaged);
  program_result r = run(jex_binary, {"-m", "C:"}, "C=../arjcut");
  EXPECT_EQ(
      "C:\\CUT.ARJ\\GAMES\\KEEN\\KEEN4.EXE\n"
      "C:\\DAMAGED.ARJ\\GAMES\\KEEN\\KEEN4.EXE\n",
      r.out);
  EXPECT_EQ(
      "jex: warning: C:\\CUT.ARJ: the archive is cut short: it ends inside "
      "a member's header\n"
      "jex: warning: C:\\DAMAGED.ARJ: a member's header is damaged; the "
      "members after it can't be found\n",
      r.err);
  EXPECT_EQ(0, r.status);
}

// The writer's archives are sound ones to unzip, ZIP64 included, so that
// what the cases below make of them is the reader's doing.
TEST_F(Archives, TheWritersArchivesAreSoundToUnzip) {
  scratch->make_dir("writer");
  scratch->write_file("writer/SOUND.ZIP", write_zip({{"GAMES/KEEN.EXE", "keen"},
                                                     {"README.TXT", "r"}}));
  scratch->write_file("writer/ZIP64.ZIP",
                      write_zip({{"BIG.DAT", "zip64 member", 0, 0, true}}));
  for (const char* name : {"writer/SOUND.ZIP", "writer/ZIP64.ZIP"}) {
    test_support::run_tool("unzip", {"-tqq", scratch->path_of(name)});
  }
}

struct archive_case {
  const char* name;
  std::string zip;  // the archive's bytes, A.ZIP on drive C:
  std::string out;
  std::string err;
};

void PrintTo(const archive_case& c, std::ostream* os) {
  *os << c.name;
}

class ArchiveCases : public Archives,
                     public testing::WithParamInterface<archive_case> {};

TEST_P(ArchiveCases, ListWhatTheArchiveHoldsAndWarnOfTheRest) {
  const archive_case& c = GetParam();
  std::string dir = std::string("case_") + c.name;
  scratch->make_dir(dir);
  scratch->write_file(dir + "/A.ZIP", c.zip);
  program_result r = run(jex_binary, {"-m", "C:"}, "C=../" + dir);
  EXPECT_EQ(c.out, r.out);
  EXPECT_EQ(c.err, r.err);
  EXPECT_EQ(0, r.status);
}

std::string cut_short() {
  std::string whole = write_zip({{"A.TXT", std::string(1000, 'a')},
                                 {"B.TXT", std::string(1000, 'b')},
                                 {"C.TXT", std::string(1000, 'c')}});
  return whole.substr(0, 2500);
}

std::string directory_damaged() {
  std::string z = write_zip({{"A.TXT", "a"}, {"B.TXT", "b"}});
  z[z.rfind("PK\x01\x02")] = 'X';
  return z;
}

std::string split_part() {
  std::string z = write_zip({{"A.TXT", "a"}});
  z[z.size() - 22 + 4] = 1;  // the number of this disk
  return z;
}

// Names as DOS archivers wrote them (OEM bytes), as UTF-8 with its flag,
// and paths that no DOS path may come from.
std::string odd_names() {
  return write_zip({
      {"\x8E"
       "OEM.TXT",
       "oem"},
      {"CAF\xC3\x89.TXT", "utf", 1 << 11},
      {"../EVIL.TXT", "evil"},
      {"/ROOT.TXT", "root"},
      {"C:\\DRIVE.TXT", "drive"},
      {"SUB\\.\\IN.TXT", "in"},
      {"SUB/IN.TXT", "again"},
      {"SUB", "a file where a directory is"},
  });
}

// More members in one directory than are looked up one by one, and one
// of them named twice after that.
std::vector<member> many_members() {
  std::vector<member> many;
  for (int i = 0; i < 20; ++i) {
    many.push_back({"M" + std::to_string(10 + i) + ".TXT", "m"});
  }
  many.push_back({"M12.TXT", "again"});
  return many;
}

std::string many_listed() {
  std::string out;
  for (int i = 0; i < 20; ++i) {
    out += "C:\\A.ZIP\\M" + std::to_string(10 + i) + ".TXT\n";
  }
  return out;
}

// An archive with a comment of length bytes after its end record: BBS
// file areas put their banners there.
std::string with_comment(std::string zip, std::size_t length) {
  zip[zip.size() - 2] = static_cast<char>(length & 0xFF);
  zip[zip.size() - 1] = static_cast<char>(length >> 8);
  return zip + std::string(length, '*');
}

// A directory larger than the few KiB at an archive's end read first.
std::vector<member> hundreds_of_members() {
  std::vector<member> many;
  for (int i = 0; i < 300; ++i) {
    many.push_back({"DIR/FILE" + std::to_string(1000 + i) + ".TXT", "f"});
  }
  return many;
}

std::string hundreds_listed() {
  std::string out;
  for (int i = 0; i < 300; ++i) {
    out += "C:\\A.ZIP\\DIR\\FILE" + std::to_string(1000 + i) + ".TXT\n";
  }
  return out;
}

const archive_case archive_cases[] = {
    {"short_comment", with_comment(write_zip({{"A.TXT", "a"}}), 200),
     "C:\\A.ZIP\\A.TXT\n", ""},
    {"longest_comment", with_comment(write_zip({{"A.TXT", "a"}}), 65535),
     "C:\\A.ZIP\\A.TXT\n", ""},
    {"large_directory", write_zip(hundreds_of_members()), hundreds_listed(),
     ""},
    {"many_names", write_zip(many_members()), many_listed(),
     "jex: warning: C:\\A.ZIP: the member M12.TXT is named twice in the "
     "archive; the second passed over\n"},
    {"sound", write_zip({{"GAMES/KEEN.EXE", "keen"}, {"README.TXT", "r"}}),
     "C:\\A.ZIP\\README.TXT\nC:\\A.ZIP\\GAMES\\KEEN.EXE\n", ""},
    {"cut_short", cut_short(), "C:\\A.ZIP\\A.TXT\nC:\\A.ZIP\\B.TXT\n",
     "jex: warning: C:\\A.ZIP: the archive is cut short: its directory is "
     "gone; "
     "listed from its members' own headers, 2 found\n"},
    {"directory_damaged", directory_damaged(), "C:\\A.ZIP\\A.TXT\n",
     "jex: warning: C:\\A.ZIP: its directory is damaged: 1 of its 2 members "
     "could be "
     "read\n"},
    {"split", split_part(), "C:\\A.ZIP\\A.TXT\n",
     "jex: warning: C:\\A.ZIP: it is one part of a split or spanned archive: "
     "the "
     "members are listed, the other parts are not read\n"},
    {"zip64", write_zip({{"BIG.DAT", "zip64 member", 0, 0, true}}),
     "C:\\A.ZIP\\BIG.DAT\n", ""},
    {"encrypted_and_imploded",
     write_zip({{"SECRET.TXT", "xxxxxxxxxxxx", 1}, {"OLD.TXT", "yyyy", 0, 6}}),
     "C:\\A.ZIP\\SECRET.TXT\nC:\\A.ZIP\\OLD.TXT\n", ""},
    {"odd_names", odd_names(),
     "C:\\A.ZIP\\\x8EOEM.TXT\nC:\\A.ZIP\\CAF\x90.TXT\nC:\\A.ZIP\\SUB\\IN.TXT\n",
     "jex: warning: C:\\A.ZIP: the member ../EVIL.TXT names a place outside "
     "the "
     "archive; passed over; the member /ROOT.TXT names a place outside the "
     "archive; passed over; the member C:\\DRIVE.TXT names a place outside "
     "the archive; passed over; the member SUB has the name of another "
     "member; passed over\n"
     "jex: warning: C:\\A.ZIP\\SUB: the member SUB/IN.TXT is named twice in "
     "the "
     "archive; the second passed over\n"},
};

INSTANTIATE_TEST_SUITE_P(Zip, ArchiveCases, testing::ValuesIn(archive_cases),
                         [](const testing::TestParamInfo<archive_case>& i) {
                           return std::string(i.param.name);
                         });

// An archive is entered 4 deep at most; the fifth is listed as a file.
TEST_F(Archives, ArchivesNestedPastFourDeepAreListedAsFiles) {
  program_result r = run(jex_binary, {"-m", "C:"}, "C=../nest1");
  std::string deep = "C:\\L1.ZIP\\L2.ZIP\\L3.ZIP\\L4.ZIP";
  EXPECT_EQ(deep + "\\L5.ZIP\n", r.out);
  EXPECT_EQ("jex: warning: " + deep +
                ": L5.ZIP is not entered: it lies inside 4 images and "
                "archives, the most entered; listed as a file\n",
            r.err);
  EXPECT_EQ(0, r.status);
}

// A member that claims more bytes than its compressed data can give is
// not decoded, whatever memory there is.
TEST_F(Archives, AMemberThatClaimsTooMuchIsNotDecoded) {
  scratch->make_dir("bomb");
  scratch->write_file("bomb/DISK.IMG", std::string(100000, '\0'));
  zip_in("bomb", "BOMB.ZIP", {"DISK.IMG"});
  patch_all(scratch->path_of("bomb/BOMB.ZIP"), test_support::le32(100000),
            test_support::le32(0x7FFFFFFF));
  scratch->remove("bomb/DISK.IMG");
  program_result r = run(jex_binary, {"-m", "C:"}, "C=../bomb");
  EXPECT_EQ("C:\\BOMB.ZIP\\DISK.IMG\n", r.out);
  EXPECT_NE(
      std::string::npos,
      r.err.find("jex: warning: C:\\BOMB.ZIP: DISK.IMG declares 2147483647 "
                 "bytes, more than its "))
      << r.err;
  EXPECT_EQ(0, r.status);
}

}  // namespace
