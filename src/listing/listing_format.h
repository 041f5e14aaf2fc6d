// The listing: the binary file "jexdup.tmp" that jex writes and qorl reads.
//
// A plain sequence of records, no header, no trailer, no padding; it ends at
// end of file. Multi-byte numbers are little-endian. Every record starts with
// a head byte: bit 7 tells the kind, bits 6-0 give a length L.
//
//   directory record              file record
//   0  1  head, bit 7 = 0         0  1  head, bit 7 = 1
//   1  L  path, no terminator     1  2  last-write time, DOS form
//                                 3  2  last-write date, DOS form
//                                 5  4  size in bytes
//                                 9  L  name, no terminator
//
// A file record belongs to the nearest directory record before it. The
// values are DOS's: a path is at most 66 bytes ("C:" and 64 characters), a
// name an 8.3 name of 1 to 12 bytes. Both programs include this header, so
// the layout lives in one place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/little_endian.h"

namespace listing_format {

inline constexpr char file_name[] = "jexdup.tmp";

inline constexpr std::uint8_t file_flag = 0x80;    // head bit 7: a file record
inline constexpr std::uint8_t length_mask = 0x7F;  // head bits 6-0: L

inline constexpr std::size_t max_path = 66;  // DOS: drive, colon, 64 chars
inline constexpr std::size_t max_name = 12;  // 8.3: eight, dot, three

// Offsets within a file record, head byte included.
inline constexpr std::size_t time_offset = 1;
inline constexpr std::size_t date_offset = 3;
inline constexpr std::size_t size_offset = 5;
inline constexpr std::size_t name_offset = 9;
inline constexpr std::size_t file_fixed_size = name_offset - 1;  // after head

using platform::le16;
using platform::le32;
using platform::put_le16;
using platform::put_le32;

}  // namespace listing_format
