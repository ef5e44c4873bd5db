// Rounding to single precision where the reports take a value in single
// precision (uniform random numbers, diagram shares).  The value goes
// through a float in memory, so that the 32-bit build, which may keep
// intermediates in extended registers, rounds at the same places.
#pragma once

namespace zeltran {

inline float to_single(double x) {
  volatile float stored = static_cast<float>(x);
  return stored;
}

}  // namespace zeltran
