// The platform's standard pseudo-random generator, never seeded, so that a
// run draws the same numbers every time.
#pragma once

namespace platform {

inline constexpr int random_bits = 15;  // bits of a draw that are random

int random_draw();

}  // namespace platform
