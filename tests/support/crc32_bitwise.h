// The standard reflected CRC-32 (as in zlib and in ZIP, ARJ and RAR
// headers), bit by bit: the tests' own, a second opinion on the program's
// table-driven one and what the tests' archive writers store.
#pragma once

#include <cstdint>
#include <string_view>

namespace test_support {

inline std::uint32_t crc32_bitwise(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) {
      crc = crc & 1 ? crc >> 1 ^ 0xEDB88320 : crc >> 1;
    }
  }
  return ~crc;
}

}  // namespace test_support
