// The noise generator of the simulated data.
//
// A multiplicative congruential generator on `random_seed` (global state of
// the run) with multiplier 65539; twelve of its uniform numbers, minus 6,
// give one approximately standard normal deviate.  The seed lives for the
// whole run, so a later simulation continues the sequence of an earlier one.
#pragma once

namespace zeltran {

// Advances `random_seed` twelve times and returns the sum of the twelve
// uniform numbers minus 6 (mean 0, variance 1).  A seed of 0 stays 0 and
// every deviate is then -6.0.
double random_normal();

// One step of the generator on `seed`: the new seed, in 0 .. 2**31 - 1.
int next_random_seed(int seed);

}  // namespace zeltran
