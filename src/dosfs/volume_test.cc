// The image reader on images made by Debian's own tools (mkfs.fat, mtools,
// sfdisk, genisoimage), and on the cases the tools won't write, patched
// into their bytes: names, order, sizes, raw dates and contents as they
// were put in, and what a damaged image gives.
#include "dosfs/volume.h"

#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dosfs/image_tree.h"
#include "gtest/gtest.h"
#include "support/disk_images.h"
#include "support/scratch_dir.h"

namespace {

using dosfs::dir_entry;
using dosfs::directory;
using dosfs::found_volume;
using dosfs::volume;
using test_support::image_dir;
using test_support::image_file;
using test_support::image_item;
using test_support::scratch_dir;
using test_support::utc_time;

std::uint16_t dos_date(int year, int month, int day) {
  return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
}
std::uint16_t dos_time(int hour, int minute, int second) {
  return static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

// What a test expects of one entry.
struct expected_entry {
  std::string name;
  bool is_dir;
  std::uint32_t size;
  std::uint16_t date;
  std::uint16_t time;
};

std::string contents_of(const volume& vol, const dir_entry& e) {
  dosfs::file_data data = dosfs::file_contents(vol, e);
  EXPECT_EQ("", data.damage) << e.name;
  std::string bytes(static_cast<std::size_t>(data.bytes.size), '\0');
  bytes.resize(dosfs::read_bytes(data.bytes, 0, bytes.data(), bytes.size()));
  return bytes;
}

void expect_entries(const std::vector<expected_entry>& want,
                    const directory& got) {
  ASSERT_EQ(want.size(), got.entries.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const dir_entry& e = got.entries[i];
    EXPECT_EQ(want[i].name, e.name) << i;
    EXPECT_EQ(want[i].is_dir, e.kind == dosfs::entry_dir) << e.name;
    EXPECT_EQ(want[i].size, e.size) << e.name;
    EXPECT_EQ(want[i].date, e.date) << e.name;
    EXPECT_EQ(want[i].time, e.time) << e.name;
  }
}

const dir_entry* entry_named(const directory& d, const char* name) {
  for (const dir_entry& e : d.entries) {
    if (std::strcmp(e.name, name) == 0) {
      return &e;
    }
  }
  ADD_FAILURE() << "no entry " << name;
  return nullptr;
}

std::shared_ptr<const volume> open_ok(const std::string& path, int number = 1) {
  found_volume found = dosfs::open_image(path.c_str(), number);
  EXPECT_EQ("", found.problem) << path;
  EXPECT_NE(nullptr, found.vol) << path;
  return found.vol;
}

// Bytes that span several clusters of any volume here, each byte telling
// where it is.
std::string long_contents(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  }
  return s;
}

const std::string big = long_contents(70000);
const std::time_t t1 = utc_time(1994, 5, 31, 6, 22, 10);
const std::time_t t2 = utc_time(1991, 12, 15, 4, 0, 58);
const std::time_t t3 = utc_time(2001, 1, 1, 23, 59, 30);

// One tree, put on every kind of FAT volume: files and a directory in this
// order, a long name (of which DOS sees only the short one), and a file
// deleted afterwards.
const std::vector<image_item> tree = {
    image_file("README.TXT", "hello\n", t1),
    image_dir("GAMES"),
    image_file("GAMES/DOOM.EXE", big, t2),
    image_file("GAMES/KEEN4.EXE", "keen", t3),
    image_file("ZETA.BIN", "", t3),
    image_file("NOEXT", "no extension", t1),
    image_file("Long File Name.txt", "long", t2),
    image_file("GONE.TXT", "gone", t1),
    image_file("ALPHA.COM", "alpha", t2),
};

const std::vector<expected_entry> tree_root = {
    {"README.TXT", false, 6, dos_date(1994, 5, 31), dos_time(6, 22, 10)},
    {"GAMES", true, 0, 0, 0},  // date and time: checked apart
    {"ZETA.BIN", false, 0, dos_date(2001, 1, 1), dos_time(23, 59, 30)},
    {"NOEXT", false, 12, dos_date(1994, 5, 31), dos_time(6, 22, 10)},
    {"LONGFI~1.TXT", false, 4, dos_date(1991, 12, 15), dos_time(4, 0, 58)},
    {"ALPHA.COM", false, 5, dos_date(1991, 12, 15), dos_time(4, 0, 58)},
};

const std::vector<expected_entry> tree_games = {
    {"DOOM.EXE", false, 70000, dos_date(1991, 12, 15), dos_time(4, 0, 58)},
    {"KEEN4.EXE", false, 4, dos_date(2001, 1, 1), dos_time(23, 59, 30)},
};

struct fat_case {
  const char* name;
  int fat_bits;
  unsigned kib;
  std::vector<std::string> options;
  dosfs::volume_kind kind;
};

void PrintTo(const fat_case& c, std::ostream* os) {
  *os << c.name;
}

class FatVolumes : public testing::TestWithParam<fat_case> {};

// The directory entry of GAMES keeps the date mmd gave it; compare it with
// what mtools says rather than with a fixed value.
TEST_P(FatVolumes, GiveNamesOrderSizesDatesAndContentsAsPutIn) {
  const fat_case& c = GetParam();
  scratch_dir scratch;
  std::string img = scratch.path_of("disk.img");
  test_support::make_fat(img, c.fat_bits, c.kib, c.options);
  test_support::put_items(img, tree, scratch.path_of("staging"));
  test_support::delete_item(img, "GONE.TXT");

  std::shared_ptr<const volume> vol = open_ok(img);
  ASSERT_NE(nullptr, vol);
  EXPECT_EQ(c.kind, vol->kind);
  EXPECT_EQ("", vol->damage);
  directory root = dosfs::read_directory(*vol, dosfs::root_of(*vol));
  EXPECT_EQ("", root.damage);
  EXPECT_TRUE(root.unfit_names.empty());
  std::vector<expected_entry> want = tree_root;
  ASSERT_EQ(want.size(), root.entries.size());
  want[1].date = root.entries[1].date;
  want[1].time = root.entries[1].time;
  expect_entries(want, root);

  const dir_entry* games = entry_named(root, "GAMES");
  ASSERT_NE(nullptr, games);
  directory sub = dosfs::read_directory(*vol, *games);
  EXPECT_EQ("", sub.damage);
  expect_entries(tree_games, sub);

  EXPECT_EQ("hello\n", contents_of(*vol, root.entries[0]));
  EXPECT_EQ("", contents_of(*vol, root.entries[2]));
  EXPECT_EQ("long", contents_of(*vol, root.entries[4]));
  EXPECT_EQ(big, contents_of(*vol, sub.entries[0]));
  EXPECT_EQ("keen", contents_of(*vol, sub.entries[1]));

  // mtools, as a second opinion, sees the same paths in the same order
  // (and the long name).
  EXPECT_EQ(
      "::/README.TXT\n::/GAMES/\n::/ZETA.BIN\n::/NOEXT\n"
      "::/Long File Name.txt\n::/ALPHA.COM\n::/GAMES/DOOM.EXE\n"
      "::/GAMES/KEEN4.EXE\n",
      test_support::mdir_paths(img, ""));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FatVolumes,
    testing::Values(
        fat_case{"Fat12Floppy", 12, 1440, {}, dosfs::fat12},
        fat_case{"Fat12LargeClusters", 12, 1440, {"-s", "8"}, dosfs::fat12},
        fat_case{"Fat16", 16, 8192, {"-s", "2"}, dosfs::fat16},
        fat_case{"Fat16FourKSectors",
                 16,
                 65536,
                 {"-S", "4096", "-s", "1"},
                 dosfs::fat16},
        fat_case{"Fat32", 32, 34816, {"-s", "1"}, dosfs::fat32},
        fat_case{"Fat32TwoKSectors",
                 32,
                 270336,
                 {"-S", "2048", "-s", "1"},
                 dosfs::fat32}),
    [](const testing::TestParamInfo<fat_case>& param) {
      return std::string(param.param.name);
    });

// A floppy with what no tool writes: names patched into entries that
// mtools made, and the dates of 2038 to 2107 and zero.
TEST(FatNames, KeepRawBytesAndDatesAsStored) {
  scratch_dir scratch;
  std::string img = scratch.path_of("f.img");
  test_support::make_fat(img, 12, 1440, {"-n", "LABEL"});
  test_support::put_items(
      img,
      {image_file("HIDDEN.SYS", "h"), image_file("PATCH1.TXT", "one"),
       image_file("PATCH2.TXT", "two"), image_file("PATCH3.TXT", "three"),
       image_file("PATCH4.TXT", ""), image_file("PATCH5.TXT", "five"),
       image_file("PATCH6.TXT", "six")},
      scratch.path_of("staging"));
  test_support::run_tool("mattrib", {"-i", img, "+h", "+s", "::/HIDDEN.SYS"});
  struct patch {
    const char* entry;
    std::string raw_name;  // 11 bytes
    std::uint16_t date, time;
  };
  const patch patches[] = {
      {"PATCH1  TXT",
       "\x05"
       "SCAPE  TXT",
       0xFFFF, 0xFFFF},  // 2107, all ones
      {"PATCH2  TXT",
       "\x80\x99\xE1"
       "BC   \xFF"
       "DT",
       dos_date(2038, 1, 19), dos_time(3, 14, 8)},
      {"PATCH3  TXT", "A B     C D", dos_date(2099, 12, 31),
       dos_time(23, 59, 58)},
      {"PATCH4  TXT", "ZERO    DAT", 0, 0},
      {"PATCH5  TXT", "BAD\x01    TXT", 0, 0},
      {"PATCH6  TXT", "SL/SH   TXT", 0, 0},
  };
  for (const patch& p : patches) {
    std::uint64_t at = test_support::entry_offset(img, p.entry);
    std::string fields(4, '\0');
    fields[0] = static_cast<char>(p.time);
    fields[1] = static_cast<char>(p.time >> 8);
    fields[2] = static_cast<char>(p.date);
    fields[3] = static_cast<char>(p.date >> 8);
    test_support::patch_bytes(img, at, p.raw_name);
    test_support::patch_bytes(img, at + 22, fields);
  }
  std::shared_ptr<const volume> vol = open_ok(img);
  ASSERT_NE(nullptr, vol);
  directory root = dosfs::read_directory(*vol, dosfs::root_of(*vol));
  EXPECT_EQ("", root.damage);
  std::uint16_t d93 = dos_date(1993, 3, 10), t93 = dos_time(6, 0, 0);
  expect_entries(
      {
          {"HIDDEN.SYS", false, 1, d93, t93},
          // 0x05 stands for 0xE5, sigma in page 437, read upper-cased
          {"\xE4SCAPE.TXT", false, 3, 0xFFFF, 0xFFFF},
          {"\x80\x99\xE1"
           "BC.\xFF"
           "DT",
           false, 3, dos_date(2038, 1, 19), dos_time(3, 14, 8)},
          {"A B.C D", false, 5, dos_date(2099, 12, 31), dos_time(23, 59, 58)},
          {"ZERO.DAT", false, 0, 0, 0},
      },
      root);
  EXPECT_EQ((std::vector<std::string>{"BAD\x01.TXT", "SL/SH.TXT"}),
            root.unfit_names);
  EXPECT_EQ("one", contents_of(*vol, root.entries[1]));
}

// A 1.44 MB floppy in the scratch directory, holding the items.
std::string floppy_of(const scratch_dir& scratch,
                      const std::vector<image_item>& items) {
  std::string img = scratch.path_of("f.img");
  test_support::make_fat(img, 12, 1440);
  test_support::put_items(img, items, scratch.path_of("staging"));
  return img;
}

// DOS ends a name at its first zero byte: the entry is listed with what
// stands before it, a directory with its subtree; with nothing before it,
// it is damage.
TEST(FatNames, ZeroByteEndsTheName) {
  scratch_dir scratch;
  std::string img = floppy_of(
      scratch,
      {image_file("ZERO1.TXT", "one"), image_dir("ZERO2"),
       image_file("ZERO2/IN.TXT", "in"), image_file("ZERO3.TXT", "three"),
       image_file("ZERO4.TXT", "four"), image_file("ZERO5.TXT", "five"),
       image_file("ZERO6.TXT", "six"), image_file("AFTER.TXT", "after")});
  struct zero_name {
    const char* entry;
    std::string raw_name;  // 11 bytes
  };
  const zero_name patches[] = {
      {"ZERO1   TXT", std::string("AB\0CD   TXT", 11)},  // the extension too
      {"ZERO2      ", std::string("SUB\0\0\0\0\0   ", 11)},
      {"ZERO3   TXT", std::string("README  T\0T", 11)},
      {"ZERO4   TXT", std::string("CD  \0   TXT", 11)},  // padding before it
      {"ZERO5   TXT", std::string(" \0        X", 11)},  // nothing before it
      {"ZERO6   TXT", std::string("        \0XX", 11)},
  };
  for (const zero_name& p : patches) {
    test_support::patch_bytes(img, test_support::entry_offset(img, p.entry),
                              p.raw_name);
  }
  std::shared_ptr<const volume> vol = open_ok(img);
  ASSERT_NE(nullptr, vol);
  directory root = dosfs::read_directory(*vol, dosfs::root_of(*vol));
  EXPECT_EQ("2 entries have no name before a zero byte; passed over",
            root.damage);
  EXPECT_TRUE(root.unfit_names.empty());
  std::uint16_t d93 = dos_date(1993, 3, 10), t93 = dos_time(6, 0, 0);
  std::vector<expected_entry> want = {
      {"AB", false, 3, d93, t93},        {"SUB", true, 0, 0, 0},
      {"README.T", false, 5, d93, t93},  {"CD", false, 4, d93, t93},
      {"AFTER.TXT", false, 5, d93, t93},
  };
  ASSERT_EQ(want.size(), root.entries.size());
  want[1].date = root.entries[1].date;
  want[1].time = root.entries[1].time;
  expect_entries(want, root);
  EXPECT_EQ("one", contents_of(*vol, root.entries[0]));
  directory sub = dosfs::read_directory(*vol, root.entries[1]);
  expect_entries({{"IN.TXT", false, 2, d93, t93}}, sub);
  // A lookup finds the name as listed.
  dir_entry found{};
  ASSERT_TRUE(dosfs::find_entry(*vol, dosfs::root_of(*vol), "README.T", found));
  EXPECT_EQ("three", contents_of(*vol, found));

  // Each such entry is counted.
  test_support::patch_bytes(img, test_support::entry_offset(img, "AFTER   TXT"),
                            std::string("\x20\0AFTER  TXT", 11));
  vol = open_ok(img);
  ASSERT_NE(nullptr, vol);
  root = dosfs::read_directory(*vol, dosfs::root_of(*vol));
  EXPECT_EQ("3 entries have no name before a zero byte; passed over",
            root.damage);
}

// Of several entries of one DOS name in a directory, DOS opens the first:
// that one is given, and lookups find it; the others are damage. Names are
// compared as DOS compares them, so one stored in lower case is the same
// name, read upper-cased.
TEST(FatNames, OneEntryPerNameTheFirstInDirectoryOrder) {
  scratch_dir scratch;
  std::string img = floppy_of(
      scratch, {image_file("AAA.TXT", "first!"),
                image_file("BBB.TXT", "second"), image_dir("CCC"),
                image_file("CCC/IN.TXT", "in"), image_file("DDD.TXT", "lower"),
                image_file("EEE.TXT", "third!"), image_file("ZZZ.TXT", "zzz")});
  for (const char* entry : {"BBB     TXT", "CCC        ", "EEE     TXT"}) {
    test_support::patch_bytes(img, test_support::entry_offset(img, entry),
                              "AAA     TXT");
  }
  test_support::patch_bytes(img, test_support::entry_offset(img, "DDD     TXT"),
                            "aaa     txt");
  std::shared_ptr<const volume> vol = open_ok(img);
  ASSERT_NE(nullptr, vol);
  directory root = dosfs::read_directory(*vol, dosfs::root_of(*vol));
  EXPECT_EQ("5 entries are named AAA.TXT, of which the first is listed",
            root.damage);
  std::uint16_t d93 = dos_date(1993, 3, 10), t93 = dos_time(6, 0, 0);
  expect_entries(
      {{"AAA.TXT", false, 6, d93, t93}, {"ZZZ.TXT", false, 3, d93, t93}}, root);
  EXPECT_EQ("first!", contents_of(*vol, root.entries[0]));

  struct lookup {
    const char* name;
    const char* contents;  // null: none is found
  };
  const lookup lookups[] = {
      {"AAA.TXT", "first!"}, {"aaa.txt", "first!"}, {"Aaa.Txt", "first!"},
      {"zzz.txt", "zzz"},    {"DDD.TXT", nullptr},  // the lower-case entry has
                                                    // no name of its own
  };
  for (const lookup& l : lookups) {
    SCOPED_TRACE(l.name);
    dir_entry file{};
    dosfs::file_data data;
    bool found =
        dosfs::find_file(*vol, dosfs::root_of(*vol), l.name, file, data);
    ASSERT_EQ(l.contents != nullptr, found);
    if (found) {
      EXPECT_EQ(l.contents, contents_of(*vol, file));
    }
  }
}

// Primary FAT partitions first, in table order, then the logical drives of
// the extended partition; other partition types are not DOS volumes.
TEST(PartitionedImages, GiveDosVolumesInDosOrder) {
  scratch_dir scratch;
  std::string img = scratch.path_of("hd.img");
  scratch.write_file("hd.img", "");
  ASSERT_EQ(0, truncate(img.c_str(), 40 << 20));
  test_support::partition(img,
                          "label: dos\n"
                          "start=2048, size=8192, type=83\n"
                          "start=10240, size=16384, type=6\n"
                          "start=26624, size=55296, type=5\n"
                          "start=28672, size=16384, type=e\n"
                          "start=47104, size=16384, type=b\n");
  struct part {
    std::uint64_t sector;
    const char* file;
  };
  const part parts[] = {
      {10240, "PRIMARY.TXT"}, {28672, "LOGICAL1.TXT"}, {47104, "LOGICAL2.TXT"}};
  for (const part& p : parts) {
    test_support::run_tool("mkfs.fat", {"-F", "16", "-s", "1", "--offset",
                                        std::to_string(p.sector), img, "8192"});
    test_support::put_items(test_support::volume_at(img, p.sector * 512),
                            {image_file(p.file, p.file)},
                            scratch.path_of("staging"));
  }
  for (int number = 1; number <= 3; ++number) {
    SCOPED_TRACE(number);
    std::shared_ptr<const volume> vol = open_ok(img, number);
    ASSERT_NE(nullptr, vol);
    directory root = dosfs::read_directory(*vol, dosfs::root_of(*vol));
    ASSERT_EQ(1u, root.entries.size());
    EXPECT_STREQ(parts[number - 1].file, root.entries[0].name);
    EXPECT_EQ(parts[number - 1].file, contents_of(*vol, root.entries[0]));
  }
  found_volume fourth = dosfs::open_image(img.c_str(), 4);
  EXPECT_EQ(nullptr, fourth.vol);
  EXPECT_EQ("has no DOS volume 4 (it has 3)", fourth.problem);
}

// A directory says which units it was read from; given marks, it stops
// before the first marked one, and is not read at all when its first is.
TEST(DirectoryUnits, AreGivenAndAMarkedOneStopsTheRead) {
  scratch_dir scratch;
  std::string img = scratch.path_of("f.img");
  test_support::make_fat(img, 12, 1440, {"-s", "1"});
  std::vector<image_item> items = {image_dir("SUB")};
  for (int i = 0; i < 20; ++i) {
    items.push_back(image_file("SUB/F" + std::to_string(i) + ".TXT"));
  }
  test_support::put_items(img, items, scratch.path_of("staging"));
  std::shared_ptr<const volume> vol = open_ok(img);
  ASSERT_NE(nullptr, vol);
  directory root = dosfs::read_directory(*vol, dosfs::root_of(*vol));
  ASSERT_EQ(1u, root.units.read.size());
  EXPECT_EQ(0u, root.units.read[0].first);  // the root region
  EXPECT_EQ(1u, root.units.read[0].count);
  ASSERT_EQ(1u, root.entries.size());
  const dir_entry& sub = root.entries[0];
  directory whole = dosfs::read_directory(*vol, sub);
  EXPECT_EQ(20u, whole.entries.size());  // ".", ".." and 20: two clusters
  // Its second cluster lies after the files' (mtools takes them in turn).
  ASSERT_EQ(2u, whole.units.read.size());
  EXPECT_EQ(sub.first, whole.units.read[0].first);
  EXPECT_EQ(1u, whole.units.read[0].count);
  EXPECT_EQ(1u, whole.units.read[1].count);
  std::uint32_t second = whole.units.read[1].first;
  EXPECT_GT(second, sub.first + 1);
  EXPECT_FALSE(whole.units.stopped);

  std::unique_ptr<dosfs::unit_marks> marks = dosfs::new_unit_marks(*vol);
  dosfs::mark_units(*marks, root.units);
  EXPECT_TRUE(dosfs::is_marked(*marks, 0));
  EXPECT_FALSE(dosfs::is_marked(*marks, sub.first));
  dosfs::mark_units(*marks, {{{second, 1}}});
  directory cut = dosfs::read_directory(*vol, sub, marks.get());
  EXPECT_EQ(14u, cut.entries.size());
  EXPECT_EQ("the cluster chain runs into another directory's", cut.damage);
  EXPECT_TRUE(cut.units.stopped);
  EXPECT_EQ(second, cut.units.stopped_at);
  ASSERT_EQ(1u, cut.units.read.size());
  EXPECT_EQ(1u, cut.units.read[0].count);

  dosfs::mark_units(*marks, cut.units);
  directory none = dosfs::read_directory(*vol, sub, marks.get());
  EXPECT_TRUE(none.entries.empty());
  EXPECT_EQ("", none.damage);
  EXPECT_TRUE(none.units.read.empty());
  EXPECT_TRUE(none.units.stopped);
  EXPECT_EQ(sub.first, none.units.stopped_at);
  EXPECT_TRUE(dosfs::read_directory(*vol, dosfs::root_of(*vol), marks.get())
                  .units.stopped);
}

// A partition table entry: status, type, first sector and sectors (the
// CHS fields left zero, as DOS reads the others).
std::string partition_entry(std::uint8_t type, std::uint32_t first,
                            std::uint32_t sectors) {
  std::string e(16, '\0');
  e[4] = static_cast<char>(type);
  for (int i = 0; i < 4; ++i) {
    e[8 + i] = static_cast<char>(first >> (8 * i));
    e[12 + i] = static_cast<char>(sectors >> (8 * i));
  }
  return e;
}

// Every logical drive of an extended partition's chain is read, however
// many there are; a chain that ends otherwise than at its last table says
// where it ended, in the volumes' damage and in the count of a volume it
// doesn't hold.
TEST(PartitionedImages, ReadEveryLogicalDriveOrSayWhereTheChainEnded) {
  scratch_dir scratch;
  std::string img = scratch.path_of("hd.img");
  constexpr std::uint32_t extended = 64;  // the first table's sector
  constexpr std::uint32_t fat_at = 1024;  // the one FAT volume's
  constexpr std::uint32_t fat_sectors = 400;
  scratch.write_file("hd.img", "");
  ASSERT_EQ(0, truncate(img.c_str(), 1 << 20));
  test_support::run_tool(
      "mkfs.fat", {"-F", "12", "--offset", std::to_string(fat_at), img, "200"});
  test_support::put_items(test_support::volume_at(img, fat_at * 512ull),
                          {image_file("IN.TXT", "in")},
                          scratch.path_of("staging"));
  std::string mbr = partition_entry(0x05, extended, fat_at - extended);
  test_support::patch_bytes(img, 446, mbr);
  test_support::patch_bytes(img, 510, "\x55\xaa");
  struct chain {
    const char* name;
    std::uint32_t tables;     // in the sectors after extended, each one's
                              //   logical drive the FAT volume
    std::uint32_t last_next;  // the last table's next, from extended; 0 none
    const char* damage;
  };
  const chain chains[] = {
      {"300 logical drives", 300, 0, ""},
      {"loops back", 3, 1,
       "the extended partition's chain loops after 3 logical drives"},
      {"runs off the image", 2, 1 << 20,
       "the extended partition's chain runs off the image after 2 logical "
       "drives"},
      {"ends in no table", 1, 500,
       "the extended partition's chain ends in a sector that holds no "
       "partition table, after 1 logical drive"},
  };
  for (const chain& c : chains) {
    SCOPED_TRACE(c.name);
    test_support::patch_bytes(img, extended * 512ull,
                              std::string(300 * 512, '\0'));
    for (std::uint32_t i = 0; i < c.tables; ++i) {
      std::uint32_t at = extended + i;
      std::uint32_t next = i + 1 < c.tables ? i + 1 : c.last_next;
      std::string table =
          partition_entry(0x01, fat_at - at, fat_sectors) +
          (next == 0 ? std::string(16, '\0') : partition_entry(0x05, next, 1));
      test_support::patch_bytes(img, at * 512ull + 446, table);
      test_support::patch_bytes(img, at * 512ull + 510, "\x55\xaa");
    }
    for (std::uint32_t number : {1u, 129u, 130u, c.tables}) {
      if (number > c.tables) {
        continue;
      }
      SCOPED_TRACE(number);
      found_volume found = dosfs::open_image(img.c_str(), number);
      ASSERT_NE(nullptr, found.vol);
      EXPECT_EQ(c.damage, found.vol->damage);
      directory root =
          dosfs::read_directory(*found.vol, dosfs::root_of(*found.vol));
      ASSERT_EQ(1u, root.entries.size());
      EXPECT_STREQ("IN.TXT", root.entries[0].name);
    }
    std::string count = std::to_string(c.tables);
    EXPECT_EQ("has no DOS volume " + std::to_string(c.tables + 1) +
                  " (it has " + count +
                  (*c.damage != '\0' ? std::string("; ") + c.damage : "") + ")",
              dosfs::open_image(img.c_str(), c.tables + 1).problem);
  }
}

TEST(IsoImages, GiveNamesWithoutVersionsAndDatesAsWritten) {
  scratch_dir scratch;
  scratch.make_dir("cd");
  scratch.make_dir("cd/GAMES");
  scratch.write_file("cd/README", "read me\n");
  scratch.write_file("cd/GAMES/DOOM.EXE", big);
  scratch.write_file("cd/SETUP.EXE", "setup");
  scratch.set_mtime("cd/README", t1);
  scratch.set_mtime("cd/GAMES/DOOM.EXE", t2);
  scratch.set_mtime("cd/SETUP.EXE", utc_time(1975, 6, 1, 12, 0, 0));
  std::string img = scratch.path_of("cd.iso");
  test_support::make_iso(img, scratch.path_of("cd"));

  std::shared_ptr<const volume> vol = open_ok(img);
  ASSERT_NE(nullptr, vol);
  EXPECT_EQ(dosfs::iso9660, vol->kind);
  directory root = dosfs::read_directory(*vol, dosfs::root_of(*vol));
  EXPECT_EQ("", root.damage);
  ASSERT_EQ(3u, root.entries.size());
  // Directory order on a CD is the order of the names.
  std::vector<expected_entry> want = {
      {"GAMES", true, 2048, 0, 0},
      {"README", false, 8, dos_date(1994, 5, 31), dos_time(6, 22, 10)},
      {"SETUP.EXE", false, 5, dos_date(1980, 1, 1), 0},
  };
  want[0].date = root.entries[0].date;
  want[0].time = root.entries[0].time;
  expect_entries(want, root);
  directory games = dosfs::read_directory(*vol, root.entries[0]);
  expect_entries(
      {{"DOOM.EXE", false, 70000, dos_date(1991, 12, 15), dos_time(4, 0, 58)}},
      games);
  EXPECT_EQ(big, contents_of(*vol, games.entries[0]));
  EXPECT_EQ("read me\n", contents_of(*vol, root.entries[1]));
}

// A disc written on Linux keeps lower-case names (genisoimage
// -allow-lowercase, as rescue discs are made): they are read as DOS names,
// upper case, so that boot\grub\grub.cfg is C:\BOOT\GRUB\GRUB.CFG and
// meets its copy on a host tree or a floppy.
TEST(IsoImages, LowerCaseNamesAreReadUpperCase) {
  scratch_dir scratch;
  scratch.make_dir("cd");
  scratch.make_dir("cd/boot");
  scratch.make_dir("cd/boot/grub");
  scratch.write_file("cd/boot/grub/grub.cfg", "set timeout=5\n");
  std::string img = scratch.path_of("cd.iso");
  test_support::run_tool("genisoimage", {"-quiet", "-allow-lowercase", "-o",
                                         img, scratch.path_of("cd")});
  std::shared_ptr<const volume> vol = open_ok(img);
  ASSERT_NE(nullptr, vol);
  directory root = dosfs::read_directory(*vol, dosfs::root_of(*vol));
  ASSERT_EQ(1u, root.entries.size());
  EXPECT_STREQ("BOOT", root.entries[0].name);
  dir_entry grub{};
  ASSERT_TRUE(dosfs::find_entry(*vol, root.entries[0], "GRUB", grub));
  directory in_grub = dosfs::read_directory(*vol, grub);
  ASSERT_EQ(1u, in_grub.entries.size());
  EXPECT_STREQ("GRUB.CFG", in_grub.entries[0].name);
  EXPECT_EQ("set timeout=5\n", contents_of(*vol, in_grub.entries[0]));
}

// Versions of one name are one DOS name: the first in directory order is
// given, the others are damage.
TEST(IsoImages, VersionsOfOneNameAreOneEntryTheFirst) {
  scratch_dir scratch;
  scratch.make_dir("cd");
  scratch.write_file("cd/AAA.TXT", "first!");
  scratch.write_file("cd/BBB.TXT", "second");
  scratch.write_file("cd/README", "read me\n");
  std::string img = scratch.path_of("cd.iso");
  test_support::make_iso(img, scratch.path_of("cd"));
  test_support::patch_bytes(
      img, test_support::iso_record_offset(img, "BBB.TXT;1") + 33, "AAA.TXT;2");
  std::shared_ptr<const volume> vol = open_ok(img);
  ASSERT_NE(nullptr, vol);
  directory root = dosfs::read_directory(*vol, dosfs::root_of(*vol));
  EXPECT_EQ("2 entries are named AAA.TXT, of which the first is listed",
            root.damage);
  ASSERT_EQ(2u, root.entries.size());
  EXPECT_STREQ("AAA.TXT", root.entries[0].name);
  EXPECT_STREQ("README", root.entries[1].name);
  EXPECT_EQ("first!", contents_of(*vol, root.entries[0]));
  dir_entry file{};
  dosfs::file_data data;
  ASSERT_TRUE(
      dosfs::find_file(*vol, dosfs::root_of(*vol), "AAA.TXT", file, data));
  EXPECT_EQ("first!", contents_of(*vol, file));
}

// A file stored in several extents, as ISO 9660 stores one of 4 GiB or
// more: records of one identifier, in order, all but the last with the
// multi-extent flag. It is one file, never several of one name.
TEST(IsoImages, FileInSeveralExtentsIsOneFile) {
  scratch_dir scratch;
  scratch.make_dir("cd");
  const std::string first(4096, 'b');  // two blocks: the next extent follows
  const std::string second(5000, 'h');
  scratch.write_file("cd/BIG.DAT", first);
  scratch.write_file("cd/BIH.DAT", second);
  scratch.write_file("cd/README", "read me\n");
  scratch.write_file("cd/ZZZ.DAT", "z");
  std::string pristine = scratch.path_of("pristine.iso");
  test_support::make_iso(pristine, scratch.path_of("cd"));
  // Records of the same length of identifier, so that one can be renamed
  // as another.
  const char* ids[] = {"BIG.DAT;1", "BIH.DAT;1", "README.;1", "ZZZ.DAT;1"};
  std::map<std::string, std::uint64_t> record;
  for (const char* id : ids) {
    record[id] = test_support::iso_record_offset(pristine, id);
  }
  struct patch {
    const char* id;     // the record's
    std::size_t field;  // offset in the record: 10 size, 25 flags, 33 name
    std::string bytes;
  };
  const std::string more = "\x80";  // the multi-extent flag
  const std::string extent_of_4g = test_support::both_endian32(0xFFFFF800);
  struct extents_case {
    const char* name;
    std::vector<patch> patches;
    std::vector<std::string> names;  // of the entries given
    std::vector<std::string> too_large;
    std::string damage;
  };
  const extents_case cases[] = {
      {"over 4 GiB",
       {{"BIG.DAT;1", 25, more},
        {"BIG.DAT;1", 10, extent_of_4g},
        {"BIH.DAT;1", 33, "BIG.DAT;1"}},
       {"README", "ZZZ.DAT"},
       {"BIG.DAT"},
       ""},
      {"three extents over 4 GiB",
       {{"BIG.DAT;1", 25, more},
        {"BIG.DAT;1", 10, extent_of_4g},
        {"BIH.DAT;1", 25, more},
        {"BIH.DAT;1", 10, extent_of_4g},
        {"BIH.DAT;1", 33, "BIG.DAT;1"},
        {"README.;1", 33, "BIG.DAT;1"}},
       {"ZZZ.DAT"},
       {"BIG.DAT"},
       ""},
      {"smaller, one extent after another",
       {{"BIG.DAT;1", 25, more}, {"BIH.DAT;1", 33, "BIG.DAT;1"}},
       {"BIG.DAT", "README", "ZZZ.DAT"},
       {},
       ""},
      {"smaller, extents apart",
       {{"BIG.DAT;1", 25, more},
        {"BIG.DAT;1", 10, test_support::both_endian32(4000)},
        {"BIH.DAT;1", 33, "BIG.DAT;1"}},
       {"README", "ZZZ.DAT"},
       {},
       "the extents of BIG.DAT lie apart; passed over"},
      {"last extent missing",
       {{"BIG.DAT;1", 25, more}},
       {"BIH.DAT", "README", "ZZZ.DAT"},
       {},
       "the last extent of BIG.DAT is missing; passed over"},
      {"last extent missing at the directory's end",
       {{"ZZZ.DAT;1", 25, more}},
       {"BIG.DAT", "BIH.DAT", "README"},
       {},
       "the last extent of ZZZ.DAT is missing; passed over"},
  };
  for (const extents_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string img = scratch.path_of("cd.iso");
    scratch.write_file("cd.iso", test_support::read_bytes_of(pristine));
    for (const patch& p : c.patches) {
      test_support::patch_bytes(img, record[p.id] + p.field, p.bytes);
    }
    std::shared_ptr<const volume> vol = open_ok(img);
    ASSERT_NE(nullptr, vol);
    directory root = dosfs::read_directory(*vol, dosfs::root_of(*vol));
    std::vector<std::string> names;
    for (const dir_entry& e : root.entries) {
      names.emplace_back(e.name);
    }
    EXPECT_EQ(c.names, names);
    EXPECT_EQ(c.too_large, root.too_large);
    EXPECT_EQ(c.damage, root.damage);
    if (names[0] == "BIG.DAT" && c.patches.size() == 2) {
      // The joined file's contents are its extents', in order.
      EXPECT_EQ(first.size() + second.size(), root.entries[0].size);
      EXPECT_EQ(first + second, contents_of(*vol, root.entries[0]));
    }
  }
}

// The descriptor set runs to its terminator: a primary descriptor after
// 70 others (boot records) is found. The image genisoimage wrote is moved
// 70 blocks on from its descriptors, and every extent of its root with it.
TEST(IsoImages, PrimaryDescriptorAfterManyOthersIsFound) {
  scratch_dir scratch;
  scratch.make_dir("cd");
  scratch.write_file("cd/README", "read me\n");
  std::string img = scratch.path_of("cd.iso");
  test_support::make_iso(img, scratch.path_of("cd"));
  constexpr std::size_t block = 2048;
  constexpr std::uint32_t moved = 70;
  std::string bytes = test_support::read_bytes_of(img);
  std::string boot_record(block, '\0');
  boot_record.replace(1, 6, "CD001\x01");
  std::string others;
  for (std::uint32_t i = 0; i < moved; ++i) {
    others += boot_record;
  }
  bytes.insert(16 * block, others);
  auto move_extent = [&](std::size_t record) {
    std::uint32_t at = 0;
    for (int i = 0; i < 4; ++i) {
      at |= std::uint32_t{static_cast<unsigned char>(bytes[record + 2 + i])}
            << (8 * i);
    }
    bytes.replace(record + 2, 8, test_support::both_endian32(at + moved));
    return at + moved;
  };
  std::size_t primary = (16 + moved) * block;
  ASSERT_EQ(std::string("\x01"
                        "CD001",
                        6),
            bytes.substr(primary, 6));
  std::size_t root = move_extent(primary + 156) * block;
  for (std::size_t at = root; bytes[at] != 0;
       at += static_cast<unsigned char>(bytes[at])) {
    move_extent(at);
  }
  scratch.write_file("cd.iso", bytes);

  std::shared_ptr<const volume> vol = open_ok(img);
  ASSERT_NE(nullptr, vol);
  directory d = dosfs::read_directory(*vol, dosfs::root_of(*vol));
  EXPECT_EQ("", d.damage);
  ASSERT_EQ(1u, d.entries.size());
  EXPECT_STREQ("README", d.entries[0].name);
  EXPECT_EQ("read me\n", contents_of(*vol, d.entries[0]));
}

// A fixed VHD is a raw image and a footer; the other containers are named.
TEST(Containers, FixedVhdIsReadOthersSayWhyNot) {
  scratch_dir scratch;
  std::string img = scratch.path_of("disk.vhd");
  test_support::make_fat(img, 12, 1440);
  test_support::put_items(img, {image_file("IN.VHD", "inside")},
                          scratch.path_of("staging"));
  std::string footer(512, '\0');
  std::memcpy(footer.data(), "conectix", 8);
  footer[63] = 2;  // fixed, big-endian
  std::uint64_t size = test_support::read_bytes_of(img).size();
  test_support::patch_bytes(img, size, footer);
  std::shared_ptr<const volume> vol = open_ok(img);
  ASSERT_NE(nullptr, vol);
  EXPECT_EQ(size, vol->bytes.size);
  EXPECT_EQ("", vol->damage);

  // Containers the readers know and can't read say why.
  struct container {
    const char* name;
    std::uint64_t at;  // where the bytes go
    std::string bytes;
    const char* problem;
  };
  std::string dynamic_footer = footer;
  dynamic_footer[63] = 3;
  std::string differencing_footer = footer;
  differencing_footer[63] = 4;
  const container others[] = {
      {"dynamic VHD", 0, dynamic_footer,
       "is a dynamic VHD image whose dynamic header is lost"},
      {"dynamic VHD footer", size, dynamic_footer,
       "is a dynamic VHD image whose dynamic header is lost"},
      {"differencing VHD", size, differencing_footer,
       "is a differencing VHD image whose dynamic header is lost"},
      {"qcow", 0, std::string("QFI\xfb\0\0\0\1", 8),
       "is a qcow image of version 1"},
      {"VMDK", 0, "KDMV",
       "is a VMDK image whose grain tables can't be laid out"},
      {"VMDK descriptor", 0, "# Disk DescriptorFile",
       "is a VMDK image descriptor that names no extent; convert it to a "
       "raw image (qemu-img convert -O raw)"},
  };
  for (const container& c : others) {
    SCOPED_TRACE(c.name);
    std::string other = scratch.path_of("other");
    scratch.write_file("other", test_support::read_bytes_of(img));
    test_support::patch_bytes(other, c.at, c.bytes);
    found_volume found = dosfs::open_image(other.c_str(), 1);
    EXPECT_EQ(nullptr, found.vol);
    EXPECT_EQ(c.problem, found.problem);
  }
}

// A DOS 1.x floppy has no BPB: its media byte in the first FAT entry
// gives the geometry.
TEST(Dos1Floppies, TakeTheirGeometryFromTheMediaByte) {
  struct floppy {
    unsigned kib;
    const char* media;
    const char* sectors_per_cluster;
    const char* root_entries;
  };
  const floppy floppies[] = {{160, "0xFE", "1", "64"},
                             {180, "0xFC", "1", "64"},
                             {320, "0xFF", "2", "112"},
                             {360, "0xFD", "2", "112"}};
  for (const floppy& f : floppies) {
    SCOPED_TRACE(f.kib);
    scratch_dir scratch;
    std::string img = scratch.path_of("dos1.img");
    test_support::make_fat(img, 12, f.kib,
                           {"-M", f.media, "-s", f.sectors_per_cluster, "-r",
                            f.root_entries, "-R", "1", "-f", "2"});
    test_support::put_items(img, {image_file("COMMAND.COM", "dos one")},
                            scratch.path_of("staging"));
    test_support::patch_bytes(img, 3, std::string(59, '\0'));  // no BPB
    std::shared_ptr<const volume> vol = open_ok(img);
    ASSERT_NE(nullptr, vol);
    directory root = dosfs::read_directory(*vol, dosfs::root_of(*vol));
    ASSERT_EQ(1u, root.entries.size());
    EXPECT_EQ("dos one", contents_of(*vol, root.entries[0]));
  }
}

TEST(NoVolume, IsSaidInWords) {
  scratch_dir scratch;
  struct no_volume {
    const char* name;
    std::string bytes;
    int number;
    const char* problem;
  };
  std::string mbr(512, '\0');
  mbr[510] = 0x55;
  mbr[511] = static_cast<char>(0xAA);
  std::string fixed_vhd_footer = "conectix" + std::string(504, '\0');
  fixed_vhd_footer[63] = 2;  // fixed, big-endian
  const no_volume cases[] = {
      {"empty", "", 1, "holds no FAT or ISO 9660 volume"},
      {"zeros", std::string(4096, '\0'), 1, "holds no FAT or ISO 9660 volume"},
      {"text", std::string(4096, 'x'), 1, "holds no FAT or ISO 9660 volume"},
      {"empty partition table", mbr, 1, "holds no FAT or ISO 9660 volume"},
      {"volume 0", std::string(4096, '\0'), 0, "has no DOS volume 0"},
      {"fixed VHD footer alone", fixed_vhd_footer, 1,
       "holds no FAT or ISO 9660 volume"},
      {"VHD footer of disk type 0", "conectix" + std::string(504, '\0'), 1,
       "is a VHD image of disk type 0"},
  };
  for (const no_volume& c : cases) {
    SCOPED_TRACE(c.name);
    scratch.write_file("x.img", c.bytes);
    found_volume found =
        dosfs::open_image(scratch.path_of("x.img").c_str(), c.number);
    EXPECT_EQ(nullptr, found.vol);
    EXPECT_EQ(c.problem, found.problem);
  }
  std::string floppy = scratch.path_of("f.img");
  test_support::make_fat(floppy, 12, 1440);
  EXPECT_EQ("has no DOS volume 2 (it is not partitioned)",
            dosfs::open_image(floppy.c_str(), 2).problem);
  EXPECT_EQ("is not a regular file",
            dosfs::open_image(scratch.path().c_str(), 1).problem);
}

// Damaged FAT volumes: the reader gives what it can and says what was
// wrong.
class DamagedFloppy : public testing::Test {
 protected:
  void SetUp() override {
    img = scratch.path_of("f.img");
    // One sector a cluster and one reserved sector: cluster n's FAT12 entry
    // lies at 512 + n * 3 / 2, its data at 512 * (33 + n - 2).
    test_support::make_fat(img, 12, 1440, {"-s", "1", "-R", "1", "-r", "224"});
    test_support::put_items(
        img,
        {image_file("FIRST.TXT", long_contents(1500)), image_dir("SUB"),
         image_file("SUB/IN.TXT", "in"), image_file("LAST.TXT", "last")},
        scratch.path_of("staging"));
  }
  std::uint32_t first_cluster(const char* raw) {
    return test_support::first_cluster(img, raw);
  }
  void set_fat12(std::uint32_t cluster, std::uint32_t value) {
    for (std::uint64_t fat : {512, 512 + 9 * 512}) {
      test_support::set_fat12_entry(img, fat, cluster, value);
    }
  }
  scratch_dir scratch;
  std::string img;
};

TEST_F(DamagedFloppy, ChainsThatLoopLeaveOrBreakStopWithWords) {
  std::uint32_t first = first_cluster("FIRST   TXT");
  struct damage {
    const char* name;
    std::uint32_t value;  // FAT entry of FIRST.TXT's second cluster
    const char* said;
    std::size_t readable;  // bytes of FIRST.TXT found
  };
  const damage cases[] = {
      {"loop to itself", first + 1, "the cluster chain loops", 1024},
      {"loop to the start", first, "the cluster chain loops", 1024},
      {"out of range", 0xFEF, "the cluster chain leaves the volume", 1024},
      {"cluster 1", 1, "the cluster chain leaves the volume", 1024},
      {"bad cluster", 0xFF7, "the cluster chain runs into a bad cluster", 1024},
      {"free cluster", 0, "the cluster chain runs into a free cluster", 1024},
      {"early end", 0xFFF, "the cluster chain ends before the file does", 1024},
  };
  for (const damage& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    set_fat12(first + 1, c.value);
    std::shared_ptr<const volume> vol = open_ok(img);
    ASSERT_NE(nullptr, vol);
    directory root = dosfs::read_directory(*vol, dosfs::root_of(*vol));
    ASSERT_EQ(3u, root.entries.size());
    dosfs::file_data data = dosfs::file_contents(*vol, root.entries[0]);
    EXPECT_EQ(c.said, data.damage);
    EXPECT_EQ(c.readable, data.bytes.size);
    EXPECT_EQ("last", contents_of(*vol, root.entries[2]));
  }
}

TEST_F(DamagedFloppy, DirectoryChainThatLoopsGivesItsEntriesOnce) {
  std::uint32_t sub = first_cluster("SUB        ");
  set_fat12(sub, sub);
  std::shared_ptr<const volume> vol = open_ok(img);
  ASSERT_NE(nullptr, vol);
  directory root = dosfs::read_directory(*vol, dosfs::root_of(*vol));
  directory d = dosfs::read_directory(*vol, root.entries[1]);
  EXPECT_EQ("the cluster chain loops", d.damage);
  ASSERT_EQ(1u, d.entries.size());
  EXPECT_STREQ("IN.TXT", d.entries[0].name);
}

TEST_F(DamagedFloppy, ImageShorterThanItsBootSectorSays) {
  // Cut in the middle of FIRST.TXT: the root and the FATs are there.
  std::uint32_t first = first_cluster("FIRST   TXT");
  ASSERT_EQ(0, truncate(img.c_str(), (33 + first - 2 + 1) * 512));
  std::shared_ptr<const volume> vol = open_ok(img);
  ASSERT_NE(nullptr, vol);
  // The clusters up to FIRST.TXT's first are all the image holds.
  EXPECT_EQ("the image is shorter than its boot sector says: it holds " +
                std::to_string(first - 1) + " of the volume's 2847 clusters",
            vol->damage);
  EXPECT_EQ(first - 1, vol->fat.cluster_count);
  directory root = dosfs::read_directory(*vol, dosfs::root_of(*vol));
  ASSERT_EQ(3u, root.entries.size());
  dosfs::file_data data = dosfs::file_contents(*vol, root.entries[0]);
  EXPECT_EQ("the file runs off the image", data.damage);
  EXPECT_EQ(512u, data.bytes.size);
  directory sub = dosfs::read_directory(*vol, root.entries[1]);
  EXPECT_EQ("the directory runs off the image", sub.damage);
  EXPECT_TRUE(sub.entries.empty());
  // Cut within the root directory: its first entries are still given.
  ASSERT_EQ(0, truncate(img.c_str(), 19 * 512 + 64));
  vol = open_ok(img);
  ASSERT_NE(nullptr, vol);
  EXPECT_EQ(0u, vol->fat.cluster_count);
  root = dosfs::read_directory(*vol, dosfs::root_of(*vol));
  EXPECT_EQ("the directory runs off the image", root.damage);
  EXPECT_EQ(2u, root.entries.size());
}

// Loops are found without a mark per cluster: one that goes back into the
// middle of a long chain, first taken before the file's size is reached,
// ends the file where the chain first takes a cluster twice; one that
// closes past the file's end is no damage.
TEST(FatChains, LoopsAreCutWhereAClusterWouldBeTakenTwice) {
  struct loop {
    const char* name;
    std::uint32_t from, to;  // cluster first + from's entry: first + to
    const char* damage;
    std::uint64_t readable;
  };
  const loop loops[] = {
      {"back into the middle", 60, 10, "the cluster chain loops", 61 * 512},
      {"back to the start", 130, 0, "the cluster chain loops", 131 * 512},
      {"after the file's end", 136, 20, "", 70000},
  };
  for (const loop& l : loops) {
    SCOPED_TRACE(l.name);
    scratch_dir scratch;
    std::string img = scratch.path_of("f.img");
    test_support::make_fat(img, 12, 1440, {"-s", "1", "-R", "1"});
    test_support::put_items(img, {image_file("BIG.BIN", big)},
                            scratch.path_of("staging"));
    std::uint32_t first = test_support::first_cluster(img, "BIG     BIN");
    for (std::uint64_t fat : {512, 512 + 9 * 512}) {
      test_support::set_fat12_entry(img, fat, first + l.from, first + l.to);
    }
    std::shared_ptr<const volume> vol = open_ok(img);
    ASSERT_NE(nullptr, vol);
    directory root = dosfs::read_directory(*vol, dosfs::root_of(*vol));
    ASSERT_EQ(1u, root.entries.size());
    dosfs::file_data data = dosfs::file_contents(*vol, root.entries[0]);
    EXPECT_EQ(l.damage, data.damage);
    EXPECT_EQ(l.readable, data.bytes.size);
    std::string bytes(static_cast<std::size_t>(data.bytes.size), '\0');
    dosfs::read_bytes(data.bytes, 0, bytes.data(), bytes.size());
    EXPECT_EQ(big.substr(0, bytes.size()), bytes);
  }
}

// The FAT is read in pieces of 4096 bytes: a FAT12 chain that runs through
// the entry that straddles two pieces (cluster 2730's) reads whole.
TEST(FatChains, ChainThroughTheFatsPiecesReadsWhole) {
  scratch_dir scratch;
  std::string img = scratch.path_of("full.img");
  test_support::make_fat(img, 12, 1440, {"-s", "1", "-R", "1"});
  std::string full = long_contents(2800 * 512);
  test_support::put_items(img, {image_file("FULL.BIN", full)},
                          scratch.path_of("staging"));
  std::shared_ptr<const volume> vol = open_ok(img);
  ASSERT_NE(nullptr, vol);
  directory root = dosfs::read_directory(*vol, dosfs::root_of(*vol));
  ASSERT_EQ(1u, root.entries.size());
  EXPECT_EQ(full, contents_of(*vol, root.entries[0]));
}

// A boot sector that can't describe a volume is none, and the problem says
// why.
TEST_F(DamagedFloppy, ImpossibleBpbIsNoVolumeAndSaysWhy) {
  struct bpb_patch {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::string>> patches;
    const char* why;  // after "holds no FAT or ISO 9660 volume"
  };
  const std::string zero2(2, '\0');
  const bpb_patch cases[] = {
      {"sector size 0",
       {{11, zero2}},
       ": its boot sector gives sectors of 0 bytes"},
      {"sector size 1000",
       {{11, "\xe8\x03"}},
       ": its boot sector gives sectors of 1000 bytes"},
      {"sector size 64",
       {{11, std::string("\x40\x00", 2)}},
       ": its boot sector gives sectors of 64 bytes"},
      {"cluster of 3 sectors",
       {{13, "\x03"}},
       ": its boot sector gives clusters of 3 sectors"},
      {"no reserved sector",
       {{14, zero2}},
       ": its boot sector gives no reserved sector"},
      {"no FAT",
       {{16, std::string(1, '\0')}},
       ": its boot sector gives no FAT"},
      {"media byte 0x12", {{21, "\x12"}}, ""},
      // The 32-bit FAT size, read when the 16-bit one is 0, is 0 as well.
      {"FAT of no sectors",
       {{22, zero2}, {36, std::string(4, '\0')}},
       ": its boot sector gives FATs of no sectors"},
      {"no sectors",
       {{19, zero2}},
       ": its boot sector gives a volume of no sectors"},
      {"metadata past the end",
       {{19, std::string("\x10\x00", 2)}},
       ": its boot sector leaves no room for a cluster"},
  };
  for (const bpb_patch& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const auto& [at, bytes] : c.patches) {
      test_support::patch_bytes(img, at, bytes);
    }
    found_volume found = dosfs::open_image(img.c_str(), 1);
    EXPECT_EQ(nullptr, found.vol);
    EXPECT_EQ(std::string("holds no FAT or ISO 9660 volume") + c.why,
              found.problem);
  }
}

TEST_F(DamagedFloppy, FatTooSmallForTheVolumeStillReadsWhatItDescribes) {
  test_support::patch_bytes(
      img, 22, std::string("\x01\x00", 2));  // 1 sector a FAT, not 9
  std::shared_ptr<const volume> vol = open_ok(img);
  ASSERT_NE(nullptr, vol);
  EXPECT_EQ("the FAT is too small for the volume", vol->damage);
  EXPECT_EQ(339u, vol->fat.cluster_count);  // 341 entries in 512 bytes
}

// With mirroring off, a FAT32 volume's active FAT is the one read.
TEST(Fat32, ReadsTheActiveFatWhenMirroringIsOff) {
  scratch_dir scratch;
  std::string img = scratch.path_of("f32.img");
  test_support::make_fat(img, 32, 34816, {"-s", "1"});
  test_support::put_items(img, {image_file("DATA.BIN", big)},
                          scratch.path_of("staging"));
  std::string image = test_support::read_bytes_of(img);
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    return static_cast<unsigned char>(image[at]) |
           static_cast<unsigned char>(image[at + 1]) << 8;
  };
  std::uint64_t reserved = u16(14);
  std::uint64_t fat_bytes = (u16(36) | std::uint64_t{u16(38)} << 16) * 512;
  // FAT 0 gets a chain that loops at once; FAT 1 keeps the true one.
  std::uint64_t first = test_support::entry_offset(img, "DATA    BIN");
  std::uint32_t cluster = u16(first + 26) | u16(first + 20) << 16;
  std::string self(4, '\0');
  for (int i = 0; i < 4; ++i) {
    self[i] = static_cast<char>(cluster >> (8 * i));
  }
  test_support::patch_bytes(img, reserved * 512 + cluster * 4, self);
  std::shared_ptr<const volume> vol = open_ok(img);
  ASSERT_NE(nullptr, vol);
  directory root = dosfs::read_directory(*vol, dosfs::root_of(*vol));
  ASSERT_EQ(1u, root.entries.size());
  EXPECT_EQ("the cluster chain loops",
            dosfs::file_contents(*vol, root.entries[0]).damage);

  test_support::patch_bytes(
      img, 40, std::string("\x81\x00", 2));  // mirroring off, FAT 1
  vol = open_ok(img);
  ASSERT_NE(nullptr, vol);
  EXPECT_EQ(reserved * 512 + fat_bytes, vol->fat.fat_offset);
  EXPECT_EQ(big, contents_of(*vol, root.entries[0]));

  test_support::patch_bytes(img, 40, std::string("\x85\x00", 2));  // FAT 5 of 2
  vol = open_ok(img);
  ASSERT_NE(nullptr, vol);
  EXPECT_EQ("the active FAT does not exist; read the first", vol->damage);
}

// The boot sector's counts of sectors for a smaller sector size, each part
// of the volume staying at the byte where it is: mkfs.fat makes no sector
// below 512 bytes and mtools reads none above 8192, so those volumes are
// filled, or made, through a view of other sectors.
std::string bpb_for_smaller_sectors(std::string boot, std::uint32_t size) {
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    return static_cast<unsigned char>(boot[at]) |
           static_cast<unsigned char>(boot[at + 1]) << 8;
  };
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    boot[at] = static_cast<char>(v);
    boot[at + 1] = static_cast<char>(v >> 8);
  };
  std::uint32_t k = u16(11) / size;
  std::uint64_t total =
      (u16(19) != 0 ? u16(19) : u16(32) | std::uint64_t{u16(34)} << 16) * k;
  EXPECT_LE(boot[13] * k, 128u);
  put16(11, size);
  boot[13] = static_cast<char>(boot[13] * k);
  put16(14, u16(14) * k);
  put16(22, u16(22) * k);
  put16(19, total < 65536 ? static_cast<std::uint32_t>(total) : 0);
  put16(32, total < 65536 ? 0 : static_cast<std::uint32_t>(total));
  put16(34, total < 65536 ? 0 : static_cast<std::uint32_t>(total >> 16));
  return boot;
}

class SectorSizes : public testing::TestWithParam<std::uint32_t> {};

// Every sector size a boot sector can give: powers of two from 128 to
// 32768 bytes.
TEST_P(SectorSizes, AreRead) {
  std::uint32_t size = GetParam();
  scratch_dir scratch;
  std::string img = scratch.path_of("disk.img");
  // Clusters of 4096 bytes or more, at most 1024 of them; a root of whole
  // sectors in every view (mtools, unlike DOS, counts a part sector of the
  // root as none).
  std::uint32_t made = std::max<std::uint32_t>(size, 512);
  test_support::make_fat(
      img, 12, 4096,
      {"-S", std::to_string(made), "-s",
       std::to_string(std::max<std::uint32_t>(1, 4096 / made)), "-r",
       std::to_string((7168 + made - 1) / made * made / 32)});
  std::string boot = test_support::read_bytes_of(img).substr(0, 64);
  if (size > 8192) {
    test_support::patch_bytes(img, 0, bpb_for_smaller_sectors(boot, 512));
  }
  const std::vector<image_item> items = {
      image_file("README.TXT", "hello\n", t1), image_dir("GAMES"),
      image_file("GAMES/DOOM.EXE", big, t2)};
  test_support::put_items(img, items, scratch.path_of("staging"));
  if (size > 8192) {
    test_support::patch_bytes(img, 0, boot);
  } else if (size < 512) {
    test_support::patch_bytes(img, 0, bpb_for_smaller_sectors(boot, size));
  }
  std::shared_ptr<const volume> vol = open_ok(img);
  ASSERT_NE(nullptr, vol);
  EXPECT_EQ(size, vol->fat.sector_size);
  EXPECT_EQ("", vol->damage);
  directory root = dosfs::read_directory(*vol, dosfs::root_of(*vol));
  EXPECT_EQ("", root.damage);
  expect_entries(
      {{"README.TXT", false, 6, dos_date(1994, 5, 31), dos_time(6, 22, 10)},
       {"GAMES", true, 0,
        root.entries.size() > 1 ? root.entries[1].date : std::uint16_t{0},
        root.entries.size() > 1 ? root.entries[1].time : std::uint16_t{0}}},
      root);
  ASSERT_EQ(2u, root.entries.size());
  EXPECT_EQ("hello\n", contents_of(*vol, root.entries[0]));
  directory games = dosfs::read_directory(*vol, root.entries[1]);
  ASSERT_EQ(1u, games.entries.size());
  EXPECT_EQ(big, contents_of(*vol, games.entries[0]));
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, SectorSizes,
                         testing::Values(128, 256, 512, 1024, 2048, 4096, 8192,
                                         16384, 32768),
                         [](const testing::TestParamInfo<std::uint32_t>& p) {
                           return "Bytes" + std::to_string(p.param);
                         });

// A boot sector laid out for FAT32 (a 16-bit FAT size of 0, a root
// cluster, no fixed root) is FAT32 whatever its cluster count, as
// mkfs.fat -F 32 makes on 20 MB: one of 40,000 clusters, which the count
// alone calls FAT16. mtools reads such a volume as FAT16 too, so the files
// go onto a larger one, which is then cut to 40,000 clusters.
TEST(Fat32, WithFewerClustersThanTheCountRuleWantsIsFat32) {
  scratch_dir scratch;
  std::string img = scratch.path_of("small32.img");
  test_support::make_fat(img, 32, 34816, {"-s", "1"});
  test_support::put_items(img, tree, scratch.path_of("staging"));
  test_support::delete_item(img, "GONE.TXT");
  std::string image = test_support::read_bytes_of(img);
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    return static_cast<unsigned char>(image[at]) |
           static_cast<unsigned char>(image[at + 1]) << 8;
  };
  std::uint32_t meta = u16(14) + 2 * (u16(36) | u16(38) << 16);
  std::uint32_t total = meta + 40000;
  std::string field(4, '\0');
  for (int i = 0; i < 4; ++i) {
    field[i] = static_cast<char>(total >> (8 * i));
  }
  test_support::patch_bytes(img, 32, field);
  ASSERT_EQ(0, truncate(img.c_str(), std::uint64_t{total} * 512));
  std::shared_ptr<const volume> vol = open_ok(img);
  ASSERT_NE(nullptr, vol);
  EXPECT_EQ(dosfs::fat32, vol->kind);
  EXPECT_EQ(40000u, vol->fat.cluster_count);
  EXPECT_EQ("", vol->damage);
  directory root = dosfs::read_directory(*vol, dosfs::root_of(*vol));
  ASSERT_EQ(tree_root.size(), root.entries.size());
  EXPECT_STREQ("GAMES", root.entries[1].name);
  directory games = dosfs::read_directory(*vol, root.entries[1]);
  expect_entries(tree_games, games);
  EXPECT_EQ(big, contents_of(*vol, games.entries[0]));
}

// A boot sector that claims far more than its image: the clusters read are
// the ones the image holds, and nothing is sized by the claim.
TEST(Fat32, BootSectorClaimingMoreClustersThanTheImageHoldsIsCutToTheImage) {
  struct claim {
    const char* name;
    std::uint32_t fat_sectors;  // each of two FATs
    const char* damage;
    std::uint32_t usable;
  };
  const claim claims[] = {
      // Two FATs of 1 GiB: the image ends within the first.
      {"FAT of 2^28 entries", 1u << 21,
       "the image is shorter than its boot sector says: it holds 0 of the "
       "volume's 268435440 clusters",
       0},
      // A FAT of one sector describes 126 clusters; the image holds the
      // data of 122 of them.
      {"FAT of one sector", 1,
       "the FAT is too small for the volume; the image is shorter than its "
       "boot sector says: it holds 122 of the volume's 126 clusters",
       122},
  };
  for (const claim& c : claims) {
    SCOPED_TRACE(c.name);
    scratch_dir scratch;
    std::string boot(512, '\0');
    auto put = [&](std::size_t at, std::uint64_t v, int n) {
      for (int i = 0; i < n; ++i) {
        boot[at + i] = static_cast<char>(v >> (8 * i));
      }
    };
    put(11, 512, 2);  // sector size
    put(13, 1, 1);    // a sector a cluster
    put(14, 4, 2);    // reserved sectors
    put(16, 2, 1);    // FATs
    put(21, 0xF8, 1);
    put(32, 4 + 2 * std::uint64_t{c.fat_sectors} + 0x0FFFFFF0, 4);
    put(36, c.fat_sectors, 4);
    put(44, 2, 4);  // root cluster
    boot[510] = 0x55;
    boot[511] = static_cast<char>(0xAA);
    std::string image = boot + std::string(64 * 1024 - 512, '\0');
    scratch.write_file("claim.img", image);
    std::shared_ptr<const volume> vol = open_ok(scratch.path_of("claim.img"));
    ASSERT_NE(nullptr, vol);
    EXPECT_EQ(dosfs::fat32, vol->kind);
    EXPECT_EQ(c.damage, vol->damage);
    EXPECT_EQ(c.usable, vol->fat.cluster_count);
    directory root = dosfs::read_directory(*vol, dosfs::root_of(*vol));
    EXPECT_TRUE(root.entries.empty());
  }
}

// DOS gives drives in this order: the first primary DOS partition (the
// active one when several are), every logical drive of the extended
// partition, then the other primary DOS partitions. Linux's extended
// partition (0x85) is none to DOS.
TEST(PartitionedImages, NumberVolumesAsDosGivesDrives) {
  struct layout {
    const char* name;
    const char* table;                  // sfdisk's script, after "label: dos"
    std::vector<std::uint64_t> fat_at;  // sectors with a FAT volume
    std::vector<std::uint64_t> want;    // those, by volume number
  };
  const layout layouts[] = {
      {"second primary active",
       "start=2048, size=16384, type=6\n"
       "start=18432, size=16384, type=6, bootable\n"
       "start=34816, size=20480, type=5\n"
       "start=36864, size=16384, type=6\n",
       {2048, 18432, 36864},
       {18432, 36864, 2048}},
      {"none active",
       "start=2048, size=16384, type=e\n"
       "start=18432, size=20480, type=f\n"
       "start=20480, size=16384, type=6\n"
       "start=38912, size=16384, type=b\n",
       {2048, 20480, 38912},
       {2048, 20480, 38912}},
      {"extended first, then two primaries",
       "start=2048, size=20480, type=5\n"
       "start=4096, size=16384, type=6\n"
       "start=22528, size=16384, type=6\n"
       "start=38912, size=16384, type=6\n",
       {4096, 22528, 38912},
       {22528, 4096, 38912}},
      {"Linux extended",
       "start=2048, size=16384, type=6\n"
       "start=18432, size=20480, type=85\n"
       "start=20480, size=16384, type=6\n",
       {2048, 20480},
       {2048}},
  };
  for (const layout& l : layouts) {
    SCOPED_TRACE(l.name);
    scratch_dir scratch;
    std::string img = scratch.path_of("hd.img");
    scratch.write_file("hd.img", "");
    ASSERT_EQ(0, truncate(img.c_str(), 40 << 20));
    test_support::partition(img, std::string("label: dos\n") + l.table);
    for (std::uint64_t sector : l.fat_at) {
      test_support::run_tool("mkfs.fat", {"-F", "16", "-s", "1", "--offset",
                                          std::to_string(sector), img, "8192"});
      std::string name = "AT" + std::to_string(sector) + ".TXT";
      test_support::put_items(test_support::volume_at(img, sector * 512),
                              {image_file(name, name)},
                              scratch.path_of("staging"));
    }
    for (std::size_t i = 0; i < l.want.size(); ++i) {
      SCOPED_TRACE(i + 1);
      std::shared_ptr<const volume> vol = open_ok(img, static_cast<int>(i + 1));
      ASSERT_NE(nullptr, vol);
      directory root = dosfs::read_directory(*vol, dosfs::root_of(*vol));
      ASSERT_EQ(1u, root.entries.size());
      EXPECT_EQ("AT" + std::to_string(l.want[i]) + ".TXT",
                root.entries[0].name);
    }
    EXPECT_EQ(
        "has no DOS volume " + std::to_string(l.want.size() + 1) + " (it has " +
            std::to_string(l.want.size()) + ")",
        dosfs::open_image(img.c_str(), static_cast<int>(l.want.size() + 1))
            .problem);
  }
}

}  // namespace
