// Set evaluation: every point of one data set at the current constants, its
// weighted residuals, its share of the task's sum of squares and normal
// equations, and the root-mean-square residuals of the set.
//
// Dimensions and flags come from `set_block` (solver/set_block.h), the model
// and work vectors from the per-set work region.  Point and curve records are
// those of the set's real region; all arrays are passed by their first element.
#pragma once

#include <cstdint>

#include "solver/set_block.h"

namespace zeltran {

// Adds one weighted observation with residual r and derivative vector J
// (R entries) to the set's local normal equations: for i = 1..R, y = J_i s,
// u_i += r (w y) and N(j, i) += J_j ((w y) s) for j = 1..i.  N has leading
// dimension ld; only its upper triangle and diagonal are touched.  The
// derivative of the fitted quantity with respect to constant i is s J_i.
void add_normal_equations(double* normal, double* local_rhs, int ld, int r_count, double r,
                          const double* derivs, double w, double s);

// Evaluates the set.
//   work             per-set work region; the model is in place, the tolerance
//                    entries of the constant vector are written here
//   points           point records (log free concentrations, volume, potentials)
//   curves           curve records, leading dimension G (one per point for volume mode -1)
//   curve_ends       last point of each curve (volumetric sets)
//   burette          titrant concentration of each component
//   sd_pot, add, mult  per electrode: SD(POT), ADD (E0) and MULT (slope)
//   sd_vol, vol_pot  the set's SD(VOL) and VOL/POT ratio
//   param_index      global parameter number of each of the R refined constants,
//                    increasing with the local number
//   selected         L set-species numbers whose concentrations are stored
//   calculated       per point: calculated volume or total (total flag set)
//   weighted_residual per point: the coupled residual (coupling flag set)
//   vol_rms, coupled_rms, electrode_rms  sums of squared residuals on the way,
//                    root-mean-square residuals at the end (electrodes NF+1..E)
//   selected_conc    L entries per point
//   derivative_position  real-pool position of the next selected-species
//                    derivative block (L R per point), advanced by the call
//   normal, ld       local normal matrix in the upper triangle (R x R), the
//                    task's normal matrix in the strict lower triangle (ld = NP)
//   task_diagonal, task_rhs  NP entries, by global parameter number
//   local_rhs        R entries
//   continuation     > 0 one chain over the set, 0 one chain per curve,
//                    < 0 every point starts from its stored log concentrations
// Adds the set's weighted sum of squares to `fitting_sum`.
// Result: 0 when every point was solved; k > 0, the number of the first point
// whose concentrations could not be calculated (the rest of the set is not
// evaluated and the end-of-set steps are skipped).
int evaluate_set(const SetWorkRegion& work, double* points, const double* curves,
                 const std::int32_t* curve_ends, const double* burette, const double* sd_pot,
                 const double* add, const double* mult, double sd_vol, double vol_pot,
                 const std::int32_t* param_index, const std::int32_t* selected,
                 double* calculated, double* weighted_residual, double& vol_rms,
                 double& coupled_rms, double* electrode_rms, double* selected_conc,
                 int& derivative_position, double* normal, int ld, double* task_diagonal,
                 double* task_rhs, double* local_rhs, int continuation);

}  // namespace zeltran
