// jex and qorl on disk images, end to end: image drives of every kind
// (FAT12, FAT16 and FAT32, partitioned disks, ISO 9660, a fixed VHD),
// images inside trees with -m, damaged images and images that hold no
// volume. The images are built by Debian's own tools when the suite starts
// (support/disk_images.h); what the listings must hold is spelled out from
// what was put on them.
//
// Every run gets TZ=UTC0: an image's dates are raw DOS fields and must not
// move with the zone, and the host files' dates are set in UTC. JEXTHREADS
// is passed on, so the walk of trees with images in them is tested on one
// thread and on several.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"
#include "support/cd_writer.h"
#include "support/disk_images.h"
#include "support/floppy_writers.h"
#include "support/listing_builder.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/vhd_writer.h"

// Under a sanitizer a program's memory is the sanitizer's as much as its
// own; bounds on it are then taken over a run that needs next to none.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QORL_TEST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QORL_TEST_UNDER_SANITIZER 1
#endif
#endif

namespace {

using test_support::dos_date;
using test_support::dos_time;
using test_support::image_dir;
using test_support::image_file;
using test_support::listing_builder;
using test_support::program_result;
using test_support::run_options;
using test_support::scratch_dir;
using test_support::utc_time;

const std::string jex_binary = JEX_BINARY;
const std::string qorl_binary = QORL_BINARY;

const std::uint16_t d93 = dos_date(1993, 3, 10);
const std::uint16_t t93 = dos_time(6, 0, 0);
const std::time_t t94 = utc_time(1994, 5, 31, 6, 22, 10);
const std::uint16_t d94 = dos_date(1994, 5, 31);
const std::uint16_t t94_dos = dos_time(6, 22, 10);

std::string bytes_of_size(std::size_t n, char fill) {
  return std::string(n, fill);
}

// A disk of mib MiB partitioned as sfdisk's script says, with a FAT16
// volume of 4 MiB at each sector given, holding one file.
struct fat16_at {
  unsigned sector;
  const char* file;
  const char* contents;
};

void make_partitioned_disk(const std::string& path, int mib,
                           const std::string& script,
                           const std::vector<fat16_at>& volumes,
                           const std::string& staging) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).close();
  truncate(path.c_str(), static_cast<off_t>(mib) << 20);
  test_support::partition(path, "label: dos\n" + script);
  for (const fat16_at& v : volumes) {
    test_support::run_tool("mkfs.fat",
                           {"-F", "16", "-s", "1", "--offset",
                            std::to_string(v.sector), path, "4096"});
    test_support::put_items(test_support::volume_at(path, v.sector * 512ull),
                            {test_support::image_file(v.file, v.contents)},
                            staging);
  }
}

// A container qemu-img writes: its -O format and options, the file the
// floppy is written to, and the name the small floppy has in the folder
// of containers.
struct container_case {
  const char* name;
  std::vector<std::string> qemu_format;
  const char* file;
  const char* in_tree;
};

const container_case containers[] = {
    {"ImageDisk", {}, "floppy.imd", "SMALL.IMD"},
    {"TeleDisk", {}, "floppy.td0", "SMALL.TD0"},
    {"TeleDiskAdvancedCompression", {}, "packed.td0", "PACKED.TD0"},
    {"DynamicVhd", {"vpc"}, "floppy.vhd", "SMALL.VHD"},
    {"FixedVhd", {"vpc", "-o", "subformat=fixed"}, "fixed.vhd", "FIXED.VHD"},
    {"Vdi", {"vdi"}, "floppy.vdi", "SMALL.VDI"},
    {"Qcow2Version3", {"qcow2"}, "floppy.qcow2", "SMALL.QCO"},
    {"Qcow2Version2", {"qcow2", "-o", "compat=0.10"}, "v2.qcow2", "V2.QCO"},
    {"Qcow2SmallClusters",
     {"qcow2", "-o", "cluster_size=512"},
     "small.qcow2",
     "SMALLCL.QCO"},
    {"MonolithicSparseVmdk", {"vmdk"}, "floppy.vmdk", "SMALL.VMD"},
    {"StreamOptimizedVmdk",
     {"vmdk", "-o", "subformat=streamOptimized"},
     "stream.vmdk",
     "STREAM.VMD"},
    {"CompressedQcow2", {"qcow2", "-c"}, "packed.qcow2", "PACKED.QCO"},
    {"CompressedQcow2SmallClusters",
     {"qcow2", "-c", "-o", "cluster_size=4096"},
     "packed4k.qcow2",
     "PACKED4K.QCO"},
    // Over the dynamic VHD above, beside it and in a folder below.
    {"DifferencingVhd", {}, "diff.vhd", "DIFF.VHD"},
    {"DifferencingVhdParentInASubfolder", {}, "diffsub.vhd", "DIFFSUB.VHD"},
};

// Writes child, a differencing VHD over the dynamic VHD parent_vhd (which
// qemu-img wrote of raw), naming it by relative: its disk is raw with its
// last sector changed, so that its one block holds that sector and leaves
// every other to the parent.
void write_differencing(const std::string& child, const std::string& raw,
                        const std::string& parent_vhd,
                        const std::string& relative) {
  std::string parent = test_support::read_bytes_of(parent_vhd);
  std::string changed = raw;
  changed.replace(changed.size() - 512, 512, std::string(512, '\x55'));
  test_support::vhd_parent p{parent.substr(parent.size() - 512 + 68, 16),
                             relative, "", "BASE.VHD"};
  std::ofstream(child, std::ios::binary | std::ios::trunc)
      << test_support::differencing_vhd_of(changed, raw, 2 << 20,
                                           std::string(16, '\x42'), p);
}

// In folder (a prefix of paths, "" or "vm/"), beside the dynamic VHD
// parent: a copy of it in the folder below, and differencing VHDs over
// each, beside (child) and below (child_below).
void write_differencing_pair(const test_support::scratch_dir& s,
                             const std::string& folder, const std::string& raw,
                             const std::string& parent,
                             const std::string& below, const std::string& child,
                             const std::string& child_below) {
  std::string parent_path = s.path_of(folder + parent);
  s.make_dir(folder + below);
  s.write_file(folder + below + "/" + parent,
               test_support::read_bytes_of(parent_path));
  write_differencing(s.path_of(folder + child), raw, parent_path,
                     ".\\" + parent);
  write_differencing(s.path_of(folder + child_below), raw, parent_path,
                     below + "\\" + parent);
}

void PrintTo(const container_case& c, std::ostream* os) {
  *os << c.name;
}

std::vector<std::string> args_with(std::vector<std::string> args,
                                   const std::string& from,
                                   const std::string& to) {
  args.push_back(from);
  args.push_back(to);
  return args;
}

// The images and trees every case here uses, built once.
class Images : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch = new scratch_dir;
    const scratch_dir& s = *scratch;
    s.make_dir("out");
    s.make_dir("staging");
    std::string staging = s.path_of("staging");

    // A floppy: directory order as put in, a long name (DOS sees its short
    // one), a deleted file, a hidden one, a name with an OEM byte.
    std::string floppy = s.path_of("floppy.img");
    test_support::make_fat(floppy, 12, 1440, {"-n", "FLOPPY"});
    test_support::put_items(
        floppy,
        {image_file("README.TXT", "read me\n", t94), image_dir("GAMES"),
         image_file("GAMES/DOOM.EXE", bytes_of_size(5000, 'd')),
         image_file("GAMES/KEEN4.EXE", "keen"), image_file("ZETA.BIN", ""),
         image_file("Long File Name.txt", "long"), image_file("GONE.TXT", "x"),
         image_file("HIDDEN.SYS", "h"), image_file("OEM.TXT", "oem")},
        staging);
    test_support::delete_item(floppy, "GONE.TXT");
    test_support::run_tool("mattrib", {"-i", floppy, "+h", "::/HIDDEN.SYS"});
    test_support::patch_bytes(floppy,
                              test_support::entry_offset(floppy, "OEM     TXT"),
                              "\x8E"
                              "OEM    TXT");

    // A disk of a primary FAT16 volume and two logical ones.
    std::string hd = s.path_of("hd.img");
    s.write_file("hd.img", "");
    truncate(hd.c_str(), 40 << 20);
    test_support::partition(hd,
                            "label: dos\n"
                            "start=2048, size=16384, type=6\n"
                            "start=18432, size=63488, type=f\n"
                            "start=20480, size=16384, type=6\n"
                            "start=38912, size=16384, type=e\n");
    const char* part_files[] = {"PRIMARY.TXT", "LOGICAL1.TXT", "LOGICAL2.TXT"};
    const unsigned part_sectors[] = {2048, 20480, 38912};
    for (int i = 0; i < 3; ++i) {
      test_support::run_tool("mkfs.fat",
                             {"-F", "16", "-s", "1", "--offset",
                              std::to_string(part_sectors[i]), hd, "8192"});
      test_support::put_items(
          test_support::volume_at(hd, part_sectors[i] * 512ull),
          {image_file(part_files[i], part_files[i])}, staging);
    }

    // In a tree: the disk above as a .HDD, and a disk of one DOS volume
    // (with a partition of another kind beside it), as a .DD.
    s.make_dir("parts");
    s.write_file("parts/HD.HDD", test_support::read_bytes_of(hd));
    make_partitioned_disk(s.path_of("parts/ONE.DD"), 12,
                          "start=2048, size=8192, type=83\n"
                          "start=10240, size=8192, type=6\n",
                          {{10240, "ONLY.TXT", "only"}}, staging);

    // A disk of two DOS volumes whose first holds no file system.
    s.make_dir("gap");
    make_partitioned_disk(s.path_of("gap/GAP.HDD"), 12,
                          "start=2048, size=8192, type=6\n"
                          "start=10240, size=8192, type=6\n",
                          {{10240, "SECOND.TXT", "second"}}, staging);

    // A FAT32 volume in a fixed VHD.
    std::string vhd = s.path_of("disk.vhd");
    test_support::make_fat(vhd, 32, 34816, {"-s", "1"});
    test_support::put_items(
        vhd, {image_dir("DOS"), image_file("DOS/COMMAND.COM", "command", t94)},
        staging);
    std::string footer(512, '\0');
    footer.replace(0, 8, "conectix");
    footer[63] = 2;
    test_support::patch_bytes(vhd, test_support::read_bytes_of(vhd).size(),
                              footer);

    // The floppy, and the small one below, in each container qemu-img
    // writes, and three damaged: a VDI whose map puts its second block past
    // the image's end, a dynamic VHD cut short 64 KiB into its one block
    // (after the floppy's files), and a qcow2 whose cluster table claims
    // 2^20 entries.
    s.make_dir("vm");
    for (const container_case& c : containers) {
      if (c.qemu_format.empty()) {
        continue;  // written below
      }
      std::vector<std::string> args = {"convert", "-q", "-f", "raw", "-O"};
      args.insert(args.end(), c.qemu_format.begin(), c.qemu_format.end());
      test_support::run_tool("qemu-img",
                             args_with(args, floppy, s.path_of(c.file)));
    }
    std::string floppy_bytes = test_support::read_bytes_of(floppy);
    write_differencing_pair(s, "", floppy_bytes, "floppy.vhd", "parents",
                            "diff.vhd", "diffsub.vhd");
    test_support::run_tool("qemu-img", {"convert", "-q", "-f", "raw", "-O",
                                        "vdi", floppy, s.path_of("cut.vdi")});
    std::string vdi = test_support::read_bytes_of(s.path_of("cut.vdi"));
    std::uint32_t map_at = static_cast<unsigned char>(vdi[0x154]) |
                           static_cast<unsigned char>(vdi[0x155]) << 8;
    test_support::patch_bytes(s.path_of("cut.vdi"), map_at + 4,
                              "\xf0\xff\xff\x7f");
    s.write_file("cut.vhd", test_support::read_bytes_of(s.path_of("floppy.vhd"))
                                .substr(0, 2560 + 65536));
    test_support::run_tool("qemu-img",
                           {"convert", "-q", "-f", "raw", "-O", "qcow2", floppy,
                            s.path_of("long.qcow2")});
    test_support::patch_bytes(s.path_of("long.qcow2"), 36,
                              std::string("\0\x10\0\0", 4));

    // The floppy as ImageDisk and TeleDisk store it, each checked by
    // dsktrans reading it back; and damaged: an ImageDisk of two sectors
    // of the last track lost, one not read and one read with an error, and
    // a TeleDisk whose header's CRC is wrong.
    const test_support::floppy_shape shape;
    s.write_file("floppy.imd", test_support::imd_of(floppy_bytes, shape));
    s.write_file("floppy.td0", test_support::td0_of(floppy_bytes, shape));
    s.write_file("packed.td0",
                 test_support::td0_of(floppy_bytes, shape, {true, false}));
    // dsktrans (libdsk 1.5) can't decode the last 8 to 15 bits of a
    // compressed TeleDisk: its bit reader gives up once the file's last
    // byte is in its buffer, not once the buffer is spent, and so loses the
    // end of the last sector for about half of all floppies. It is given
    // a copy with two zero bytes after the end, which a sound decoder
    // never reads (the end-of-image track comes first), so that every bit
    // of what we wrote is checked.
    s.write_file("packed-check.td0",
                 test_support::read_bytes_of(s.path_of("packed.td0")) +
                     std::string(2, '\0'));
    for (auto [file, type] :
         {std::pair{"floppy.imd", "imd"}, std::pair{"floppy.td0", "tele"},
          std::pair{"packed-check.td0", "tele"}}) {
      std::string back = s.path_of(std::string(file) + ".raw");
      test_support::run_tool(
          "dsktrans", {"-itype", type, s.path_of(file), "-otype", "raw", back});
      ASSERT_EQ(floppy_bytes, test_support::read_bytes_of(back)) << file;
    }
    s.write_file("lost.imd",
                 test_support::imd_of(floppy_bytes, shape, {{2878}, {2879}}));
    s.write_file("crc.td0",
                 test_support::td0_of(floppy_bytes, shape, {false, true}));

    // A CD.
    s.make_dir("cd");
    s.make_dir("cd/SETUP");
    s.write_file("cd/SETUP/INSTALL.EXE", "install");
    s.set_mtime("cd/SETUP/INSTALL.EXE", t94);
    s.write_file("cd/README", "read me\n");
    s.set_mtime("cd/README", t94);
    test_support::make_iso(s.path_of("cd.iso"), s.path_of("cd"));
    // The CD in raw sectors of mode 1 and of mode 2 form 1, each checked by
    // bchunk reading it back to the ISO image through a sheet.
    std::string iso = test_support::read_bytes_of(s.path_of("cd.iso"));
    for (auto [file, mode, track] :
         {std::tuple{"mode1.bin", test_support::mode1, "MODE1/2352"},
          std::tuple{"mode2.bin", test_support::mode2_form1, "MODE2/2352"}}) {
      s.write_file(file, test_support::raw_cd_of(iso, mode));
      s.write_file("check.cue", std::string("FILE \"") + file +
                                    "\" BINARY\n  TRACK 01 " + track +
                                    "\n    INDEX 01 00:00:00\n");
      test_support::run_tool("bchunk", {s.path_of(file), s.path_of("check.cue"),
                                        s.path_of("back")});
      std::string back = test_support::read_bytes_of(s.path_of("back01.iso"));
      ASSERT_EQ(iso, back) << file;
    }

    // The CD in a folder of cue sheets, with the ISO image beside them:
    // one BIN of mode 1; an audio track and a data track of mode 2 in two
    // BINs, one named with spaces; an audio track, then a data track of
    // mode 1 after a pregap of 2 seconds in one BIN; the ISO image as a
    // data track of mode 1 of 2048-byte sectors. And in another, sheets
    // that name a missing file and a file outside their directory.
    s.make_dir("cue");
    s.write_file("cue/CD.ISO", iso);
    std::string mode1 = test_support::raw_cd_of(iso, test_support::mode1);
    std::string second_of_audio(75 * 2352, '\x11');
    s.write_file("cue/GAME.BIN", mode1);
    s.write_file("cue/GAME.CUE",
                 "FILE \"GAME.BIN\" BINARY\r\n  TRACK 01 MODE1/2352\r\n"
                 "    INDEX 01 00:00:00\r\n");
    s.write_file("cue/Mixed Audio.bin", second_of_audio);
    s.write_file("cue/MIXEDD.BIN",
                 test_support::raw_cd_of(iso, test_support::mode2_form1));
    s.write_file("cue/MIXED.CUE",
                 "REM two files\nFILE \"Mixed Audio.bin\" BINARY\n"
                 "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                 "FILE \"MIXEDD.BIN\" BINARY\n  TRACK 02 MODE2/2352\n"
                 "    INDEX 01 00:00:00\n");
    s.write_file("cue/ONE.BIN",
                 second_of_audio + std::string(150 * 2352, '\0') + mode1);
    s.write_file("cue/ONE.CUE",
                 "FILE ONE.BIN BINARY\n  TRACK 01 AUDIO\n    INDEX 01 "
                 "00:00:00\n  TRACK 02 MODE1/2352\n    INDEX 00 00:01:00\n"
                 "    INDEX 01 00:03:00\n");
    s.write_file("cue/PLAIN.DAT", iso);
    s.write_file("cue/PLAIN.CUE",
                 "FILE \"PLAIN.DAT\" BINARY\n  TRACK 01 MODE1/2048\n"
                 "    INDEX 01 00:00:00\n");
    s.make_dir("cuebad");
    s.write_file("cuebad/GONE.CUE",
                 "FILE \"GONE.BIN\" BINARY\n  TRACK 01 MODE1/2352\n"
                 "    INDEX 01 00:00:00\n");
    s.write_file("cuebad/OUT.CUE",
                 "FILE \"../mode1.bin\" BINARY\n  TRACK 01 MODE1/2352\n"
                 "    INDEX 01 00:00:00\n");
    // The sheets bchunk reads back to the ISO image: each of one file.
    for (const char* sheet : {"GAME", "PLAIN"}) {
      std::string bin =
          std::string("cue/") + sheet + (sheet[0] == 'G' ? ".BIN" : ".DAT");
      test_support::run_tool(
          "bchunk",
          {s.path_of(bin), s.path_of(std::string("cue/") + sheet + ".CUE"),
           s.path_of("sheet")});
      ASSERT_EQ(iso, test_support::read_bytes_of(s.path_of("sheet01.iso")))
          << sheet;
    }

    // A floppy whose directory SUB's chain loops, and whose SUB\INNER
    // directory lies where SUB does.
    std::string looped = s.path_of("looped.img");
    test_support::make_fat(looped, 12, 1440, {"-s", "1", "-R", "1"});
    test_support::put_items(
        looped,
        {image_dir("SUB"), image_dir("SUB/INNER"),
         image_file("SUB/IN.TXT", "in"), image_file("LAST.TXT", "last")},
        staging);
    std::string image = test_support::read_bytes_of(looped);
    std::uint64_t sub = test_support::entry_offset(looped, "SUB        ");
    std::uint64_t inner = test_support::entry_offset(looped, "INNER      ");
    test_support::patch_bytes(looped, inner + 26, image.substr(sub + 26, 2));
    std::uint32_t cluster = test_support::first_cluster(looped, "SUB        ");
    for (std::uint64_t fat : {512, 512 + 9 * 512}) {
      test_support::set_fat12_entry(looped, fat, cluster, cluster);
    }

    // A floppy with a tree deeper than a DOS path reaches (C: and seven
    // levels of 9 bytes is 65; the eighth would be 74), a name with a '/'
    // patched in, which no DOS path can carry, and a file whose chain ends
    // before its size.
    std::string deep = s.path_of("deep.img");
    test_support::make_fat(deep, 12, 1440, {"-s", "1", "-R", "1"});
    std::vector<test_support::image_item> levels;
    std::string level_path;
    for (int i = 1; i <= 8; ++i) {
      level_path +=
          (i == 1 ? "" : "/") + std::string("LEVEL00") + std::to_string(i);
      levels.push_back(image_dir(level_path));
    }
    levels.push_back(image_file(level_path + "/TOO.DEE", "deep"));
    levels.push_back(image_file("SLASH.TXT", "slash"));
    levels.push_back(image_file("SHORT.TXT", bytes_of_size(1500, 's')));
    test_support::put_items(deep, levels, staging);
    test_support::patch_bytes(
        deep, test_support::entry_offset(deep, "SLASH   TXT"), "SL/SH   TXT");
    std::uint32_t short_first =
        test_support::first_cluster(deep, "SHORT   TXT");
    for (std::uint64_t fat : {512, 512 + 9 * 512}) {
      test_support::set_fat12_entry(deep, fat, short_first + 1, 0xFFF);
    }
    s.make_dir("e");
    s.write_file("e/SHORT.TXT", bytes_of_size(1500, 's'));

    // A floppy with names that hold a zero byte, which ends a DOS name:
    // a file, a directory with its subtree, and an entry with nothing
    // before its zero.
    std::string zero = s.path_of("zero.img");
    test_support::make_fat(zero, 12, 1440);
    test_support::put_items(
        zero,
        {image_file("ZERO1.TXT", "the same bytes"), image_dir("ZERO2"),
         image_file("ZERO2/IN.TXT", "in"), image_file("ZERO3.TXT", "none")},
        staging);
    const std::pair<const char*, std::string> zero_names[] = {
        {"ZERO1   TXT", std::string("AB\0CD   TXT", 11)},
        {"ZERO2      ", std::string("SUB\0       ", 11)},
        {"ZERO3   TXT", std::string(" \0        X", 11)},
    };
    for (const auto& [entry, raw] : zero_names) {
      test_support::patch_bytes(zero, test_support::entry_offset(zero, entry),
                                raw);
    }
    s.make_dir("z");
    s.write_file("z/AB", "the same bytes");
    s.set_mtime("z/AB", utc_time(1993, 3, 10, 6, 0, 0));

    // A floppy with two files of one name and one size, which DOS would
    // open as one; a host tree with the contents of the first.
    std::string twice = s.path_of("twice.img");
    test_support::make_fat(twice, 12, 1440);
    test_support::put_items(
        twice,
        {image_file("AAA.TXT", "first!"), image_file("BBB.TXT", "second")},
        staging);
    test_support::patch_bytes(
        twice, test_support::entry_offset(twice, "BBB     TXT"), "AAA     TXT");
    s.make_dir("f");
    s.write_file("f/AAA.TXT", "first!");
    s.set_mtime("f/AAA.TXT", utc_time(1993, 3, 10, 6, 0, 0));

    // A floppy with two names of nothing but spaces, which DOS can't show.
    std::string spaces = s.path_of("spaces.img");
    test_support::make_fat(spaces, 12, 1440);
    test_support::put_items(
        spaces,
        {image_file("AAA.TXT"), image_file("BBB.TXT"), image_file("OK.TXT")},
        staging);
    for (const char* raw : {"AAA     TXT", "BBB     TXT"}) {
      test_support::patch_bytes(spaces, test_support::entry_offset(spaces, raw),
                                std::string(11, ' '));
    }

    // A CD with two versions of one name, and one with a file stored in
    // two extents, the first of 4 GiB - 2 KiB (its bytes are never read).
    s.make_dir("v");
    s.write_file("v/AAA.TXT", "first!");
    s.write_file("v/BBB.TXT", "second");
    s.set_mtime("v/AAA.TXT", t94);
    std::string versions = s.path_of("versions.iso");
    test_support::make_iso(versions, s.path_of("v"));
    test_support::patch_bytes(
        versions, test_support::iso_record_offset(versions, "BBB.TXT;1") + 33,
        "AAA.TXT;2");
    s.make_dir("x");
    s.write_file("x/BIG.DAT", bytes_of_size(3000, 'b'));
    s.write_file("x/BIH.DAT", bytes_of_size(3000, 'h'));
    s.write_file("x/SETUP.EXE", "setup");
    std::string extents = s.path_of("extents.iso");
    test_support::make_iso(extents, s.path_of("x"));
    std::uint64_t first = test_support::iso_record_offset(extents, "BIG.DAT;1");
    std::uint64_t last = test_support::iso_record_offset(extents, "BIH.DAT;1");
    test_support::patch_bytes(extents, first + 10,
                              test_support::both_endian32(0xFFFFF800));
    test_support::patch_bytes(extents, first + 25, "\x80");
    test_support::patch_bytes(extents, last + 33, "BIG.DAT;1");

    // A floppy with names that begin with '!'.
    std::string bang = s.path_of("bang.img");
    test_support::make_fat(bang, 12, 1440);
    test_support::put_items(
        bang,
        {image_dir("SUB"), image_dir("SUB/!H"), image_file("SUB/!H/IN.TXT"),
         image_file("SUB/!A.TXT"), image_file("SUB/OTHER.TXT")},
        staging);

    // A floppy whose names hold the byte 0x9B: the cent sign in code page
    // 437, and CSI to a terminal that takes 8-bit controls. One name holds
    // a control byte too, which no DOS path can carry; the other is the
    // last level of a tree deeper than a DOS path reaches.
    std::string c1 = s.path_of("c1.img");
    test_support::make_fat(c1, 12, 1440, {"-s", "1", "-R", "1"});
    std::vector<test_support::image_item> c1_items;
    level_path.clear();
    for (int i = 1; i <= 8; ++i) {
      level_path +=
          (i == 1 ? "" : "/") + std::string("LEVEL00") + std::to_string(i);
      c1_items.push_back(image_dir(level_path));
    }
    c1_items.push_back(image_file("BAD.TXT", "bad"));
    c1_items.push_back(image_file("OK.TXT", "ok"));
    test_support::put_items(c1, c1_items, staging);
    test_support::patch_bytes(c1, test_support::entry_offset(c1, "BAD     TXT"),
                              "\x9b\x01"
                              "BAD   TXT");
    test_support::patch_bytes(c1, test_support::entry_offset(c1, "LEVEL008   "),
                              "\x9b");

    // Not images: text, a VHD's footer of no known type, and a floppy whose
    // boot sector gives sectors of 1000 bytes.
    s.write_file("text.img", std::string(4096, 't'));
    s.write_file("sectors.img", test_support::read_bytes_of(floppy));
    test_support::patch_bytes(s.path_of("sectors.img"), 11, "\xe8\x03");
    s.write_file("dynamic.vhd", "conectix" + std::string(1024, '\0'));

    // A host tree with a folder of floppies, and a file that only says it
    // is one.
    s.make_dir("c");
    s.make_dir("c/FLOPPIES");
    for (const char* disk : {"DISK01.IMG", "DISK02.IMA"}) {
      std::string path = s.path_of(std::string("c/FLOPPIES/") + disk);
      test_support::make_fat(path, 12, 1440);
      test_support::put_items(
          path,
          {image_file("COPY.TXT", "the same bytes"),
           image_file(disk[5] == '1' ? "ONE.TXT" : "TWO.TXT", disk)},
          staging);
    }
    s.write_file("c/FLOPPIES/NOTES.IMG", "not an image");
    s.set_mtime("c/FLOPPIES/NOTES.IMG", utc_time(1993, 3, 10, 6, 0, 0));
    s.write_file("c/COPY.TXT", "the same bytes");
    s.set_mtime("c/COPY.TXT", utc_time(1993, 3, 10, 6, 0, 0));
    s.make_dir("d");
    s.write_file("d/README.TXT", "read me\n");
    s.set_mtime("d/README.TXT", t94);
    s.write_file("d/KEEN4.EXE", "keen");
    s.set_mtime("d/KEEN4.EXE", utc_time(1993, 3, 10, 6, 0, 0));
    s.write_file("d/DOOM.EXE", bytes_of_size(5000, 'D'));

    // A collection as an archivist keeps one: a folder with a long name
    // holding files extracted from a floppy, and that floppy as a
    // TOSEC-named image, made by mtools from the same files (which gives
    // the long name its own short name, LONGFI~1.TXT).
    s.make_dir("collection");
    s.make_dir("collection/extracted disks");
    s.make_dir("collection/extracted disks/Keen");
    std::string keen_image =
        s.path_of("collection/Commander Keen 4 (1991)(id Software)[a].img");
    test_support::make_fat(keen_image, 12, 360);
    test_support::put_items(
        keen_image,
        {image_file("Long Filename Document.txt", "the document"),
         image_file("KEEN4.EXE", "keen four")},
        staging);
    for (const auto& [name, bytes] :
         {std::pair<const char*, const char*>{"Long Filename Document.txt",
                                              "the document"},
          {"keen4.exe", "keen four"}}) {
      std::string path = std::string("collection/extracted disks/Keen/") + name;
      s.write_file(path, bytes);
      s.set_mtime(path, utc_time(1993, 3, 10, 6, 0, 0));
    }

    // Two names of one floppy (a hard link), and a floppy too deep for a
    // DOS path to enter: C: and six names of 8 are 56 bytes, and
    // "\DISK01.IMG" would make 67.
    s.make_dir("linked");
    s.make_dir("deepimage");
    std::string deep_dir = "deepimage";
    for (const char* level : {"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD",
                              "EEEEEEEE", "FFFFFFFF"}) {
      deep_dir += std::string("/") + level;
      s.make_dir(deep_dir);
    }
    // Folders of floppies, copies of one small image, each its own file:
    // 17 in A (more than the volumes kept open at once) and 2 in B, and 20
    // in one folder for the runs that have few descriptors.
    std::string small = s.path_of("small.img");
    test_support::make_fat(small, 12, 160);
    test_support::put_items(small, {image_file("DISK.TXT", "disk")}, staging);
    std::string small_bytes = test_support::read_bytes_of(small);
    for (const char* dir : {"many", "many/A", "many/B", "twenty"}) {
      s.make_dir(dir);
    }
    for (int i = 1; i <= 20; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "DISK%02d.IMG", i);
      if (i <= 19) {
        s.write_file(std::string(i <= 17 ? "many/A/" : "many/B/") + name,
                     small_bytes);
      }
      s.write_file(std::string("twenty/") + name, small_bytes);
    }
    s.write_file("linked/DISK01.IMG", small_bytes);
    link(s.path_of("linked/DISK01.IMG").c_str(),
         s.path_of("linked/DISK02.IMG").c_str());
    s.write_file(deep_dir + "/DISK01.IMG", small_bytes);
    s.set_mtime(deep_dir + "/DISK01.IMG", utc_time(1993, 3, 10, 6, 0, 0));

    // The small floppy in every container, in one folder.
    const test_support::floppy_shape small_shape{40, 1, 8};
    s.write_file("vm/SMALL.IMD",
                 test_support::imd_of(small_bytes, small_shape));
    s.write_file("vm/SMALL.TD0",
                 test_support::td0_of(small_bytes, small_shape));
    s.write_file("vm/PACKED.TD0",
                 test_support::td0_of(small_bytes, small_shape, {true, false}));
    for (const container_case& c : containers) {
      if (c.qemu_format.empty()) {
        continue;
      }
      std::vector<std::string> args = {"convert", "-q", "-f", "raw", "-O"};
      args.insert(args.end(), c.qemu_format.begin(), c.qemu_format.end());
      test_support::run_tool(
          "qemu-img",
          args_with(args, small, s.path_of(std::string("vm/") + c.in_tree)));
    }
    s.write_file("vm/SMALL.IMG", test_support::read_bytes_of(small));
    write_differencing_pair(s, "vm/", small_bytes, "SMALL.VHD", "PARENTS",
                            "DIFF.VHD", "DIFFSUB.VHD");
    // Differencing VHDs whose parent can't be had: missing, outside the
    // image's directory, reached through a link, and not the disk the
    // child was made from.
    s.make_dir("vhdbad");
    s.write_file("vhdbad/OTHER.VHD",
                 test_support::read_bytes_of(s.path_of("vm/FIXED.VHD")));
    symlink("../vm/SMALL.VHD", s.path_of("vhdbad/LINK.VHD").c_str());
    const std::pair<const char*, const char*> orphans[] = {
        {"vhdbad/GONE.VHD", ".\\BASE.VHD"},
        {"vhdbad/OUT.VHD", "..\\vm\\SMALL.VHD"},
        {"vhdbad/LINKED.VHD", "LINK.VHD"},
        {"vhdbad/WRONG.VHD", "OTHER.VHD"},
    };
    for (const auto& [child, parent] : orphans) {
      write_differencing(s.path_of(child), small_bytes,
                         s.path_of("vm/SMALL.VHD"), parent);
    }
    // A qcow2 backed by a file in a folder below it, and a VMDK descriptor
    // of an extent file in one.
    s.make_dir("below");
    s.make_dir("below/base");
    s.make_dir("below/extents");
    test_support::run_tool("qemu-img",
                           {"convert", "-q", "-f", "raw", "-O", "qcow2", small,
                            s.path_of("below/base/BASE.QCO")});
    test_support::run_tool(
        "qemu-img", {"create", "-q", "-f", "qcow2", "-u", "-b", "base/BASE.QCO",
                     "-F", "qcow2", s.path_of("below/CHILD.QCO"),
                     std::to_string(small_bytes.size())});
    s.write_file("below/extents/FLAT.DAT", small_bytes);
    s.write_file("below/DESC.VMD",
                 "# Disk DescriptorFile\nversion=1\nparentCID=ffffffff\n"
                 "createType=\"monolithicFlat\"\n"
                 "RW 320 FLAT \"./extents/../extents/FLAT.DAT\" 0\n");
    // The small floppy's file on each of the three volumes of a
    // partitioned disk: two primaries and a logical drive.
    make_partitioned_disk(s.path_of("vm/PARTS.HDD"), 16,
                          "start=2048, size=8192, type=6\n"
                          "start=10240, size=10240, type=5\n"
                          "start=20480, size=8192, type=6\n"
                          "start=12288, size=8192, type=6\n",
                          {{2048, "DISK.TXT", "disk"},
                           {12288, "DISK.TXT", "disk"},
                           {20480, "DISK.TXT", "disk"}},
                          staging);
    // The small floppy in VMDKs of descriptors and extent files: one flat
    // extent; two sparse ones of 2 GiB and 2 MiB, which the floppy, a
    // partition that begins 64 KiB before the first one's end, spans. And
    // descriptors that name a missing extent and one outside their
    // directory.
    s.make_dir("vmdks");
    test_support::run_tool(
        "qemu-img",
        {"convert", "-q", "-f", "raw", "-O", "vmdk", "-o",
         "subformat=monolithicFlat", small, s.path_of("vmdks/FLAT.VMD")});
    std::string spanned = s.path_of("spanned.raw");
    std::ofstream(spanned, std::ios::binary | std::ios::trunc).close();
    truncate(spanned.c_str(), (off_t{2} << 30) + (2 << 20));
    test_support::partition(spanned,
                            "label: dos\nstart=4194176, size=320, type=1\n");
    test_support::patch_bytes(spanned, 4194176ull * 512, small_bytes);
    test_support::run_tool("qemu-img",
                           {"convert", "-q", "-f", "raw", "-O", "vmdk", "-o",
                            "subformat=twoGbMaxExtentSparse", spanned,
                            s.path_of("vmdks/SPLIT.VMD")});
    unlink(spanned.c_str());
    s.make_dir("vmdkbad");
    const char descriptor[] =
        "# Disk DescriptorFile\nversion=1\nparentCID=ffffffff\n"
        "createType=\"monolithicFlat\"\nRW 320 FLAT \"%s\" 0\n";
    char text[256];
    std::snprintf(text, sizeof text, descriptor, "GONE-flat.VMD");
    s.write_file("vmdkbad/GONE.VMD", text);
    std::snprintf(text, sizeof text, descriptor, "../small.img");
    s.write_file("vmdkbad/OUT.VMD", text);

    // The small floppy as a qcow2 and two images backed by it: one that
    // wrote nothing, and one that holds a file more; and one whose backing
    // file is missing.
    s.make_dir("backed");
    s.make_dir("orphan");
    test_support::run_tool("qemu-img",
                           {"convert", "-q", "-f", "raw", "-O", "qcow2", small,
                            s.path_of("backed/BASE.QCO")});
    for (const char* child : {"backed/CHILD.QCO", "orphan/ORPHAN.QCO"}) {
      test_support::run_tool(
          "qemu-img",
          {"create", "-q", "-f", "qcow2", "-u", "-b", "BASE.QCO", "-F", "qcow2",
           s.path_of(child), std::to_string(small_bytes.size())});
    }
    std::string changed = s.path_of("changed.img");
    s.write_file("changed.img", small_bytes);
    test_support::put_items(changed, {image_file("NEW.TXT", "new")}, staging);
    test_support::run_tool(
        "qemu-img",
        {"convert", "-q", "-f", "raw", "-O", "qcow2", "-B", "BASE.QCO", "-F",
         "qcow2", changed, s.path_of("backed/CHANGED.QCO")});

    // A container the reader can't read, in a tree.
    s.make_dir("unread");
    test_support::run_tool("qemu-img",
                           {"convert", "-q", "-f", "raw", "-O", "qcow", small,
                            s.path_of("unread/OLD.QCO")});
    // What the images' bytes left in this process's heap is given back: a
    // program run from here counts, in its peak memory, the pages it
    // shares with this process until it starts.
    malloc_trim(0);
  }

  static void TearDownTestSuite() {
    delete scratch;
    scratch = nullptr;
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

  // jex -upp on a number of threads, under prlimit with its limits when
  // given; the listing it wrote, when it wrote one, in listing_bytes.
  static program_result run_jex(const std::vector<std::string>& args,
                                const std::string& drives, int threads,
                                const std::vector<std::string>& limits,
                                std::string& listing_bytes) {
    run_options options = options_for(drives);
    options.env.emplace_back("JEXTHREADS", std::to_string(threads));
    std::vector<std::string> all = limits;
    std::string binary = jex_binary;
    if (!limits.empty()) {
      binary = "/usr/bin/prlimit";
      all.push_back(jex_binary);
    }
    all.push_back("-upp");
    all.insert(all.end(), args.begin(), args.end());
    program_result r = test_support::run_program(binary, all, options);
    listing_bytes.clear();
    if (scratch->exists("out/jexdup.tmp")) {
      listing_bytes = listing();
    }
    return r;
  }

  static std::string listing() {
    std::string bytes = scratch->read_file("out/jexdup.tmp");
    scratch->remove("out/jexdup.tmp");
    return bytes;
  }

  static scratch_dir* scratch;
};

scratch_dir* Images::scratch = nullptr;

TEST_F(Images, FloppyDriveListsEntriesInDirectoryOrderWithTheirOwnDates) {
  program_result r = run(jex_binary, {"-upp", "C:"}, "C=../floppy.img");
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
  listing_builder want;
  want.dir("C:")
      .file("README.TXT", 8, d94, t94_dos)
      .file("ZETA.BIN", 0, d93, t93)
      .file("LONGFI~1.TXT", 4, d93, t93)
      .file("HIDDEN.SYS", 1, d93, t93)
      .file("\x8EOEM.TXT", 3, d93, t93)
      .dir("C:\\GAMES")
      .file("DOOM.EXE", 5000, d93, t93)
      .file("KEEN4.EXE", 4, d93, t93);
  EXPECT_EQ(want.bytes, listing());
}

struct image_case {
  const char* name;
  std::vector<std::string> args;
  std::string drives;
  std::string out;
  std::string err = "";
  int status = 0;
};

void PrintTo(const image_case& c, std::ostream* os) {
  *os << c.name;
}

class ImageCases : public Images,
                   public testing::WithParamInterface<image_case> {};

TEST_P(ImageCases, ListTheFilesOnTheImage) {
  const image_case& c = GetParam();
  program_result r = run(jex_binary, c.args, c.drives);
  EXPECT_EQ(c.out, r.out);
  EXPECT_EQ(c.err, r.err);
  EXPECT_EQ(c.status, r.status);
}

const char no_volume_help[] = "";

INSTANTIATE_TEST_SUITE_P(
    Jex, ImageCases,
    testing::Values(
        image_case{"StartDirectoryOnAnImage",
                   {"C:\\games"},
                   "C=../floppy.img",
                   "C:\\GAMES\\DOOM.EXE\nC:\\GAMES\\KEEN4.EXE\n"},
        image_case{"PatternOnAnImage",
                   {"C:*.EXE"},
                   "C=../floppy.img",
                   "C:\\GAMES\\DOOM.EXE\nC:\\GAMES\\KEEN4.EXE\n"},
        image_case{"FirstVolumeOfAPartitionedDisk",
                   {"C:"},
                   "C=../hd.img",
                   "C:\\PRIMARY.TXT\n"},
        image_case{"LogicalDrivesInOrder",
                   {"CDE:"},
                   "C=../hd.img@1;D=../hd.img@2;E=../hd.img@3",
                   "C:\\PRIMARY.TXT\nD:\\LOGICAL1.TXT\nE:\\LOGICAL2.TXT\n"},
        image_case{"EveryVolumeOfAPartitionedDiskInATreeWithM",
                   {"-m", "C:"},
                   "C=../parts",
                   "C:\\HD.HDD\\1\\PRIMARY.TXT\n"
                   "C:\\HD.HDD\\2\\LOGICAL1.TXT\n"
                   "C:\\HD.HDD\\3\\LOGICAL2.TXT\n"
                   "C:\\ONE.DD\\ONLY.TXT\n"},
        image_case{"OneVolumeOfAPartitionedDiskInATreeWithM",
                   {"-m", "C:\\HD.HDD\\3"},
                   "C=../parts",
                   "C:\\HD.HDD\\3\\LOGICAL2.TXT\n"},
        image_case{"AVolumeOfAPartitionedDiskThatHoldsNoneIsLeftOut",
                   {"-m", "C:"},
                   "C=../gap",
                   "C:\\GAP.HDD\\2\\SECOND.TXT\n",
                   "jex: warning: C:\\GAP.HDD: holds no FAT file system in "
                   "DOS volume 1, which is left out\n"},
        image_case{"NoSuchVolume",
                   {"D:"},
                   "D=../hd.img@4",
                   "",
                   "jex: drive D: is `../hd.img@4', which has no DOS volume 4 "
                   "(it has 3)\n",
                   2},
        image_case{"VolumeNumberOfFourDigits",
                   {"D:"},
                   "D=../hd.img@1000",
                   "",
                   "jex: drive D: is `../hd.img@1000', which has no DOS volume "
                   "1000 (it has 3)\n",
                   2},
        image_case{
            "VolumeNumberBeyond64Bits",
            {"D:"},
            "D=../hd.img@0123456789012345678901234567890",
            "",
            "jex: drive D: is `../hd.img@0123456789012345678901234567890'"
            ", which has no DOS volume 123456789012345678901234567890\n",
            2},
        image_case{"FixedVhdOfFat32",
                   {"C:"},
                   "C=../disk.vhd",
                   "C:\\DOS\\COMMAND.COM\n"},
        image_case{"IsoImage",
                   {"C:"},
                   "C=../cd.iso",
                   "C:\\README\nC:\\SETUP\\INSTALL.EXE\n"},
        image_case{"RawCdSectorsOfMode1",
                   {"C:"},
                   "C=../mode1.bin",
                   "C:\\README\nC:\\SETUP\\INSTALL.EXE\n"},
        image_case{"RawCdSectorsOfMode2Form1",
                   {"C:"},
                   "C=../mode2.bin",
                   "C:\\README\nC:\\SETUP\\INSTALL.EXE\n"},
        image_case{"CueSheetAsADrive",
                   {"C:"},
                   "C=../cue/ONE.CUE",
                   "C:\\README\nC:\\SETUP\\INSTALL.EXE\n"},
        image_case{"CueSheetsAreTheirCdsWithM",
                   {"-m", "C:"},
                   "C=../cue",
                   "C:\\GAME.BIN\nC:\\MIXEDA~1.BIN\nC:\\MIXEDD.BIN\n"
                   "C:\\ONE.BIN\nC:\\PLAIN.DAT\n"
                   "C:\\CD.ISO\\README\nC:\\CD.ISO\\SETUP\\INSTALL.EXE\n"
                   "C:\\GAME.CUE\\README\nC:\\GAME.CUE\\SETUP\\INSTALL.EXE\n"
                   "C:\\MIXED.CUE\\README\n"
                   "C:\\MIXED.CUE\\SETUP\\INSTALL.EXE\n"
                   "C:\\ONE.CUE\\README\nC:\\ONE.CUE\\SETUP\\INSTALL.EXE\n"
                   "C:\\PLAIN.CUE\\README\n"
                   "C:\\PLAIN.CUE\\SETUP\\INSTALL.EXE\n"},
        image_case{"CueSheetsThatCantBeReadAreFilesWithAWarningWithM",
                   {"-m", "C:"},
                   "C=../cuebad",
                   "C:\\GONE.CUE\nC:\\OUT.CUE\n",
                   "jex: warning: C:: GONE.CUE is a CD image whose sheet "
                   "names GONE.BIN, which is missing; listed as a file\n"
                   "jex: warning: C:: OUT.CUE is a CD image whose sheet "
                   "names a file outside its directory, ../mode1.bin; the "
                   "sheet is not read; listed as a file\n"},
        image_case{"VmdkOfAFlatExtent",
                   {"C:"},
                   "C=../vmdks/FLAT.VMD",
                   "C:\\DISK.TXT\n"},
        image_case{"VmdkOfTwoSparseExtentsAVolumeSpans",
                   {"C:"},
                   "C=../vmdks/SPLIT.VMD",
                   "C:\\DISK.TXT\n"},
        image_case{"VmdkDescriptorsAreTheirDisksAndTheirExtentsFilesWithM",
                   {"-m", "C:"},
                   "C=../vmdks",
                   "C:\\FLAT-F~1.VMD\nC:\\SPLIT-~1.VMD\nC:\\SPLIT-~2.VMD\n"
                   "C:\\FLAT.VMD\\DISK.TXT\nC:\\SPLIT.VMD\\DISK.TXT\n"},
        image_case{"VmdkDescriptorsThatCantBeReadAreFilesWithAWarningWithM",
                   {"-m", "C:"},
                   "C=../vmdkbad",
                   "C:\\GONE.VMD\nC:\\OUT.VMD\n",
                   "jex: warning: C:: GONE.VMD is a VMDK image descriptor "
                   "that names GONE-flat.VMD, which is missing; listed as a "
                   "file\n"
                   "jex: warning: C:: OUT.VMD is a VMDK image descriptor "
                   "that names ../small.img, which lies outside the image's "
                   "directory, where it is not read; listed as a file\n"},
        image_case{"Qcow2BackingFilesAreReadWhereTheImageNeverWroteWithM",
                   {"-m", "C:"},
                   "C=../backed",
                   "C:\\BASE.QCO\\DISK.TXT\n"
                   "C:\\CHANGED.QCO\\DISK.TXT\nC:\\CHANGED.QCO\\NEW.TXT\n"
                   "C:\\CHILD.QCO\\DISK.TXT\n"},
        image_case{"Qcow2WhoseBackingFileIsMissingIsAFileWithAWarningWithM",
                   {"-m", "C:"},
                   "C=../orphan",
                   "C:\\ORPHAN.QCO\n",
                   "jex: warning: C:: ORPHAN.QCO is a qcow2 image whose "
                   "backing file BASE.QCO is missing; listed as a file\n"},
        image_case{"ContainersFollowFilesInFoldersBelowThemWithM",
                   {"-m", "C:"},
                   "C=../below",
                   "C:\\BASE\\BASE.QCO\\DISK.TXT\nC:\\CHILD.QCO\\DISK.TXT\n"
                   "C:\\DESC.VMD\\DISK.TXT\nC:\\EXTENTS\\FLAT.DAT\n"},
        image_case{"DifferencingVhdsWhoseParentCantBeHadAreFilesWithM",
                   {"-m", "C:"},
                   "C=../vhdbad",
                   "C:\\GONE.VHD\nC:\\LINKED.VHD\nC:\\OUT.VHD\nC:\\WRONG.VHD\n"
                   "C:\\OTHER.VHD\\DISK.TXT\n",
                   "jex: warning: C:: GONE.VHD is a differencing VHD image "
                   "whose parent .\\BASE.VHD is missing; listed as a file\n"
                   "jex: warning: C:: LINKED.VHD is a differencing VHD image "
                   "whose parent LINK.VHD is reached through a symbolic link, "
                   "which is not followed; listed as a file\n"
                   "jex: warning: C:: OUT.VHD is a differencing VHD image "
                   "whose parent ..\\vm\\SMALL.VHD lies outside the image's "
                   "directory, where it is not read; listed as a file\n"
                   "jex: warning: C:: WRONG.VHD is a differencing VHD image "
                   "whose parent OTHER.VHD is not the disk it was made from: "
                   "its identifier differs; listed as a file\n"
                   "jex: passed over 1 symbolic link: C:\\LINK.VHD\n"},
        image_case{"DifferencingVhdWhoseParentIsMissingAsADrive",
                   {"C:"},
                   "C=../vhdbad/GONE.VHD",
                   "",
                   "jex: drive C: is `../vhdbad/GONE.VHD', which is a "
                   "differencing VHD image whose parent .\\BASE.VHD is "
                   "missing\n",
                   2},
        image_case{"NoVolumeAtAll",
                   {"C:"},
                   "C=../text.img",
                   "",
                   "jex: drive C: is `../text.img', which holds no FAT or ISO "
                   "9660 volume\n",
                   2},
        image_case{"RefusedBootSectorSaysWhy",
                   {"C:"},
                   "C=../sectors.img",
                   "",
                   "jex: drive C: is `../sectors.img', which holds no FAT or "
                   "ISO 9660 volume: its boot sector gives sectors of 1000 "
                   "bytes\n",
                   2},
        image_case{"VhdOfNoKnownType",
                   {"C:"},
                   "C=../dynamic.vhd",
                   "",
                   "jex: drive C: is `../dynamic.vhd', which is a VHD image "
                   "of disk type 0\n",
                   2},
        image_case{"DamagedTreeIsWarnedAboutAndListed",
                   {"C:"},
                   "C=../looped.img",
                   "C:\\LAST.TXT\nC:\\SUB\\IN.TXT\n",
                   "jex: warning: C:\\SUB: the cluster chain loops\n"
                   "jex: warning: C:\\SUB\\INNER: the directory lies where "
                   "another one walked lies; passed over\n"},
        image_case{"DeepAndUnfitNamesArePassedOver",
                   {"C:"},
                   "C=../deep.img",
                   "C:\\SHORT.TXT\n",
                   "jex: passed over 1 name DOS can't show: C:\\SL/SH.TXT\n"
                   "jex: passed over 1 directory deeper than a DOS path "
                   "reaches: "
                   "C:\\LEVEL001\\LEVEL002\\LEVEL003\\LEVEL004\\LEVEL005\\"
                   "LEVEL006\\LEVEL007\\LEVEL008\n"},
        image_case{"ZeroByteEndsAName",
                   {"C:"},
                   "C=../zero.img",
                   "C:\\AB\nC:\\SUB\\IN.TXT\n",
                   "jex: warning: C:: an entry has no name before a zero "
                   "byte; passed over\n"},
        image_case{"OneEntryPerDosName",
                   {"C:"},
                   "C=../twice.img",
                   "C:\\AAA.TXT\n",
                   "jex: warning: C:: 2 entries are named AAA.TXT, of which "
                   "the first is listed\n"},
        image_case{"NamesOfSpacesAreSaidAsNoName",
                   {"C:"},
                   "C=../spaces.img",
                   "C:\\OK.TXT\n",
                   "jex: passed over 2 names DOS can't show, for example an "
                   "entry with no name in C:\n"
                   "jex: -l lists every name passed over\n"},
        image_case{"IsoVersionsOfOneNameAreOneEntry",
                   {"C:"},
                   "C=../versions.iso",
                   "C:\\AAA.TXT\n",
                   "jex: warning: C:: 2 entries are named AAA.TXT, of which "
                   "the first is listed\n"},
        image_case{"IsoFileInSeveralExtentsIsPassedOverAsTooLarge",
                   {"C:"},
                   "C=../extents.iso",
                   "C:\\SETUP.EXE\n",
                   "jex: passed over 1 file of 4 GiB or more: C:\\BIG.DAT\n"},
        image_case{"BangAfterABackslashIsOfTheName",
                   {"C:\\SUB\\!H"},
                   "C=../bang.img",
                   "C:\\SUB\\!H\\IN.TXT\n"},
        image_case{"BangAfterADriveIsOfTheName",
                   {"C:!*"},
                   "C=../bang.img",
                   "C:\\SUB\\!A.TXT\n"},
        image_case{"BangThatBeginsAWordExcludes",
                   {"C:\\SUB", "!!*"},
                   "C=../bang.img",
                   "C:\\SUB\\OTHER.TXT\nC:\\SUB\\!H\\IN.TXT\n"},
        image_case{"NamesOnTheImageAreShownInUtf8AndEscaped",
                   {"C:"},
                   "C=../c1.img",
                   "C:\\OK.TXT\n",
                   "jex: passed over 1 name DOS can't show: "
                   "C:\\\xc2\xa2\\x01BAD.TXT\n"
                   "jex: passed over 1 directory deeper than a DOS path "
                   "reaches: "
                   "C:\\LEVEL001\\LEVEL002\\LEVEL003\\LEVEL004\\LEVEL005\\"
                   "LEVEL006\\LEVEL007\\\xc2\xa2"
                   "EVEL008\n"},
        image_case{"ImagesAreFilesWithoutM",
                   {"C:\\FLOPPIES"},
                   "C=../c",
                   "C:\\FLOPPIES\\DISK01.IMG\nC:\\FLOPPIES\\DISK02.IMA\n"
                   "C:\\FLOPPIES\\NOTES.IMG\n"},
        image_case{"ImagesAreDirectoriesWithM",
                   {"-m", "C:"},
                   "C=../c",
                   "C:\\COPY.TXT\nC:\\FLOPPIES\\NOTES.IMG\n"
                   "C:\\FLOPPIES\\DISK01.IMG\\COPY.TXT\n"
                   "C:\\FLOPPIES\\DISK01.IMG\\ONE.TXT\n"
                   "C:\\FLOPPIES\\DISK02.IMA\\COPY.TXT\n"
                   "C:\\FLOPPIES\\DISK02.IMA\\TWO.TXT\n"},
        image_case{"StartDirectoryInsideAnImageWithM",
                   {"-m", "C:\\FLOPPIES\\DISK02.IMA"},
                   "C=../c",
                   "C:\\FLOPPIES\\DISK02.IMA\\COPY.TXT\n"
                   "C:\\FLOPPIES\\DISK02.IMA\\TWO.TXT\n"},
        // One image searched twice is said, as one host directory is.
        image_case{"TheSameImageAsTwoDrives",
                   {"CD:"},
                   "C=../c/FLOPPIES/DISK01.IMG;D=../c/FLOPPIES/DISK01.IMG",
                   "C:\\COPY.TXT\nC:\\ONE.TXT\nD:\\COPY.TXT\nD:\\ONE.TXT\n",
                   "jex: warning: C: and D: are the same directory, so its "
                   "files are listed twice\n"},
        image_case{"AnImageDriveInATreeWalkedWithM",
                   {"-m", "CD:"},
                   "C=../c;D=../c/FLOPPIES/DISK01.IMG",
                   "C:\\COPY.TXT\nC:\\FLOPPIES\\NOTES.IMG\n"
                   "C:\\FLOPPIES\\DISK01.IMG\\COPY.TXT\n"
                   "C:\\FLOPPIES\\DISK01.IMG\\ONE.TXT\n"
                   "C:\\FLOPPIES\\DISK02.IMA\\COPY.TXT\n"
                   "C:\\FLOPPIES\\DISK02.IMA\\TWO.TXT\n"
                   "D:\\COPY.TXT\nD:\\ONE.TXT\n",
                   "jex: warning: D: lies inside C:, so its files are listed "
                   "twice\n"},
        image_case{"AnImageDriveInATreeWithoutMIsAFileThere",
                   {"CD:"},
                   "C=../c;D=../c/FLOPPIES/DISK01.IMG",
                   "C:\\COPY.TXT\nC:\\FLOPPIES\\DISK01.IMG\n"
                   "C:\\FLOPPIES\\DISK02.IMA\nC:\\FLOPPIES\\NOTES.IMG\n"
                   "D:\\COPY.TXT\nD:\\ONE.TXT\n"},
        image_case{"PlainNameMatchedOnAnImageDrive",
                   {"C:README.TXT"},
                   "C=../floppy.img",
                   "C:\\README.TXT\n"},
        image_case{"PlainNameMatchedInsideAnImageWithM",
                   {"-m", "C:ONE.TXT"},
                   "C=../c",
                   "C:\\FLOPPIES\\DISK01.IMG\\ONE.TXT\n"},
        image_case{"PlainNameMatchedNowhereIsSaid",
                   {"-m", "C:NONE.TXT"},
                   "C=../c",
                   "",
                   "jex: warning: no file matched NONE.TXT\n"},
        image_case{"ContainerThatCantBeReadIsAFileWithAWarningWithM",
                   {"-m", "C:"},
                   "C=../unread",
                   "C:\\OLD.QCO\n",
                   "jex: warning: C:: OLD.QCO is a qcow image of version 1; "
                   "listed as a file\n"},
        image_case{"NoStartDirectoryInsideAnImageWithoutM",
                   {"C:\\FLOPPIES\\DISK02.IMA\\*.*"},
                   "C=../c",
                   "",
                   "jex: warning: there is no directory "
                   "C:\\FLOPPIES\\DISK02.IMA\n"}),
    [](const auto& row) { return row.param.name; });

// The listing of -m holds each image as a directory of its name.
TEST_F(Images, ImageInATreeIsADirectoryOfItsName) {
  program_result r = run(jex_binary, {"-upp", "-m", "C:\\FLOPPIES"}, "C=../c");
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
  listing_builder want;
  want.dir("C:\\FLOPPIES")
      .file("NOTES.IMG", 12, d93, t93)
      .dir("C:\\FLOPPIES\\DISK01.IMG")
      .file("COPY.TXT", 14, d93, t93)
      .file("ONE.TXT", 10, d93, t93)
      .dir("C:\\FLOPPIES\\DISK02.IMA")
      .file("COPY.TXT", 14, d93, t93)
      .file("TWO.TXT", 10, d93, t93);
  EXPECT_EQ(want.bytes, listing());
}

// The listing of -m over a folder of floppies: each one a directory of
// its name holding DISK.TXT.
std::string floppy_folder_listing(const std::string& dir, int first, int last,
                                  listing_builder& want) {
  want.dir(dir);
  for (int i = first; i <= last; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "\\DISK%02d.IMG", i);
    want.dir(dir + name).file("DISK.TXT", 4, d93, t93);
  }
  return want.bytes;
}

// Every floppy is its own directory, however many came before it and on
// however many threads: floppies made alike lie at the same offsets of
// different files.
TEST_F(Images, EveryFloppyOfTwoFoldersIsWalkedOnAnyNumberOfThreads) {
  listing_builder want;
  want.dir("C:");
  floppy_folder_listing("C:\\A", 1, 17, want);
  floppy_folder_listing("C:\\B", 18, 19, want);
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    std::string got;
    program_result r = run_jex({"-m", "C:"}, "C=../many", threads, {}, got);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(want.bytes, got);
  }
}

// With few descriptors to spare, every image is still walked as one, on
// one thread or on eight: the volumes read ahead wait for their turn
// rather than take the descriptors that reading directories needs. An
// image is never taken for a plain file because it could not be opened.
TEST_F(Images, ImagesAreWalkedWithFewDescriptors) {
  listing_builder want;
  floppy_folder_listing("C:", 1, 20, want);
  for (int threads : {1, 8}) {
    for (const char* limit : {"--nofile=24", "--nofile=16", "--nofile=10"}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + limit);
      std::string got;
      program_result r =
          run_jex({"-m", "C:"}, "C=../twenty", threads, {limit}, got);
      EXPECT_EQ("", r.err);
      EXPECT_EQ(0, r.status);
      EXPECT_EQ(want.bytes, got);
    }
  }
}

// Two names of one image are both walked, as two names of one file are
// both listed: each image entered is a volume of its own.
TEST_F(Images, TwoNamesOfOneImageAreBothWalked) {
  listing_builder want;
  floppy_folder_listing("C:", 1, 2, want);
  std::string got;
  program_result r = run_jex({"-m", "C:"}, "C=../linked", 1, {}, got);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(want.bytes, got);
}

// An image whose directory no DOS path could name is listed as the file it
// is, with a warning, as it is without -m.
TEST_F(Images, AnImageTooDeepToEnterIsListedAsAFile) {
  const std::string dir =
      "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF";
  std::string with_m, without_m;
  program_result r =
      run_jex({"-m", "C:" + dir.substr(2)}, "C=../deepimage", 1, {}, with_m);
  EXPECT_EQ("jex: warning: " + dir +
                ": DISK01.IMG is an image too deep for a DOS path to enter; "
                "listed as a file\n",
            r.err);
  EXPECT_EQ(0, r.status);
  std::size_t size =
      test_support::read_bytes_of(scratch->path_of("small.img")).size();
  EXPECT_EQ(listing_builder()
                .dir(dir)
                .file("DISK01.IMG", static_cast<std::uint32_t>(size), d93, t93)
                .bytes,
            with_m);
  r = run_jex({"C:" + dir.substr(2)}, "C=../deepimage", 1, {}, without_m);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(with_m, without_m);
}

// Too few descriptors to probe an image while its directory is open: the
// run ends with a message, never waits for a descriptor that only it could
// give back, and never takes the image for a plain file.
TEST_F(Images, TooFewDescriptorsToProbeAnImageEndTheRun) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' checks need descriptors of their own";
#endif
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    std::string got;
    program_result r =
        run_jex({"-m", "C:"}, "C=../twenty", threads, {"--nofile=7"}, got);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ("jex: can't examine C:\\DISK01.IMG: Too many open files\n",
              r.err);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", got);
  }
}

// An image file that can't be opened under -m is neither a plain file nor
// left out unsaid.
TEST_F(Images, AnImageThatCantBeOpenedIsWarnedAboutAndPassedOver) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "root opens a file of mode 000";
  }
  scratch->make_dir("unread");
  scratch->write_file("unread/UNREAD.IMG", test_support::read_bytes_of(
                                               scratch->path_of("small.img")));
  std::string path = scratch->path_of("unread/UNREAD.IMG");
  ASSERT_EQ(0, chmod(path.c_str(), 0));
  std::string got;
  program_result r = run_jex({"-m", "C:"}, "C=../unread", 1, {}, got);
  chmod(path.c_str(), 0644);
  EXPECT_EQ(
      "jex: warning: can't read C:\\UNREAD.IMG: Permission denied\n"
      "jex: passed over 1 directory that can't be read: "
      "C:\\UNREAD.IMG\n",
      r.err);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(listing_builder().dir("C:").bytes, got);
}

std::string report_line(const char* name, unsigned size, const char* date,
                        const char* dir) {
  char line[128];
  std::snprintf(line, sizeof line, "%-12s %7u %s  %s\n", name, size, date, dir);
  return line;
}

// Long host names are walked by their aliases, images among them, on any
// number of threads alike; the aliases of the host folder are those mtools
// gives the same names on the floppy.
TEST_F(Images, LongNamesAreWalkedByTheirAliases) {
  listing_builder want;
  want.dir("C:")
      .dir("C:\\COMMAN~1.IMG")
      .file("LONGFI~1.TXT", 12, d93, t93)
      .file("KEEN4.EXE", 9, d93, t93)
      .dir("C:\\EXTRAC~1")
      .dir("C:\\EXTRAC~1\\KEEN")
      .file("KEEN4.EXE", 9, d93, t93)
      .file("LONGFI~1.TXT", 12, d93, t93);
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    std::string got;
    program_result r =
        run_jex({"-m", "C:"}, "C=../collection", threads, {}, got);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(want.bytes, got);
  }
}

// qorl -ii opens every copy by its DOS path, through aliased folders and
// an aliased image, and finds them the same.
TEST_F(Images, QorlFindsTheCopiesThroughAliases) {
  program_result r = run(qorl_binary, {"-ii", "C: -m"}, "C=../collection");
  const char* date = " 3-10-93  6:00";
  EXPECT_EQ(report_line("KEEN4.EXE", 9, date, "C:\\COMMAN~1.IMG") +
                report_line("KEEN4.EXE", 9, date, "C:\\EXTRAC~1\\KEEN") +
                report_line("LONGFI~1.TXT", 12, date, "C:\\COMMAN~1.IMG") +
                report_line("LONGFI~1.TXT", 12, date, "C:\\EXTRAC~1\\KEEN") +
                "# of duplicated filenames: 2.   2 `extra' files.\n"
                "# of unique filenames: 0.\n",
            r.out);
  EXPECT_EQ(0, r.status) << r.err;
}

// A start directory, and a directory on the way into an image, may be
// given by their aliases.
TEST_F(Images, StartDirectoriesByTheirAliases) {
  std::string got;
  program_result r = run_jex({"-m", "C:\\COMMAN~1.IMG", "C:\\extrac~1\\keen"},
                             "C=../collection", 1, {}, got);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(listing_builder()
                .dir("C:\\COMMAN~1.IMG")
                .file("LONGFI~1.TXT", 12, d93, t93)
                .file("KEEN4.EXE", 9, d93, t93)
                .dir("C:\\EXTRAC~1\\KEEN")
                .file("KEEN4.EXE", 9, d93, t93)
                .file("LONGFI~1.TXT", 12, d93, t93)
                .bytes,
            got);
}

TEST_F(Images, QorlFindsIdenticalCopiesOnAnImageAndAHostTree) {
  program_result r = run(qorl_binary, {"-ii", "CD:"}, "C=../floppy.img;D=../d");
  // DOOM.EXE is of one size on both, with other contents.
  EXPECT_EQ(report_line("KEEN4.EXE", 4, " 3-10-93  6:00", "C:\\GAMES") +
                report_line("KEEN4.EXE", 4, " 3-10-93  6:00", "D:") +
                "# of duplicated filenames: 1.   1 `extra' files.\n"
                "# of unique filenames: 6.\n",
            r.out);
  EXPECT_EQ(0, r.status) << r.err;
}

// A file whose image holds less of it than its size can't be read for its
// checksum: the run ends as for any file that can't be read.
TEST_F(Images, QorlSaysAFileTheImageLostPartOfCantBeRead) {
  program_result r = run(qorl_binary, {"-ii", "CE:"}, "C=../deep.img;E=../e");
  EXPECT_EQ("", r.out);
  EXPECT_EQ(255, r.status);
  EXPECT_NE(std::string::npos,
            r.err.find("Can't read input file:C:\\SHORT.TXT"))
      << r.err;
}

// qorl -ii opens a file by the name jex listed it under: the entry listed
// is the one opened, and a name that a zero byte ended is found.
TEST_F(Images, QorlReadsTheEntryJexListed) {
  struct checked {
    const char* name;
    std::string drives;
    std::string out;
  };
  const checked cases[] = {
      {"the first of two entries of one name", "C=../twice.img;D=../f",
       report_line("AAA.TXT", 6, " 3-10-93  6:00", "C:") +
           report_line("AAA.TXT", 6, " 3-10-93  6:00", "D:") +
           "# of duplicated filenames: 1.   1 `extra' files.\n"
           "# of unique filenames: 0.\n"},
      {"a name ended by a zero byte", "C=../zero.img;D=../z",
       report_line("AB", 14, " 3-10-93  6:00", "C:") +
           report_line("AB", 14, " 3-10-93  6:00", "D:") +
           "# of duplicated filenames: 1.   1 `extra' files.\n"
           "# of unique filenames: 1.\n"},
  };
  for (const checked& c : cases) {
    SCOPED_TRACE(c.name);
    program_result r = run(qorl_binary, {"-ii", "CD:"}, c.drives);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(0, r.status) << r.err;
  }
}

// A file in several extents is one file, passed over: never its own copy.
TEST_F(Images, QorlFindsNoCopyInAFileOfSeveralExtents) {
  program_result r = run(qorl_binary, {"C:"}, "C=../extents.iso");
  EXPECT_EQ(
      "# of duplicated filenames: 0.   0 `extra' files.\n"
      "# of unique filenames: 1.\n",
      r.out);
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(Images, QorlFindsTheCopiesBetweenFloppiesOfAFolder) {
  program_result r = run(qorl_binary, {"-ii", "C: -m"}, "C=../c");
  EXPECT_EQ(report_line("COPY.TXT", 14, " 3-10-93  6:00", "C:") +
                report_line("COPY.TXT", 14, " 3-10-93  6:00",
                            "C:\\FLOPPIES\\DISK01.IMG") +
                report_line("COPY.TXT", 14, " 3-10-93  6:00",
                            "C:\\FLOPPIES\\DISK02.IMA") +
                "# of duplicated filenames: 1.   2 `extra' files.\n"
                "# of unique filenames: 3.\n",
            r.out);
  EXPECT_EQ(0, r.status) << r.err;
}

// A FAT32 boot sector on a 64 KiB image that claims 2^28 clusters, with
// FATs of 1 GiB: what jex reads is what the image holds, said once, and
// its memory is not sized by the claim.
// A little-endian field of n bytes, put into bytes at an offset.
void put_le(std::string& bytes, std::size_t at, std::uint64_t value, int n) {
  for (int i = 0; i < n; ++i) {
    bytes[at + i] = static_cast<char>(value >> (8 * i));
  }
}

std::uint32_t le_at(const std::string& bytes, std::size_t at, int n) {
  std::uint32_t value = 0;
  for (int i = 0; i < n; ++i) {
    value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])}
             << (8 * i);
  }
  return value;
}

// A FAT directory entry.
std::string fat_entry(const std::string& name, std::uint8_t attributes,
                      std::uint32_t first) {
  std::string e(32, '\0');
  e.replace(0, 11, (name + std::string(11, ' ')).substr(0, 11));
  e[11] = static_cast<char>(attributes);
  put_le(e, 26, first, 2);
  return e;
}

// The names of the 1024 files of the shared chain below, as listed in dir.
std::string shared_chain_files(const std::string& dir) {
  std::string out;
  for (int i = 0; i < 1024; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.TXT", i);
    out += dir + "\\" + name + "\n";
  }
  return out;
}

// The warnings of directories 2 to 9 (their paths begin with prefix) of
// a volume on C:, each cut short, and of the more that are only counted.
std::string cut_short_warnings(const std::string& prefix, const char* damage,
                               int more) {
  std::string warnings;
  for (int i = 2; i <= 9; ++i) {
    warnings +=
        "jex: warning: " + prefix + std::to_string(i) + ": " + damage + "\n";
  }
  return warnings + "jex: warning: C:: ... and " + std::to_string(more) +
         " more warnings of damage on this volume\n";
}

// Directories whose chains share every cluster after the first, on an
// 8 MiB FAT16 volume: D001 to D100 each begin in a cluster of their own
// (".", ".." and deleted entries, no end) and go on into one chain of 64
// clusters holding 1024 file entries. Read in full, each would list all
// 1024: a hundred times the volume's directories. The chain belongs to the
// first directory walked; each of the others is cross-linked where it
// meets it, and its damage is said for the first few only.
TEST_F(Images, DirectoriesThatShareAChainAreReadUpToWhereTheyMeetIt) {
  std::string img = scratch->path_of("shared_chain.img");
  test_support::make_fat(img, 16, 8192, {"-s", "1"});
  std::string bytes = test_support::read_bytes_of(img);
  std::uint32_t reserved = le_at(bytes, 14, 2);
  std::uint32_t fats = le_at(bytes, 16, 1);
  std::uint32_t fat_sectors = le_at(bytes, 22, 2);
  std::size_t root = (reserved + fats * fat_sectors) * 512;
  std::size_t data = root + le_at(bytes, 17, 2) * 32;
  auto cluster_at = [&](std::uint32_t c) { return data + (c - 2) * 512; };
  constexpr std::uint32_t dirs = 100;
  constexpr std::uint32_t shared = 2 + dirs;  // the chain's first cluster
  constexpr std::uint32_t shared_clusters = 64;
  auto set_fat = [&](std::uint32_t cluster, std::uint32_t value) {
    for (std::uint32_t f = 0; f < fats; ++f) {
      put_le(bytes, (reserved + f * fat_sectors) * 512 + 2 * cluster, value, 2);
    }
  };
  for (std::uint32_t i = 0; i < dirs; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "D%03u", i + 1);
    bytes.replace(root + 32 * i, 32, fat_entry(name, 0x10, 2 + i));
    std::string own = fat_entry(".", 0x10, 2 + i) + fat_entry("..", 0x10, 0);
    for (int e = 2; e < 16; ++e) {
      own += fat_entry("\xe5", 0, 0);
    }
    bytes.replace(cluster_at(2 + i), 512, own);
    set_fat(2 + i, shared);
  }
  for (std::uint32_t j = 0; j < shared_clusters; ++j) {
    for (std::uint32_t e = 0; e < 16; ++e) {
      char name[16];
      std::snprintf(name, sizeof name, "F%04u   TXT", j * 16 + e);
      bytes.replace(cluster_at(shared + j) + 32 * e, 32,
                    fat_entry(name, 0x20, 0));
    }
    set_fat(shared + j, j + 1 < shared_clusters ? shared + j + 1 : 0xFFFF);
  }
  scratch->write_file("shared_chain.img", bytes);

  program_result r = run(jex_binary, {"C:"}, "C=../shared_chain.img");
  EXPECT_EQ(shared_chain_files("C:\\D001"), r.out);
  EXPECT_EQ(cut_short_warnings("C:\\D00",
                               "the cluster chain runs into another "
                               "directory's",
                               91),
            r.err);
  EXPECT_EQ(0, r.status);
}

// The same on a CD: directories D01 to D20, each an extent that begins in
// a block of its own and runs on through the blocks of those before it (the
// records of the root point D01 at the last directory block, D02 at the one
// before, and so on) and of TAIL.DAT, whose bytes are the records of 1024
// files.
TEST_F(Images, DirectoryExtentsThatOverlapAreReadUpToWhereTheyMeetAnother) {
  scratch->make_dir("overlap");
  constexpr int dirs = 20;
  for (int i = 1; i <= dirs; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "overlap/D%02d", i);
    scratch->make_dir(name);
  }
  // The file records, 2048-byte blocks of whole records.
  std::string records;
  std::string block;
  for (int i = 0; i < 1024; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "F%04d.TXT;1", i);
    std::string r(33 + 11 + 1, '\0');  // padded to an even length
    r[0] = static_cast<char>(r.size());
    r[25] = 0;  // a file
    r[32] = 11;
    r.replace(33, 11, id);
    if (block.size() + r.size() > 2048) {
      records += block + std::string(2048 - block.size(), '\0');
      block.clear();
    }
    block += r;
  }
  records += block + std::string(2048 - block.size(), '\0');
  scratch->write_file("overlap/TAIL.DAT", records);
  std::string img = scratch->path_of("overlap.iso");
  test_support::make_iso(img, scratch->path_of("overlap"));
  std::uint64_t tail = test_support::iso_record_offset(img, "TAIL.DAT;1");
  std::string bytes = test_support::read_bytes_of(img);
  std::uint32_t tail_end = le_at(bytes, tail + 2, 4) +
                           static_cast<std::uint32_t>(records.size()) / 2048;
  std::vector<std::uint64_t> at;
  std::vector<std::uint32_t> first;
  for (int i = 1; i <= dirs; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "D%02d", i);
    at.push_back(test_support::iso_record_offset(img, id));
    first.push_back(le_at(bytes, at.back() + 2, 4));
  }
  // genisoimage places directories in an order of its own.
  std::sort(first.begin(), first.end(), std::greater<>());
  for (int i = 0; i < dirs; ++i) {
    std::uint32_t block_of = first[i];
    bytes.replace(at[i] + 2, 8, test_support::both_endian32(block_of));
    bytes.replace(at[i] + 10, 8,
                  test_support::both_endian32((tail_end - block_of) * 2048));
  }
  scratch->write_file("overlap.iso", bytes);

  program_result r = run(jex_binary, {"C:"}, "C=../overlap.iso");
  EXPECT_EQ("C:\\TAIL.DAT\n" + shared_chain_files("C:\\D01"), r.out);
  EXPECT_EQ(cut_short_warnings("C:\\D0",
                               "the directory's extent runs into another "
                               "directory's",
                               11),
            r.err);
  EXPECT_EQ(0, r.status);
}

TEST_F(Images, BootSectorClaimingAQuarterBillionClustersCostsNoMemory) {
  std::string boot(512, '\0');
  auto put = [&](std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) {
      boot[at + i] = static_cast<char>(v >> (8 * i));
    }
  };
  put(11, 512, 2);
  put(13, 1, 1);  // a sector a cluster
  put(14, 4, 2);  // reserved sectors
  put(16, 2, 1);  // FATs
  put(21, 0xF8, 1);
  put(32, 4 + 2 * (1u << 21) + 0x0FFFFFF0, 4);  // sectors
  put(36, 1u << 21, 4);                         // sectors a FAT
  put(44, 2, 4);                                // the root's cluster
  boot[510] = 0x55;
  boot[511] = static_cast<char>(0xAA);
  scratch->write_file("claim.img", boot + std::string(64 * 1024 - 512, '\0'));

  program_result r = run(jex_binary, {"C:"}, "C=../claim.img");
  EXPECT_EQ("", r.out);
  EXPECT_EQ(
      "jex: warning: C:: the image is shorter than its boot sector says: it "
      "holds 0 of the volume's 268435440 clusters\n"
      "jex: warning: C:: the directory runs off the image\n",
      r.err);
  EXPECT_EQ(0, r.status);
  long bound = 16 * 1024;
#ifdef QORL_TEST_UNDER_SANITIZER
  bound += run(jex_binary, {"C:"}, "C=../floppy.img").peak_kib;
#endif
  EXPECT_LT(r.peak_kib, bound);
}

// The floppy read through each container lists as the raw floppy does.
class ContainerCases : public Images,
                       public testing::WithParamInterface<container_case> {};

TEST_P(ContainerCases, ListAsTheRawImage) {
  const container_case& c = GetParam();
  program_result raw = run(jex_binary, {"-upp", "C:"}, "C=../floppy.img");
  ASSERT_EQ(0, raw.status);
  std::string want = listing();
  program_result r =
      run(jex_binary, {"-upp", "C:"}, std::string("C=../") + c.file);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(want, listing());
}

INSTANTIATE_TEST_SUITE_P(Jex, ContainerCases, testing::ValuesIn(containers),
                         [](const auto& row) { return row.param.name; });

// Damaged containers are read as far as they hold, with what was wrong said
// once; the files of what they hold are all there.
TEST_F(Images, DamagedContainersAreWarnedAboutAndRead) {
  struct damaged {
    const char* file;
    const char* warning;
  };
  const damaged cases[] = {
      {"cut.vdi",
       "jex: warning: C:: a block of its table lies outside the image; read "
       "as zeros\n"},
      {"lost.imd",
       "jex: warning: C:: 2 sectors were not read from the floppy, or read "
       "with errors; read as zeros\n"},
      {"crc.td0", "jex: warning: C:: its header's CRC is wrong\n"},
      {"cut.vhd",
       "jex: warning: C:: a block runs off the image; read as zeros\n"},
      {"long.qcow2",
       "jex: warning: C:: its cluster table runs off the image; read as "
       "zeros\n"},
  };
  program_result raw = run(jex_binary, {"C:"}, "C=../floppy.img");
  for (const damaged& c : cases) {
    SCOPED_TRACE(c.file);
    program_result r = run(jex_binary, {"C:"}, std::string("C=../") + c.file);
    EXPECT_EQ(raw.out, r.out);
    EXPECT_EQ(c.warning, r.err);
    EXPECT_EQ(0, r.status);
  }
}

// Under -m each cue sheet is the CD it names, whose BIN files are plain
// files, and qorl -ii finds the copies of the CD's files in all of them
// and in the ISO image beside them.
TEST_F(Images, QorlFindsTheCopiesOnEveryCueSheetsCd) {
  program_result r = run(qorl_binary, {"-ii", "C: -m"}, "C=../cue");
  std::string want;
  for (const char* cd :
       {"CD.ISO", "GAME.CUE", "MIXED.CUE", "ONE.CUE", "PLAIN.CUE"}) {
    want += report_line("INSTALL.EXE", 7, " 5-31-94  6:22",
                        (std::string("C:\\") + cd + "\\SETUP").c_str());
  }
  // README is among the names qorl passes over; the BIN files are the
  // unique names.
  want +=
      "# of duplicated filenames: 1.   4 `extra' files.\n"
      "# of unique filenames: 5.\n";
  EXPECT_EQ(want, r.out);
  EXPECT_EQ(0, r.status) << r.err;
}

// Under -m every container in a tree is a directory of its name, and qorl
// -ii finds the one file's copies in all of them and in the raw floppy.
TEST_F(Images, QorlFindsTheCopiesInEveryContainerOfAFolder) {
  program_result r = run(qorl_binary, {"-ii", "C: -m"}, "C=../vm");
  std::string want;
  std::vector<std::string> dirs = {"SMALL.IMG", "PARTS.HDD\\1", "PARTS.HDD\\2",
                                   "PARTS.HDD\\3", "PARENTS\\SMALL.VHD"};
  for (const container_case& c : containers) {
    dirs.push_back(c.in_tree);
  }
  std::sort(dirs.begin(), dirs.end());
  for (const std::string& d : dirs) {
    want += report_line("DISK.TXT", 4, " 3-10-93  6:00", ("C:\\" + d).c_str());
  }
  want += "# of duplicated filenames: 1.   " + std::to_string(dirs.size() - 1) +
          " `extra' files.\n"
          "# of unique filenames: 0.\n";
  EXPECT_EQ(want, r.out);
  EXPECT_EQ(0, r.status) << r.err;
}

}  // namespace
