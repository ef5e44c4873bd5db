// Free-concentration solver: the mass balances of one point.
//
// Arrays are those of the per-set work region (solver/set_block.h), passed by
// their first element; the dimensions NC, NS and NF come from `set_block`.
// Concentrations are held as natural logarithms; x_k = ln [free component k].
// The solver writes the Newton matrix of the unknown components NF+1..NC into
// rows and columns NF+1..NC of the component columns of the stoichiometry
// matrix and leaves the Cholesky factor of the last Newton matrix there.
#pragma once

#include <cstdint>

namespace zeltran {

// Concentrations of the complexes NC+1..NS from x: c_e = exp(ln beta_e + sum A_ke x_k).
void complex_concentrations(const double* matrix, const double* constants, const double* x,
                            double* conc);

// Solves the mass balances of the unknown components NF+1..NC for the totals
// `totals`, starting from x(NF+1..NC); x(1..NF) and conc(1..NF) are given.
// Adds its factorisations to `nr_count` and `help_count` on success.
// Result: 0 solved: x and conc hold the solution, scratch(NF+1..NC) the final
//           residuals, the work block the factor of the last Newton matrix;
//         i > 0 failed, x holds the last iterate.  i is the number of help-phase
//           factorisations made, help_limit when the help phase was exhausted.
//           A solve also fails, with the help factorisations made so far but
//           at least 1, as soon as a value is no longer finite (overflow of
//           exp, the logarithm of a zero side of a mass balance) or when a
//           Newton stage after a converged help phase cannot take a step.
// Must only be called with NF < NC < NS.
int solve_free_concentrations(double* matrix, const double* constants, const double* totals,
                              double* x, double* conc, double* scratch);

// Solves one point of a set: the no-iteration cases, the continuation
// predictor with intermediate solves, the final solve, the derivatives of
// the point (solver/concentration_derivatives.h), the concentrations of the
// selected species and the continuation update.
//   coupling, total_derivs, logc_derivs, selected_derivs: outputs of the derivative step
//   selected: L set-species numbers (<= 0: absent); selected_conc: L outputs
//   x0, t0, mode: continuation state of the set; mode -1 none, 0 first point
//                 of a chain, 1 continuing from the previous point
// Result: 0 solved; otherwise the status of the failed solve (see above),
// with x0, t0 and mode unchanged and nothing computed after the failure.  A
// point without iteration fails with status 1 when one of its values is not
// finite (for example the logarithm of a total that is not positive).
int solve_point(double* matrix, const double* constants, double* totals, double* x,
                double* conc, double& coupling, double* total_derivs, double* logc_derivs,
                const std::int32_t* selected, double* selected_conc, double* selected_derivs,
                double* x0, double* t0, int& mode, double* scratch);

}  // namespace zeltran
