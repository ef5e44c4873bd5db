// The noise generator: RANDU steps on the global seed, summed twelve times.
#include "reports/random_numbers.h"

#include <cstdint>

#include "input/storage.h"
#include "reports/single_precision.h"

namespace zeltran {

namespace {

// Not 2**-31 exactly: the decimal constant of the original generator, kept so
// that simulated data repeat digit for digit.
constexpr double uniform_scale = 4.656613e-10;
constexpr int draws_per_deviate = 12;

}  // namespace

int next_random_seed(int seed) {
  // The product wraps around in 32 bits; a negative result is brought back
  // into 0 .. 2**31 - 1 by adding 2**31, which keeps the low 31 bits.
  std::uint32_t product = static_cast<std::uint32_t>(seed) * 65539u;
  return static_cast<int>(product & 0x7fffffffu);
}

double random_normal() {
  double r = -6.0;
  for (int draw = 1; draw <= draws_per_deviate; ++draw) {
    random_seed = next_random_seed(random_seed);
    // The uniform number is taken in single precision, as the generator
    // always delivered it; only then is it scaled in double precision.
    float u = to_single(static_cast<double>(random_seed));
    r = r + uniform_scale * static_cast<double>(u);
  }
  return r;
}

}  // namespace zeltran
