// rar_store ARCHIVE FILE...: writes a RAR 4 archive of the files, each
// stored (method 0x30, not compressed), as a DOS host writes them: paths
// with backslashes, the DOS date and time of the file's local modification
// time, its DOS attributes. No free tool writes RAR, so the tests make
// their RAR fixtures with this; a header's check is the low 16 bits of
// the CRC-32 of the header after the check itself.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "support/crc32_bitwise.h"

namespace {

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A block: its check, then type, flags and size, then the rest.
std::string block(unsigned type, unsigned flags, const std::string& rest) {
  std::string head;
  head += static_cast<char>(type);
  put16(head, flags);
  put16(head, static_cast<std::uint32_t>(2 + 5 + rest.size()));
  head += rest;
  std::string out;
  put16(out, test_support::crc32_bitwise(head) & 0xFFFF);
  return out + head;
}

std::uint32_t dos_stamp(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  std::uint32_t date = static_cast<std::uint32_t>(
      (tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  std::uint32_t time = static_cast<std::uint32_t>(
      tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  return date << 16 | time;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: rar_store ARCHIVE FILE...\n", stderr);
    return 2;
  }
  constexpr unsigned long_block = 0x8000;  // data follows the header
  std::string out("Rar!\x1a\x07\x00", 7);
  out += block(0x73, 0, std::string(6, '\0'));  // the archive's header
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    struct stat st {};
    if (!in || stat(argv[i], &st) != 0) {
      std::perror(argv[i]);
      return 1;
    }
    std::string data((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    std::string name = argv[i];
    for (char& c : name) {
      if (c == '/') {
        c = '\\';
      }
    }
    std::string rest;
    put32(rest, static_cast<std::uint32_t>(data.size()));  // packed
    put32(rest, static_cast<std::uint32_t>(data.size()));  // unpacked
    rest += '\0';                                          // MS-DOS
    put32(rest, test_support::crc32_bitwise(data));
    put32(rest, dos_stamp(st.st_mtime));
    rest += static_cast<char>(20);    // version needed: 2.0
    rest += static_cast<char>(0x30);  // stored
    put16(rest, static_cast<std::uint32_t>(name.size()));
    put32(rest, 0x20);  // archive attribute
    rest += name;
    out += block(0x74, long_block, rest) + data;
  }
  out += block(0x7B, 0x4000, "");  // the end of the archive
  std::ofstream file(argv[1], std::ios::binary);
  file << out;
  return file.flush() ? 0 : 1;
}
