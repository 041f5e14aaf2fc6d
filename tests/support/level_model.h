// The levels the name list draws, worked out here from its rules rather
// than taken from the program: the C library's rand(), started at a seed
// (1, as never seeded, in every run of qorl); one draw when the list is
// made; 2 bits a group, 7 groups a draw, the low bits first; each zero
// group one more level, the first non-zero group ending the level, which
// is capped at the run's cap: 7 at the default page budget, one more for
// every four times as many files as a larger budget holds (store_model.h).
#pragma once

namespace test_support {

struct level_model {
  unsigned random_bits = 0;  // bits of the current draw not yet used
  int groups_left = 0;       // 2-bit groups left in random_bits
  unsigned cap = 7;          // the highest level
};

// The draws of a list made after srand(seed), capped at cap.
level_model start_level_model(unsigned seed = 1, unsigned cap = 7);

// The next level drawn, 0 to the cap.
unsigned draw_level(level_model& m);

}  // namespace test_support
