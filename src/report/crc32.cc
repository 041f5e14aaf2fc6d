#include "report/crc32.h"

#include <libdeflate.h>

namespace qorl::report {

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data,
                           std::size_t size) {
  // libdeflate takes and gives the finished value (the register
  // complemented), and uses carry-less multiplication where the processor
  // has it.
  return ~libdeflate_crc32(~crc, data, size);
}

}  // namespace qorl::report
