#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>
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

void* heap_region(std::size_t size) {
  if (size > heap_refuse_above) {
    return nullptr;
  }
  // Twice the size, so that a boundary of size lies within; the rest on
  // either side goes back at once.
  void* mapped = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    return nullptr;
  }
  auto start = reinterpret_cast<std::uintptr_t>(mapped);
  std::uintptr_t aligned = (start + size - 1) & ~(std::uintptr_t{size} - 1);
  if (aligned > start) {
    munmap(mapped, aligned - start);
  }
  if (aligned + size < start + 2 * size) {
    munmap(reinterpret_cast<void*>(aligned + size),
           start + 2 * size - (aligned + size));
  }
  auto* region = reinterpret_cast<void*>(aligned);
  // Only a hint: without large pages the memory is the same.
  madvise(region, size, MADV_HUGEPAGE);
  return region;
}

void release_region(void* region, std::size_t size) {
  if (region != nullptr) {
    munmap(region, size);
  }
}

}  // namespace platform
