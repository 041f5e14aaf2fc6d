// A writer of dynamic and differencing VHDs, the tests' own (qemu-img
// writes dynamic ones but no differencing one): a footer and its copy, the
// dynamic header, the block allocation table, each written block after its
// sector bitmap, and for a differencing disk its parent's identifier and
// locators. A test checks the writer by reading a dynamic one back with
// qemu-img.
#pragma once

#include <cstdint>
#include <string>

namespace test_support {

struct vhd_parent {
  std::string unique_id;  // 16 bytes: the parent's footer identifier
  std::string relative;   // the W2ru locator's path (".\BASE.VHD"); empty
                          //   for none
  std::string absolute;   // the W2ku locator's path; empty for none
  std::string name;       // the header's name of the parent
};

// A dynamic VHD of raw (a whole number of sectors) in blocks of
// block_size bytes, identified by unique_id (16 bytes): a block of zeros
// is never written, every other one is, with all its bitmap's bits set.
std::string dynamic_vhd_of(const std::string& raw, std::uint32_t block_size,
                           const std::string& unique_id);

// A differencing VHD whose disk is raw over a parent whose disk is
// parent_raw (of raw's size): a block where the two differ is written, with
// the bits of the sectors that differ set and the others clear and filled
// with 0xEE bytes (which a reader that takes them for the disk's shows);
// every other block is left to the parent.
std::string differencing_vhd_of(const std::string& raw,
                                const std::string& parent_raw,
                                std::uint32_t block_size,
                                const std::string& unique_id,
                                const vhd_parent& parent);

}  // namespace test_support
