// The CRC-32 of a file's whole contents, for -ii.
#pragma once

#include <cstdint>

#include "index/name_node.h"

namespace qorl::report {

// Reads the node's file, its directory's path joined to its name by a
// backslash, through a read buffer of up to 32768 bytes that shrinks by a
// factor of 4 while the heap refuses it. Ends the run with status 255 when
// the file can't be opened or read, or no buffer of 2 bytes can be had.
std::uint32_t file_crc(const index::name_node* node, store::vaddr node_vaddr);

}  // namespace qorl::report
