// Writers of floppy images in the formats of the old archivers, ImageDisk
// (.IMD) and TeleDisk (.TD0), from a raw floppy image: small writers of the
// tests' own, whose output a test checks by reading it back with libdsk's
// dsktrans (Debian's libdsk-utils) before it tries the reader.
#pragma once

#include <set>
#include <string>

namespace test_support {

struct floppy_shape {
  int cylinders = 80;
  int heads = 2;
  int sectors = 18;  // of 512 bytes, numbered 1 to sectors
};

struct imd_options {
  // Sectors, by their index in the raw image, stored as "could not be
  // read" (type 0) and as read with a data error (type 5, the data kept).
  std::set<int> unavailable;
  std::set<int> data_errors;
};

// The raw image as ImageDisk stores it: each track's sectors in an
// interleaved order (1, 10, 2, 11, ...), a sector of one byte value as that
// byte, every second track with its cylinder and head maps.
std::string imd_of(const std::string& raw, const floppy_shape& shape,
                   const imd_options& options = {});

struct td0_options {
  bool advanced = false;  // "td": all after the header compressed
  bool bad_header_crc = false;
  bool comment = false;  // the header's flag of a comment block (td0_of
                         //   always writes one)
};

// A TeleDisk image of a header (version 2.1, heads as given) and then the
// body as given, compressed when options.advanced: for the images no
// floppy makes.
std::string td0_with_body(const std::string& body, int heads,
                          const td0_options& options);

// The raw image as TeleDisk stores it, with a comment block: each sector
// as a repeated 2-byte pattern when it is one, else raw on even cylinders
// and as runs of literals and repeated fragments on odd ones.
std::string td0_of(const std::string& raw, const floppy_shape& shape,
                   const td0_options& options = {});

}  // namespace test_support
