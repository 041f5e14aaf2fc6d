// The platform's standard pseudo-random generator, as never seeded, so that
// a run draws the same numbers every time.
#pragma once

namespace platform {

inline constexpr int random_bits = 15;  // bits of a draw that are random

// The seed a generator that was never seeded starts from.
inline constexpr unsigned unseeded = 1;

// Starts the sequence of draws again from seed: with unseeded, the numbers
// of a fresh process, however many runs came before in this one.
void start_random(unsigned seed);

int random_draw();

}  // namespace platform
