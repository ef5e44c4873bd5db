// Concentration derivatives of a solved point: the calculated total of
// component 1, the coupling derivative q, and the derivatives of the log free
// concentrations, of the calculated total and of the selected species with
// respect to ln beta of the refined complexes NC+1..NC+R.
//
// All are implicit derivatives through the mass balances of the unknown
// components, solved with the factor of the Newton matrix that the solver
// left in the work block; nothing is factorised here.  Dimensions and flags
// come from `set_block` (solver/set_block.h).
#pragma once

#include <cstdint>

namespace zeltran {

// After a successful solve of a point that needed iteration (NF < NC < NS).
//   totals(1)        becomes the calculated total T1c when the total flag is set
//   coupling         q: dT1/dx1 with the unknown totals held (total flag and
//                    coupling flag), or dx1/dT1 (coupling flag only; 0 when
//                    component 1 is fixed, since its free concentration cannot move)
//   total_derivs     R entries, d T1c / d ln beta_{NC+k} (total flag)
//   logc_derivs      R x NC, leading dimension R; columns NF+1..E written
//   selected_derivs  L x R, leading dimension L
// scratch: the solver's scratch vector (3 NC); its first two thirds are overwritten.
void compute_point_derivatives(const double* matrix, const double* conc, double* totals,
                               double& coupling, double* total_derivs, double* logc_derivs,
                               const std::int32_t* selected, double* selected_derivs,
                               double* scratch);

// The same outputs for a point without iteration (every component fixed, or
// no complexes), where no free concentration can move.
void fixed_point_derivatives(const double* matrix, const double* conc, double* totals,
                             double& coupling, double* total_derivs,
                             const std::int32_t* selected, double* selected_derivs);

}  // namespace zeltran
