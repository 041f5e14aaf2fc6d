// Builds the bytes of a listing in memory: directory records and file
// records appended in order, laid out by listing/listing_format.h, so the
// tests and the programs share one definition of the layout.
//
//   listing_builder b;
//   b.dir("C:\\DOS").file("COMMAND.COM", 54619, dos_date(1993, 3, 10),
//                         dos_time(6, 0, 0));
//   write b.bytes as the listing.
//
// The builder writes what it is given: a name longer than 12 bytes or a path
// longer than 66 is written all the same (its length must fit the 7 bits
// of the head byte), so tests can make malformed records with it too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace test_support {

// DOS date: years since 1980 in bits 15-9, month in 8-5, day in 4-0.
std::uint16_t dos_date(int year, int month, int day);
// DOS time: hours in bits 15-11, minutes in 10-5, seconds/2 in 4-0.
std::uint16_t dos_time(int hour, int minute, int second);

struct listing_builder {
  std::string bytes;  // the listing so far

  listing_builder& dir(std::string_view path);
  listing_builder& file(std::string_view name, std::uint32_t size,
                        std::uint16_t date, std::uint16_t time);
  listing_builder& raw(std::string_view more);  // bytes appended as they are
};

// Little-endian bytes of a number, for spelling records out by hand.
std::string le16(std::uint16_t value);
std::string le32(std::uint32_t value);

}  // namespace test_support
