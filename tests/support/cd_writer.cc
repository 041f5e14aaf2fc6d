/*
 * Wraps an ISO image in raw CD sectors, one for each 2048-byte block, with a short last block
 * padded with zeros.
 */
#include "support/cd_writer.h"

namespace test_support {

namespace {

char bcd(unsigned v) {
  return static_cast<char>(v / 10 << 4 | v % 10);
}

}  // namespace

std::string raw_cd_of(const std::string& iso, cd_mode mode) {
  std::string out;
  for (std::size_t at = 0; at < iso.size(); at += 2048) {
    std::string sector("\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x00", 12);
    // Block 0 gets address 150, 00:02:00; block 4350 gets 4500, which is 01:00:00.
    unsigned address = static_cast<unsigned>(at / 2048) + 150;  // 2 s lead
    sector += bcd(address / 75 / 60);
    sector += bcd(address / 75 % 60);
    sector += bcd(address % 75);
    sector += mode == mode1 ? '\x01' : '\x02';
    if (mode == mode2_form1) {
      sector += std::string("\x00\x00\x08\x00\x00\x00\x08\x00", 8);
    }
    std::string block = iso.substr(at, 2048);
    block.resize(2048, '\0');
    sector += block;
    // The zeros fill 288 bytes in mode 1 and 280 after a subheader.
    sector.resize(2352, '\0');
    out += sector;
  }
  return out;
}

}  // namespace test_support
