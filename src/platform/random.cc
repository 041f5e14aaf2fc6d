#include "platform/random.h"

#include <cstdlib>

namespace platform {

// RAND_MAX is at least 32767, so every draw has at least 15 random bits.
static_assert(RAND_MAX >= (1 << random_bits) - 1);

void start_random(unsigned seed) {
  std::srand(seed);
}

int random_draw() {
  return std::rand();
}

}  // namespace platform
