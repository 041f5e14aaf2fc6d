// The table of formats (formats.h): every container, partition table and
// file system the image reader knows, in the order of looking.
#include "dosfs/formats.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dosfs/readers.h"
#include "platform/code_page.h"

namespace dosfs {

namespace {

// clang-format off
const format table[] = {
    // Containers, on the whole image; the raw image last, as every image.
    {"qcow2",      {"QCOW2", "QCO"},                     unwrap_qcow2, nullptr, nullptr, false},
    {"VMDK",       {"VMDK", "VMD"},                      unwrap_vmdk,  nullptr, nullptr, false},
    {"VDI",        {"VDI"},                              unwrap_vdi,   nullptr, nullptr, false},
    {"VHD",        {"VHD"},                              unwrap_vhd,   nullptr, nullptr, false},
    {"ImageDisk",  {"IMD"},                              unwrap_imd,   nullptr, nullptr, false},
    {"TeleDisk",   {"TD0"},                              unwrap_td0,   nullptr, nullptr, false},
    {"cue sheet",  {"CUE"},                              unwrap_cue,   nullptr, nullptr, false},
    {"raw CD sectors", {"BIN"},                          unwrap_raw_cd, nullptr, nullptr, false},
    {"raw image",  {"IMG", "IMA", "VFD", "DSK", "FLP", "144", "RAW", "DD", "HDD", "HDF"},
                                                         unwrap_raw,   nullptr, nullptr, false},
    // On the disk: a boot sector with a BPB (a superfloppy, or a
    // partition's), a CD, a partition table, and last the DOS 1.x floppy,
    // whose only sign is a media byte.
    {"FAT",        {},                                   nullptr, nullptr,        open_fat,         true},
    {"ISO 9660",   {"ISO"},                              nullptr, nullptr,        open_iso9660,     false},
    // An archive, known by its end record (or, cut short, its first
    // member's header): after the file systems, whose signs are at the
    // start, so that an image whose last file is an archive stays an image.
    {"ZIP",        {"ZIP"},                              nullptr, nullptr,        open_zip,         false},
    {"ARJ",        {"ARJ"},                              nullptr, nullptr,        open_arj,         false},
    // Read through libarchive, each by its own signature.
    {"LZH",        {"LZH", "LHA"},                       nullptr, nullptr,        open_lzh,         false},
    {"CAB",        {"CAB"},                              nullptr, nullptr,        open_cab,         false},
    {"RAR",        {"RAR"},                              nullptr, nullptr,        open_rar,         false},
    {"7z",         {"7Z"},                               nullptr, nullptr,        open_7z,          false},
    {"tar",        {"TAR", "TGZ"},                       nullptr, nullptr,        open_tar,         false},
    {"DOS partition table", {},                          nullptr, dos_partitions, nullptr,          false},
    {"DOS 1.x FAT", {},                                  nullptr, nullptr,        open_dos1_floppy, false},
};
// clang-format on

}  // namespace

bool same_dos_name(const char* a, const char* b) {
  // The page looked up once for the name, not once for each byte.
  const auto& upper = platform::current_code_page().upper;
  auto up = [&upper](char c) { return upper[static_cast<unsigned char>(c)]; };
  for (; *a != '\0' && up(*a) == up(*b); ++a, ++b) {
  }
  return *a == '\0' && *b == '\0';
}

std::span<const format> formats() {
  return table;
}

bool has_image_extension(const char* dos_name) {
  const char* dot = std::strrchr(dos_name, '.');
  if (dot == nullptr) {
    return false;
  }
  // Asked of every file a walk or a lookup meets: the table's extensions
  // (upper case already) gathered once, each as the number its bytes make
  // (none is longer than 8 bytes, nor holds a zero byte), and the name's
  // folded once, as same_dos_name folds it, into the same.
  auto key_of = [](const char* ext, std::size_t length) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < length; ++i) {
      key |= std::uint64_t{static_cast<unsigned char>(ext[i])} << (8 * i);
    }
    return key;
  };
  static const std::vector<std::uint64_t> extensions = [&key_of] {
    std::vector<std::uint64_t> all;
    for (const format& f : table) {
      for (const char* ext : f.extensions) {
        if (ext != nullptr && std::strlen(ext) <= sizeof(std::uint64_t)) {
          all.push_back(key_of(ext, std::strlen(ext)));
        }
      }
    }
    return all;
  }();
  const auto& upper = platform::current_code_page().upper;
  char folded[8];
  std::size_t length = 0;
  for (const char* p = dot + 1; *p != '\0'; ++p) {
    if (length == sizeof folded) {
      return false;  // longer than any
    }
    folded[length++] = static_cast<char>(upper[static_cast<unsigned char>(*p)]);
  }
  if (length == 0) {
    return false;
  }
  std::uint64_t key = key_of(folded, length);
  return std::find(extensions.begin(), extensions.end(), key) !=
         extensions.end();
}

}  // namespace dosfs
