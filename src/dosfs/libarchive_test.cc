// The archives read through libarchive, against the archivers that made
// them: what the volume gives of each member (its path, size, DOS date and
// time, and the CRC-32 -ii takes) is what 7z lists of the archive (path,
// size, modified time, and the CRC-32 where the format keeps one) and
// what the files it was made from hold. The archives are made at test
// time by Debian's lha (jlha-utils), gcab, 7z and tar.
#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dosfs/volume.h"
#include "gtest/gtest.h"
#include "support/disk_images.h"
#include "support/listing_builder.h"
#include "support/scratch_dir.h"
#include "support/zone_scope.h"

namespace dosfs {
namespace {

// A member as a lister or the volume gives it.
struct listed {
  std::uint64_t size = 0;
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  bool has_crc = false;
  std::uint32_t crc = 0;

  bool operator==(const listed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const listed& m) {
  return os << "size " << m.size << ", date " << m.date << ", time " << m.time
            << (m.has_crc ? ", crc " + std::to_string(m.crc) : "");
}

// The files of a volume by their DOS paths ("GAMES/KEEN/KEEN4.EXE"), each
// with its CRC-32 as -ii takes it.
void files_of(const volume& vol, const dir_entry& dir, const std::string& at,
              std::map<std::string, listed>& out) {
  for (const dir_entry& e : read_directory(vol, dir).entries) {
    std::string path = at.empty() ? e.name : at + "/" + e.name;
    if (e.kind == entry_dir) {
      files_of(vol, e, path, out);
      continue;
    }
    listed m{e.size, e.date, e.time};
    m.has_crc = stored_crc(vol, e, m.crc);
    out[path] = m;
  }
}

// What 7z l -slt lists of an archive's files: path (upper case, as the
// DOS names here are), size, modified time as DOS fields (its seconds
// rounded down to even ones), and the CRC-32 when with_crc.
std::map<std::string, listed> listed_by_7z(const std::string& archive,
                                           bool with_crc) {
  std::istringstream out(test_support::run_tool("7z", {"l", "-slt", archive}));
  std::map<std::string, listed> files;
  std::string line;
  bool in_members = false;
  std::string path;
  listed m;
  bool folder = false;
  auto add = [&] {
    if (!path.empty() && !folder) {
      for (char& c : path) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      files[path] = m;
    }
    path.clear();
    m = listed{};
    folder = false;
  };
  while (std::getline(out, line)) {
    if (line == "----------") {
      in_members = true;
      continue;
    }
    if (!in_members) {
      continue;
    }
    std::string key = line.substr(0, line.find(" = "));
    std::string value = line.find(" = ") == std::string::npos
                            ? ""
                            : line.substr(key.size() + 3);
    if (key == "Path") {
      add();
      path = value;
    } else if (key == "Folder") {
      folder = value == "+";
    } else if (key == "Size") {
      m.size = std::stoull(value);
    } else if (key == "Modified" && value.size() >= 19) {
      int year = std::stoi(value.substr(0, 4));
      m.date = test_support::dos_date(year, std::stoi(value.substr(5, 2)),
                                      std::stoi(value.substr(8, 2)));
      m.time = static_cast<std::uint16_t>(std::stoi(value.substr(11, 2)) << 11 |
                                          std::stoi(value.substr(14, 2)) << 5 |
                                          std::stoi(value.substr(17, 2)) / 2);
    } else if (key == "CRC" && with_crc && !value.empty()) {
      m.has_crc = true;
      m.crc = static_cast<std::uint32_t>(std::stoul(value, nullptr, 16));
    }
  }
  add();
  return files;
}

struct archiver {
  const char* name;
  const char* archive;
  const char* tool;  // "TOOL ARCHIVE MEMBERS", run with TZ=UTC in the tree
  bool crc_listed;   // 7z lists the CRC-32 the format keeps
};

void PrintTo(const archiver& a, std::ostream* os) {
  *os << a.name;
}

const archiver archivers[] = {
    {"lha", "F.LZH", "lha a", false},
    {"gcab", "F.CAB", "gcab -cz", false},
    {"7z", "F.7Z", "7z a -bd -bso0", true},
    {"tar", "F.TAR", "tar cf", false},
};

class LibraryArchives : public testing::TestWithParam<archiver> {};

TEST_P(LibraryArchives, GiveWhatTheArchiverListsAndTheFilesHold) {
  const archiver& a = GetParam();
  test_support::zone_scope zone("UTC0");
  test_support::scratch_dir dir;
  for (const char* d : {"t", "t/GAMES", "t/GAMES/KEEN", "t/UTIL"}) {
    dir.make_dir(d);
  }
  std::string keen(40000, '\0');
  for (std::size_t i = 0; i < keen.size(); ++i) {
    keen[i] = static_cast<char>(i * 7919 % 251);
  }
  const std::map<std::string, std::string> contents = {
      {"GAMES/KEEN/KEEN4.EXE", keen},
      {"README.TXT", "read me\r\n"},
      {"UTIL/LIST.COM", ""},
      {"GAMES/DOC.TXT", std::string(5000, 'd')},
  };
  for (const auto& [path, bytes] : contents) {
    dir.write_file("t/" + path, bytes);
  }
  // An odd second, which DOS can't keep.
  dir.set_mtime("t/GAMES/KEEN/KEEN4.EXE",
                test_support::utc_time(1994, 5, 31, 6, 22, 11));
  dir.set_mtime("t/README.TXT",
                test_support::utc_time(2001, 12, 24, 23, 59, 58));
  dir.set_mtime("t/UTIL/LIST.COM", test_support::utc_time(1985, 1, 1, 0, 0, 0));
  dir.set_mtime("t/GAMES/DOC.TXT",
                test_support::utc_time(1995, 2, 10, 17, 30, 0));
  std::string archive = dir.path_of(a.archive);
  test_support::run_tool(
      "sh",
      {"-c", "cd '" + dir.path_of("t") + "' && " + a.tool + " '" + archive +
                 "' GAMES/KEEN/KEEN4.EXE README.TXT UTIL/LIST.COM "
                 "GAMES/DOC.TXT >/dev/null"});

  found_volume found = open_image(archive.c_str(), 1);
  ASSERT_NE(nullptr, found.vol) << found.problem;
  EXPECT_EQ("", found.vol->damage);
  std::map<std::string, listed> ours;
  files_of(*found.vol, root_of(*found.vol), "", ours);

  std::map<std::string, listed> theirs = listed_by_7z(archive, a.crc_listed);
  for (auto& [path, m] : theirs) {
    ASSERT_TRUE(contents.count(path)) << path;
    std::uint32_t crc = static_cast<std::uint32_t>(libdeflate_crc32(
        0, contents.at(path).data(), contents.at(path).size()));
    if (m.has_crc) {
      EXPECT_EQ(crc, m.crc) << path;  // the archiver's own CRC-32
    }
    m.has_crc = true;
    m.crc = crc;
    EXPECT_EQ(contents.at(path).size(), m.size) << path;
  }
  EXPECT_EQ(contents.size(), theirs.size());
  EXPECT_EQ(theirs, ours);
}

INSTANTIATE_TEST_SUITE_P(Tools, LibraryArchives, testing::ValuesIn(archivers),
                         [](const testing::TestParamInfo<archiver>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace dosfs
