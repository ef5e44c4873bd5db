// Molar absorptivities of the coloured species.
//
// The absorbance of a solution at one wavelength is the sum over the coloured
// species of absorptivity times concentration.  The unknown absorptivities
// are estimated wavelength by wavelength by weighted linear least squares
// from the current concentrations, and the absorbance data are folded into
// the normal equations of the formation constants with the absorptivities
// eliminated, so that each Gauss-Newton step in the constants carries the
// absorptivities with it exactly.  The final pass gives their deviations and
// multiple correlations.
//
// Counts come from the storage globals: NW `wavelength_count`, NCOL
// `coloured_count`, NU `estimated_coloured_count`, NSA
// `absorbance_set_count`, NP `refined_count`; the pass from
// `iteration_state` (>= 0 refinement pass, < 0 final pass); sigma from
// `fitting_sum` (an accumulator in refinement passes, the fitting parameter
// in the final pass).
#pragma once

namespace zeltran {

// Where the calculation keeps the arrays this operation reads and writes.
// Every field is a 1-based pool position; matrices are column-major.
struct AbsorptivityArrays {
  // Integer pool.
  int coloured_list;   // NCOL species numbers; the first NU are estimated
  int nlr;             // NLR(NSET): components plus refined species per set
  int param_index;     // parameter-index list, param_index_ld x NSET
  int param_index_ld;  // its leading dimension (`species_dimension`)
  int first_abs;       // NSA: point-record column of the first absorbance used
  int labels;          // NW wavelength labels, printed in the "NO." column
  // Real pool: the model and calculation arrays.
  int names;   // NAME(2, NS): two name words per species
  int eps;     // EPS(NW, NCOL); columns NU+1..NCOL are known and never changed
  int sdabs;   // SD(ABS) per set, NSA values; <= 0 leaves the set out
  int estabs;  // ESTABS(NW, NSA), preset to zero by the driver
  // Real pool: the driver's work arrays.
  int conc;              // C(NCOL, NPT): coloured concentrations per point
  int conc_count;        // words reserved for C (NA)
  int derivatives;       // derivative store of the coloured concentrations
  int derivative_count;  // words reserved for it (ND)
  int s;                 // S(NU, NU): absorptivity normal matrix and factor
  int diag;              // DIAG(NU): its diagonal before factorisation
  int rhs;               // NU values
  int rpar;              // RPAR(NU, NP): absorptivity-parameter coupling
  int vec;               // NP values
  int h;                 // H(NP, NP): parameter normal matrix
  int g;                 // G(NP): parameter right-hand side
  int sdeps;             // SDEPS(NW, NU)
  int mc;                // MC(NW, NU)
};

// Result of estimate_absorptivities.
enum AbsorptivityStatus : int {
  absorptivity_ok = 0,
  // The arrays or the set records do not fit the counts (an absorbance
  // column, a concentration, a derivative or a parameter number would lie
  // outside its array): nothing was read or written.  Reported as SENSELESS
  // TASK.
  absorptivity_bad_layout = 9,
  // The absorptivity normal matrix is not positive definite (an unknown
  // species absent from every included point, or two unknown species with
  // proportional concentrations): return before any table.  MISCALCULATION.
  absorptivity_not_positive = 10,
};

// One pass over all points, after their concentrations have been computed.
// Refinement pass: estimates the unknown absorptivities (with the table of
// absorptivities), adds the weighted absorbance sum of squares to
// `fitting_sum` and the absorbance share, with the absorptivities
// eliminated, to H's lower triangle and diagonal and to G.  Final pass:
// ESTABS, the deviations and multiple correlations, the table with
// deviations, the spectrum plots and the free output.
int estimate_absorptivities(const AbsorptivityArrays& arrays);

}  // namespace zeltran
