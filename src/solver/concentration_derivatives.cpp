// Derivatives of a solved point for the normal equations of the refinement
// and for the absorptivity estimation.  Uses the factor in the work block of
// the stoichiometry matrix and the first 2 NC words of the solver's scratch
// vector (b and a).
#include "solver/concentration_derivatives.h"

#include "solver/cholesky.h"
#include "solver/set_block.h"

namespace zeltran {
namespace {

// c_1 + sum_e A_1e^2 c_e: dT1/dx1 when no other free concentration moves.
double total_slope(const double* matrix, const double* conc, int nc, int ns) {
  double q = conc[0];
  for (int e = nc; e < ns; ++e) {
    const double a1 = matrix[e * nc];
    q += (a1 * a1) * conc[e];
  }
  return q;
}

// T1c = c_1 + sum_e A_1e c_e.
double calculated_total(const double* matrix, const double* conc, int nc, int ns) {
  double t = conc[0];
  for (int e = nc; e < ns; ++e) t += matrix[e * nc] * conc[e];
  return t;
}

// Derivative of the selected species s (a set-species number) with respect to
// ln beta_j, given b_m = d x_m / d ln beta_j for the unknown components.
double selected_derivative(const double* matrix, const double* conc, const double* b, int s,
                           int j, int nc, int ns, int nf) {
  if (s > nc && s <= ns) {
    const double* col = matrix + (s - 1) * nc;
    double t = (s - 1 == j) ? 1.0 : 0.0;
    for (int m = nf; m < nc; ++m) t += col[m] * b[m];
    return conc[s - 1] * t;
  }
  if (s >= nf + 1 && s <= nc) return conc[s - 1] * b[s - 1];
  return 0.0;  // a fixed component, or no species
}

}  // namespace

void compute_point_derivatives(const double* matrix, const double* conc, double* totals,
                               double& coupling, double* total_derivs, double* logc_derivs,
                               const std::int32_t* selected, double* selected_derivs,
                               double* scratch) {
  const int nc = set_block.components;
  const int ns = set_block.species;
  const int nf = set_block.fixed;
  const int nx = nc - nf;
  const int r_count = set_block.refined;
  const int l_count = set_block.selected;
  const bool total = set_block.total_flag > 0;
  const bool coupled = set_block.coupling_flag > 0;
  const double* block = matrix + nf * nc + nf;
  double* b = scratch;
  double* a = scratch + nc;

  if (total) totals[0] = calculated_total(matrix, conc, nc, ns);

  // Coupling of component 1's total and its free concentration.
  if (total && (coupled || r_count > 0)) {
    for (int m = nf; m < nc; ++m) {
      double s = 0.0;
      for (int e = nc; e < ns; ++e) s += (conc[e] * matrix[e * nc]) * matrix[e * nc + m];
      a[m] = s;
    }
    if (coupled) {
      cholesky_solve(block, nc, nx, b + nf, a + nf);
      double q = total_slope(matrix, conc, nc, ns);
      for (int m = nf; m < nc; ++m) q -= b[m] * a[m];
      coupling = q;
    }
  } else if (!total && coupled) {
    if (nf == 0) {
      // (M^-1)_11 = dx1/dT1 with the other totals held.
      b[0] = 1.0;
      for (int k = 1; k < nc; ++k) b[k] = 0.0;
      cholesky_solve(matrix, nc, nc, b, b);
      coupling = b[0];
    } else {
      coupling = 0.0;  // component 1 is fixed: its free concentration cannot move
    }
  }

  const int electrodes = set_block.electrodes < nc ? set_block.electrodes : nc;
  for (int k = 0; k < r_count; ++k) {
    const int j = nc + k;  // column of the refined complex
    const double* colj = matrix + j * nc;
    for (int m = nf; m < nc; ++m) b[m] = -colj[m] * conc[j];
    cholesky_solve(block, nc, nx, b + nf, b + nf);
    if (total) {
      double t = colj[0] * conc[j];
      for (int m = nf; m < nc; ++m) t += b[m] * a[m];
      total_derivs[k] = t;
    }
    for (int m = nf; m < electrodes; ++m) logc_derivs[m * r_count + k] = b[m];
    for (int l = 0; l < l_count; ++l) {
      selected_derivs[k * l_count + l] =
          selected_derivative(matrix, conc, b, selected[l], j, nc, ns, nf);
    }
  }
}

void fixed_point_derivatives(const double* matrix, const double* conc, double* totals,
                             double& coupling, double* total_derivs,
                             const std::int32_t* selected, double* selected_derivs) {
  const int nc = set_block.components;
  const int ns = set_block.species;
  const int r_count = set_block.refined;
  const int l_count = set_block.selected;
  if (nc < 1) return;
  coupling = total_slope(matrix, conc, nc, ns);
  if (set_block.total_flag > 0) totals[0] = calculated_total(matrix, conc, nc, ns);
  for (int e = nc; e < ns && e - nc < r_count; ++e) {
    total_derivs[e - nc] = matrix[e * nc] * conc[e];
  }
  if (l_count <= 0) return;
  for (int k = 0; k < r_count; ++k) {
    const int j = nc + k;
    for (int l = 0; l < l_count; ++l) {
      selected_derivs[k * l_count + l] = (selected[l] - 1 == j) ? conc[j] : 0.0;
    }
  }
}

}  // namespace zeltran
