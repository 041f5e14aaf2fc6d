/*
 * Packs dates, times and numbers into their stored forms and appends listing records to a growing
 * string. File records name no directory of their own, so a directory's record has to be appended
 * before its files.
 */
#include "support/listing_builder.h"

#include "gtest/gtest.h"
#include "listing/listing_format.h"

namespace test_support {

namespace lf = listing_format;

std::uint16_t dos_date(int year, int month, int day) {
  // 1993-03-10 gives 13 << 9 | 3 << 5 | 10 = 0x1A6A. Seven bits of year reach from 1980 to 2107.
  return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
}

std::uint16_t dos_time(int hour, int minute, int second) {
  // Odd seconds are rounded down: 59 is stored as 29.
  return static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

std::string le16(std::uint16_t value) {
  std::uint8_t b[2];
  lf::put_le16(b, value);
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

std::string le32(std::uint32_t value) {
  std::uint8_t b[4];
  lf::put_le32(b, value);
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

listing_builder& listing_builder::dir(std::string_view path) {
  // A failed check marks the test but doesn't stop the append.
  EXPECT_LE(path.size(), lf::length_mask) << "path too long for a record";
  bytes += static_cast<char>(path.size() & lf::length_mask);
  bytes += path;
  return *this;
}

listing_builder& listing_builder::file(std::string_view name,
                                       std::uint32_t size, std::uint16_t date,
                                       std::uint16_t time) {
  EXPECT_LE(name.size(), lf::length_mask) << "name too long for a record";
  std::uint8_t record[lf::name_offset];
  // The mask keeps a long name's length out of the flag bit; an 11-byte name gives 0x8B.
  record[0] = static_cast<std::uint8_t>(lf::file_flag |
                                        (name.size() & lf::length_mask));
  lf::put_le16(record + lf::time_offset, time);
  lf::put_le16(record + lf::date_offset, date);
  lf::put_le32(record + lf::size_offset, size);
  bytes.append(reinterpret_cast<const char*>(record), sizeof record);
  bytes += name;
  return *this;
}

listing_builder& listing_builder::raw(std::string_view more) {
  bytes += more;
  return *this;
}

}  // namespace test_support
