// The standard reflected CRC-32 (polynomial 0xEDB88320, as in zlib):
// start with crc32_start, update with each piece, finish with crc32_end.
// Computed by libdeflate; the unit test keeps the byte-at-a-time table form
// as the reference.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qorl::report {

inline constexpr std::uint32_t crc32_start = 0xFFFFFFFF;

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data,
                           std::size_t size);

inline std::uint32_t crc32_end(std::uint32_t crc) {
  return crc ^ 0xFFFFFFFF;
}

}  // namespace qorl::report
