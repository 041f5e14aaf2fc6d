// A preload shim that makes malloc() refuse every request larger than
// QORL_REFUSE_MALLOC_ABOVE bytes, as a heap that is used up refuses them,
// so that what a program does when operator new can't have memory can be
// tested anywhere. Smaller requests, and every other allocation function,
// go to the C library.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

std::size_t limit() {
  static const std::size_t above = [] {
    const char* value = std::getenv("QORL_REFUSE_MALLOC_ABOVE");
    return value != nullptr ? std::strtoul(value, nullptr, 10)
                            : static_cast<std::size_t>(-1);
  }();
  return above;
}

}  // namespace

extern "C" void* malloc(std::size_t size) {
  if (size > limit()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}
