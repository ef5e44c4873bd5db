// Main iteration: the step controller of the least-squares refinement of the
// formation constants lg beta of the refined species.
//
// It works by reverse communication with the calculation driver: the driver
// calls it once before the first evaluation pass and again after every pass,
// and reads the outcome from `iteration_state`:
//   0, 1, 2, ...  run an evaluation pass at the current lg beta values (the
//                 number is that of the pass the next call will judge);
//   -1  MINIMUM reached, -2 iteration limit reached,
//   -3  nothing refined and all passes done, or the normal matrix is not
//       positive definite (no statistics printed then),
//   -4  a species was admitted, -5 a species was eliminated: the driver ends
//       the calculation and the main loop restarts it with the new model.
// On a negative state the driver makes its final pass.
//
// Pool regions touched (all passed as 1-based pool positions, matrices
// column-major): LGB, FLAG and STEP are changed; H, DIAG, G and DX are
// factorised, solved and cleared; C and the integer work are left to the
// statistics page.  Global state read or written: iteration_state,
// fitting_sum, degrees_of_freedom, previous_fitting_parameter,
// no_change_count, half_step_count, minimum_count, half_step_limit,
// min_rel_change, step_unit, iteration_limit, min_iterations, change_limit,
// admitted_species, nr_count, help_count; NP is `refined_count`, NS is
// `species_count`.  Report lines go to `output_unit`.
#pragma once

namespace zeltran {

// One call of the refinement, arguments as integer-pool (i) or real-pool (r)
// positions of the first element:
//   rl     (i) refined-species list RL(NP), ascending species numbers;
//              parameter k is the lg beta of species RL(k)
//   flag   (i) refinement codes FLAG(NS), changed by elimination/admission
//   a      (i) stoichiometry A(NC, NS), leading dimension `nc`
//   work   (i) integer work of at least 19 words (statistics markers)
//   nc         number of components NC
//   suppress_correlations  non-zero when the correlation matrix has no
//              storage (key-10 F2 < 0): `c` is then never touched
//   h      (r) parameter normal matrix H(NP, NP): on entry the strict lower
//              triangle holds the off-diagonal sums, the diagonal the share
//              the absorbance estimation added, the upper triangle zero
//   c      (r) correlation matrix C(NP, NP) (statistics work)
//   diag   (r) diagonal sums DIAG(NP) of the evaluation passes
//   g      (r) right-hand side G(NP)
//   dx     (r) Gauss-Newton solution DX(NP), ln beta units
//   lgb    (r) lg beta LGB(NS), changed by the steps
//   step   (r) applied step STEP(NP), lg units
//   name   (r) names NAME(2, NS): two text words per species
// Between two calls an evaluation pass leaves S in `fitting_sum` and the
// sums of w*Ji*Jj (strict lower triangle of H), w*Ji*Ji (DIAG) and w*r*Ji
// (G).  Before every return that asks for another pass the accumulators are
// cleared again (with NP = 0 only `fitting_sum`, after the first call also
// the solver counters).
void main_iteration(int rl, int flag, int a, int work, int nc, int suppress_correlations, int h,
                    int c, int diag, int g, int dx, int lgb, int step, int name);

}  // namespace zeltran
