// The noise generator: seed steps with 32-bit wrap-around, single-precision
// uniforms, the decimal scale constant, twelve draws per deviate.
#include "reports/random_numbers.h"

#include <gtest/gtest.h>

#include "input/storage.h"

namespace zeltran {
namespace {

struct SeedCase {
  int seed;
  int next;
};

const SeedCase g_seed_steps[] = {
    {0, 0},
    {1, 65539},
    {65539, 393225},
    {1722371299, 14608041},          // product wraps past 2**32
    {2147483647, 2147418109},        // largest seed
    {-1, 2147418109},                // negative product brought back by 2**31
    {-5, 2147155953},
};

TEST(RandomNumbers, SeedStepsWrapAroundIn32Bits) {
  for (const SeedCase& c : g_seed_steps) {
    EXPECT_EQ(next_random_seed(c.seed), c.next) << "seed " << c.seed;
  }
}

TEST(RandomNumbers, FirstDeviatesFromSeedOne) {
  // The twelve seeds after 1, as single-precision numbers (above 2**24 they
  // lose their last bits), scaled by the decimal constant.
  const double uniforms[12] = {65539.0,     393225.0,     1769499.0,    7077969.0,
                               26542324.0,  95552216.0,   334432384.0,  1146624384.0,
                               1722371328.0, 14608041.0,  1766175744.0, 1875647488.0};
  double expected = -6.0;
  for (double u : uniforms) expected = expected + 4.656613e-10 * u;
  random_seed = 1;
  EXPECT_EQ(random_normal(), expected);
  EXPECT_EQ(random_seed, 1875647473);
  // The second deviate continues from there: thirteenth seed 1800754131.
  random_normal();
  int seed = 1875647473;
  for (int i = 0; i < 12; ++i) seed = next_random_seed(seed);
  EXPECT_EQ(random_seed, seed);
}

TEST(RandomNumbers, ZeroSeedStaysZero) {
  random_seed = 0;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(random_normal(), -6.0);
  EXPECT_EQ(random_seed, 0);
}

TEST(RandomNumbers, DeviatesHaveUnitScale) {
  // Not a statistical test of the generator, only a guard against a wrong
  // constant or a lost draw: 2000 deviates have mean near 0 and variance near 1.
  random_seed = 12345;
  double sum = 0.0, sum_squares = 0.0;
  const int n = 2000;
  for (int i = 0; i < n; ++i) {
    double r = random_normal();
    sum += r;
    sum_squares += r * r;
  }
  EXPECT_NEAR(sum / n, 0.0, 0.1);
  EXPECT_NEAR(sum_squares / n, 1.0, 0.15);
}

}  // namespace
}  // namespace zeltran
