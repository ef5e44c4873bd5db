// Refinement statistics: the page of the final formation constants with the
// standard deviation of each refined lg beta and the correlation
// coefficients of the refined constants, followed by the fixed species.
//
// It is the tail of the main iteration and keeps no state.  Arguments are
// integer-pool (i) or real-pool (r) positions of first elements, matrices
// column-major with leading dimension NP; NP is `refined_count`, NS is
// `species_count`, the fitting parameter sigma is `fitting_sum`.
#pragma once

#include <string_view>

namespace zeltran {

// The banner over the iteration log's steps and over the statistics page.
inline constexpr std::string_view main_iteration_banner =
    "(/,2X,2(2H* ),14HZ E L T R A N ,3(2H* ),14HZ E L T R A N ,4(2H* ),"
    "27HM A I N  I T E R A T I O N ,4(2H* ),14HZ E L T R A N ,3(2H* ),"
    "14HZ E L T R A N ,2(2H* ))";

// Inverse of the normal matrix N from its Cholesky factor, turned into
// correlation coefficients (NP >= 2).  On return, for C(NP, NP) at `c`:
// C(j, i), i < j, the total correlation coefficient of constants j and i;
// C(j, j) the multiple correlation coefficient of constant j; C(i, j), i < j,
// the partial correlation coefficient -N(j, i)/sqrt(N(i, i) N(j, j)).
// DX(j) holds the deviation factor sqrt((N^-1)(j, j)), DIAG(j) becomes
// sqrt(N(j, j)).
//   h     (r) H(NP, NP): factor U in the upper triangle and diagonal, the
//             off-diagonal sums N(j, i), j > i, in the strict lower triangle
//   diag  (r) DIAG(NP): the diagonal N(j, j) on entry
//   dx    (r) DX(NP): work, then the deviation factors
void compute_correlations(int np, int h, int c, int diag, int dx);

// Deviation factor sqrt((N^-1)(k, k)) of constant k from the factor alone,
// with DX(NP) as the only work (used when the correlation matrix has no
// storage).  DX is overwritten.
double deviation_factor(int np, int k, int h, int dx);

// One line of the constants tables: number, lg beta, `value` (the largest
// step before the refinement, the standard deviation after it), formula and
// composition, with the ")" after the last component when NC <= 8.
//   a (i) A(NC, NS), lgb (r) LGB(NS), name (r) NAME(2, NS)
void write_constant_line(int s, double value, int a, int nc, int lgb, int name);

// The lines of the fixed species (code 0 in FLAG(NS)), as write_constant_line
// without a value.
void write_fixed_species(int flag, int a, int nc, int lgb, int name);

// Prints the statistics page: new page, banner, headings, one line per
// refined constant with its standard deviation sigma*d/ln 10 and, when the
// matrix fits beside the constants (NC <= 8, 2 <= NP), up to 10 correlation
// columns; the fixed species (code 0); then the columns not yet printed in
// blocks of 19.  Arguments as for main_iteration:
//   rl (i) RL(NP), flag (i) FLAG(NS), a (i) A(NC, NS), work (i) at least 19
//   words for the column markers, nc, suppress_correlations (C untouched when
//   non-zero), h (r), c (r), diag (r), dx (r), lgb (r) LGB(NS), name (r)
//   NAME(2, NS).
void print_refinement_statistics(int rl, int flag, int a, int work, int nc,
                                 int suppress_correlations, int h, int c, int diag, int dx,
                                 int lgb, int name);

}  // namespace zeltran
