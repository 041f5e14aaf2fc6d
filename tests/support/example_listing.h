// The listing's contract, pinned once: one listing spelled out byte by
// byte, apart from the layout in listing/listing_format.h, so that a
// mistake shared by the writer, the reader and the test builder can't
// hide. jex's writer test expects exactly these bytes for the tree it
// makes; qorl's reader tests read them.
//
// The directory C:\DOS, then COMMAND.COM, 54619 bytes, last written
// 10 March 1993 at 06:00.
#pragma once

#include <string>

namespace test_support {

// clang-format off
inline const std::string example_listing = {
    '\x06',                          // directory record, path of 6 bytes
    'C', ':', '\\', 'D', 'O', 'S',   // "C:\DOS"
    '\x8B',                          // file record, name of 11 bytes
    '\x00', '\x30',                  // time 0x3000: 06:00:00
    '\x6A', '\x1A',                  // date 0x1A6A: 1993-03-10
    '\x5B', '\xD5', '\x00', '\x00',  // size 0x0000D55B: 54619
    'C', 'O', 'M', 'M', 'A', 'N', 'D', '.', 'C', 'O', 'M',
};
// clang-format on

}  // namespace test_support
