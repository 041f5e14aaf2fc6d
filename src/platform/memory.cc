#include "platform/memory.h"

#include <cstdlib>

namespace platform {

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
  return std::malloc(size);
}

void release_block(void* block) {
  std::free(block);
}

}  // namespace platform
