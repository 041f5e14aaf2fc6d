/*
 * Spends rand() values two bits at a time to draw levels. The rand() state is shared by the whole
 * process, so only one model can be followed at a time.
 */
#include "support/level_model.h"

#include <cstdlib>

namespace test_support {

namespace {

void refill(level_model& m) {
  m.random_bits = static_cast<unsigned>(std::rand());
  m.groups_left = 7;
}

}  // namespace

level_model start_level_model(unsigned seed, unsigned cap) {
  std::srand(seed);
  level_model m;
  m.cap = cap;
  refill(m);
  return m;
}

unsigned draw_level(level_model& m) {
  unsigned level = 0;
  unsigned group;
  do {
    group = m.random_bits & 3;
    if (group == 0) {
      ++level;
    }
    m.random_bits >>= 2;
    // A used-up draw is replaced at once, even when the level ends here.
    if (--m.groups_left == 0) {
      refill(m);
    }
  } while (group == 0);
  return level > m.cap ? m.cap : level;
}

}  // namespace test_support
