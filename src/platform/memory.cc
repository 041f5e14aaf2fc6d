#include "platform/memory.h"

#include <cstdlib>

namespace platform {

namespace {

constexpr std::size_t page_alignment = 4096;

}  // namespace

std::size_t heap_refuse_above = static_cast<std::size_t>(-1);

void* heap_block(std::size_t size) {
  if (size > heap_refuse_above) {
    return nullptr;
  }
  return std::calloc(1, size);
}

void* heap_buffer(std::size_t size) {
  if (size > heap_refuse_above) {
    return nullptr;
  }
  void* block = nullptr;
  return posix_memalign(&block, page_alignment, size) == 0 ? block : nullptr;
}

void release_block(void* block) {
  std::free(block);
}

}  // namespace platform
