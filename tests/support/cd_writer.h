// A writer of a CD's raw sectors (a .BIN) from an ISO 9660 image: a small
// writer of the tests' own, whose output a test checks by reading it back
// with bchunk (Debian's bchunk) before it tries the reader.
#pragma once

#include <string>

namespace test_support {

enum cd_mode { mode1, mode2_form1 };

// Each 2048-byte block of iso in a 2352-byte sector: the sync pattern, the
// header (its address in BCD, and the mode), in mode 2 a subheader of form
// 1, the block, and the error codes as zeros.
std::string raw_cd_of(const std::string& iso, cd_mode mode);

}  // namespace test_support
