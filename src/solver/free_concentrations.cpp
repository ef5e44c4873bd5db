// Free-concentration solver: Newton–Raphson stages with a damped diagonal,
// the help phase on the logarithmic (split) mass balances, and the per-point
// driver with its continuation predictor.
//
// Works only in the per-set work region: the component columns of the
// stoichiometry matrix hold the Newton (or help) matrix and its factor, the
// scratch vector of 3 NC words holds the residual/step vector r and the two
// partial-sum vectors P and N.  Nothing is allocated.
#include "solver/free_concentrations.h"

#include <cmath>

#include "input/storage.h"
#include "solver/cholesky.h"
#include "solver/concentration_derivatives.h"
#include "solver/set_block.h"

namespace zeltran {
namespace {

// How a Newton–Raphson stage or a help phase ended.
enum class StageEnd { converged, to_help, to_newton, exhausted, not_finite };

// Element (NF+1, NF+1) of the work block: the unknown components' matrix.
inline double* work_block(double* matrix, int nc, int nf) { return matrix + nf * nc + nf; }

// Residuals of the unknown components' mass balances,
// r_k = T_k - c_k - sum_e A_ke c_e, with c_k = exp(x_k) refreshed first.
// Result: 1 all within their tolerances, 0 not, -1 a residual is not finite
// (an overflowed concentration has made the balance meaningless).
int newton_residuals(const double* matrix, const double* constants, const double* totals,
                     const double* x, double* conc, double* r, int nc, int ns, int nf) {
  for (int k = nf; k < nc; ++k) {
    conc[k] = std::exp(x[k]);
    r[k] = totals[k] - conc[k];
  }
  for (int e = nc; e < ns; ++e) {
    const double* col = matrix + e * nc;
    const double ce = conc[e];
    for (int k = nf; k < nc; ++k) r[k] -= col[k] * ce;
  }
  int converged = 1;
  for (int k = nf; k < nc; ++k) {
    if (!std::isfinite(r[k])) return -1;
    if (std::fabs(r[k]) > constants[k]) converged = 0;
  }
  return converged;
}

// Newton matrix M_lm = sum_e c_e A_le A_me (+ c_l on the diagonal), the
// negated Jacobian of the residuals, into the lower triangle of the work
// block; its diagonal is saved for damped retries.
void newton_matrix(double* matrix, const double* conc, double* saved_diagonal, int nc, int ns,
                   int nf) {
  const int nx = nc - nf;
  double* block = work_block(matrix, nc, nf);
  for (int m = 0; m < nx; ++m) {
    for (int l = m; l < nx; ++l) block[m * nc + l] = 0.0;
  }
  for (int e = nc; e < ns; ++e) {
    const double* col = matrix + e * nc + nf;
    const double ce = conc[e];
    for (int l = 0; l < nx; ++l) {
      const double w = ce * col[l];
      if (w == 0.0) continue;  // adds exact zeros only
      for (int m = 0; m <= l; ++m) block[m * nc + l] += w * col[m];
    }
  }
  for (int l = 0; l < nx; ++l) {
    block[l * nc + l] += conc[nf + l];
    saved_diagonal[l] = block[l * nc + l];
  }
}

// Replaces the diagonal by its saved values times (1 + h).
void damp_diagonal(double* block, int nc, int nx, const double* saved_diagonal, double h) {
  for (int l = 0; l < nx; ++l) block[l * nc + l] = saved_diagonal[l] * (1.0 + h);
}

// Factorises the Newton matrix, damping the diagonal with the multipliers
// 2, 3, 5, 9, 17, ... while a pivot is not positive.  Every attempt counts
// in j.  Result: true when factorised, false when j reached nr_limit first.
bool newton_factorise(double* block, int nc, int nx, const double* saved_diagonal, int& j) {
  double h = 1.0;
  for (;;) {
    const int status = cholesky_factor(block, nc, nx);
    ++j;
    if (status == 0) return true;
    damp_diagonal(block, nc, nx, saved_diagonal, h);
    h += h;
    if (j >= nr_limit) return false;
  }
}

// Scales the step vector r(from..to-1) as a whole so that no entry exceeds
// `limit` in magnitude, then adds it to x.  A step that is not finite is not
// taken (result false), so that x keeps the last finite iterate.
bool take_step(double* x, double* r, int from, int to, double limit) {
  double d = 0.0;
  for (int k = from; k < to; ++k) {
    if (!std::isfinite(r[k])) return false;
    const double a = std::fabs(r[k]);
    if (a > d) d = a;
  }
  if (d > limit) {
    const double f = limit / d;
    for (int k = from; k < to; ++k) r[k] *= f;
  }
  for (int k = from; k < to; ++k) x[k] += r[k];
  return true;
}

// One Newton–Raphson stage.  After a help phase (`after_help`) the residual
// test counts as passed, so the stage takes exactly one Newton step.
StageEnd newton_stage(double* matrix, const double* constants, const double* totals, double* x,
                      double* conc, double* scratch, bool after_help, int& j) {
  const int nc = set_block.components;
  const int ns = set_block.species;
  const int nf = set_block.fixed;
  double* r = scratch;
  double* saved_diagonal = scratch + nc;
  double* block = work_block(matrix, nc, nf);
  for (;;) {
    complex_concentrations(matrix, constants, x, conc);
    int passed = newton_residuals(matrix, constants, totals, x, conc, r, nc, ns, nf);
    if (passed < 0) return StageEnd::not_finite;
    if (after_help) passed = 1;
    // At least one Newton step is always taken, even from a converged start,
    // so that the work block holds a factor for the derivative step.
    if (j > 0 && passed == 1) return StageEnd::converged;
    if (j >= nr_limit) return StageEnd::to_help;
    newton_matrix(matrix, conc, saved_diagonal, nc, ns, nf);
    if (!newton_factorise(block, nc, nc - nf, saved_diagonal, j)) return StageEnd::to_help;
    cholesky_solve(block, nc, nc - nf, r + nf, r + nf);
    if (!take_step(x, r, nf, nc, max_nr_step)) return StageEnd::not_finite;
  }
}

// Split mass balances of the help phase: P_l collects the positive terms,
// N_l the negative ones, r_l = ln N_l - ln P_l.
// Result: 1 every |r_l| <= help_tol, 0 not, -1 a residual is not finite (a
// side of a balance is zero or overflowed).
int help_residuals(const double* matrix, const double* totals, const double* conc, double* r,
                   double* pos, double* neg, int nc, int ns, int nf) {
  for (int l = nf; l < nc; ++l) {
    pos[l] = conc[l];
    neg[l] = 0.0;
  }
  for (int e = nc; e < ns; ++e) {
    const double* col = matrix + e * nc;
    const double ce = conc[e];
    for (int l = nf; l < nc; ++l) {
      const double a = col[l];
      if (a > 0.0) {
        pos[l] += a * ce;
      } else if (a < 0.0) {
        neg[l] += (-a) * ce;
      }
    }
  }
  int converged = 1;
  for (int l = nf; l < nc; ++l) {
    if (totals[l] < 0.0) pos[l] += -totals[l];
    if (totals[l] > 0.0) neg[l] += totals[l];
    r[l] = std::log(neg[l]) - std::log(pos[l]);
    if (!std::isfinite(r[l])) return -1;
    if (std::fabs(r[l]) > help_tol) converged = 0;
  }
  return converged;
}

// G_lm = (d_lm c_l + sum_{A_le>0} c_e A_le A_me) / P_l + (sum_{A_le<0} c_e A_le A_me) / N_l,
// the negated Jacobian of the help residuals, into the whole work block.
void help_matrix(double* matrix, const double* conc, const double* pos, const double* neg, int nc,
                 int ns, int nf) {
  const int nx = nc - nf;
  double* block = work_block(matrix, nc, nf);
  for (int l = 0; l < nx; ++l) {
    for (int m = 0; m < nx; ++m) {
      double sp = (l == m) ? conc[nf + l] : 0.0;
      double sn = 0.0;
      for (int e = nc; e < ns; ++e) {
        const double* col = matrix + e * nc + nf;
        const double a = col[l];
        if (a > 0.0) {
          sp += (conc[e] * a) * col[m];
        } else if (a < 0.0) {
          sn += (conc[e] * a) * col[m];
        }
      }
      block[m * nc + l] = sp / pos[nf + l] + sn / neg[nf + l];
    }
  }
}

// Normal equations of the help step: g = G^T r replaces r, H = G^T G goes
// into the lower triangle of the work block column by column.  Each column of
// G is copied aside (into P) before H overwrites it, so every product uses G
// as first formed.  The diagonal of H is saved in N.
void help_normal_equations(double* matrix, double* r, double* pos, double* neg, int nc, int nf) {
  const int nx = nc - nf;
  double* block = work_block(matrix, nc, nf);
  double* rx = r + nf;
  double* gradient = neg + nf;
  double* column = pos + nf;
  for (int m = 0; m < nx; ++m) {
    double s = 0.0;
    for (int k = 0; k < nx; ++k) s += block[m * nc + k] * rx[k];
    gradient[m] = s;
  }
  for (int m = 0; m < nx; ++m) rx[m] = gradient[m];
  double* saved_diagonal = gradient;
  for (int m = 0; m < nx; ++m) {
    for (int k = 0; k < nx; ++k) column[k] = block[m * nc + k];
    for (int l = m; l < nx; ++l) {
      const double* gl = (l == m) ? column : block + l * nc;
      double s = 0.0;
      for (int k = 0; k < nx; ++k) s += gl[k] * column[k];
      block[m * nc + l] = s;
    }
    saved_diagonal[m] = block[m * nc + m];
  }
}

// Factorises H, counting in i.  The factorisations 1, 6, 11, ... of a solve
// are always followed by a damped one, as is every failed one.
// Result: true when factorised, false when i reached help_limit.
bool help_factorise(double* block, int nc, int nx, const double* saved_diagonal, int& i) {
  double h = 1.0;
  for (;;) {
    const int status = cholesky_factor(block, nc, nx);
    ++i;
    if (status == 0 && i % 5 != 1) return true;
    damp_diagonal(block, nc, nx, saved_diagonal, h);
    h += h;
    if (i >= help_limit) return false;
  }
}

// The help phase: Gauss–Newton steps on the logarithmic balances until they
// agree within help_tol (back to Newton–Raphson) or help_limit is reached.
StageEnd help_phase(double* matrix, const double* constants, const double* totals, double* x,
                    double* conc, double* scratch, int& i) {
  const int nc = set_block.components;
  const int ns = set_block.species;
  const int nf = set_block.fixed;
  const int nx = nc - nf;
  double* r = scratch;
  double* pos = scratch + nc;
  double* neg = scratch + 2 * nc;
  double* block = work_block(matrix, nc, nf);
  for (;;) {
    const int converged = help_residuals(matrix, totals, conc, r, pos, neg, nc, ns, nf);
    if (converged < 0) return StageEnd::not_finite;
    if (i > 0) {
      if (converged == 1) return StageEnd::to_newton;
      if (i >= help_limit) return StageEnd::exhausted;
    }
    help_matrix(matrix, conc, pos, neg, nc, ns, nf);
    help_normal_equations(matrix, r, pos, neg, nc, nf);
    if (!help_factorise(block, nc, nx, neg + nf, i)) return StageEnd::exhausted;
    cholesky_solve(block, nc, nx, r + nf, r + nf);
    if (!take_step(x, r, nf, nc, max_help_step)) return StageEnd::not_finite;
    for (int l = nf; l < nc; ++l) conc[l] = std::exp(x[l]);
    complex_concentrations(matrix, constants, x, conc);
  }
}

// A failure status: the help factorisations made, at least 1.
inline int failure(int i) { return i > 0 ? i : 1; }

// A tiny continuation step limit from a key-92 card would make the predictor
// creep towards the point in millions of intermediate solves; past this many
// the point fails like any point whose concentrations cannot be calculated.
constexpr int max_intermediate_solves = 1000;

// Continuation predictor: x(NF+1..NC) = x0 + M^-1 b with the factor of the
// previous solve; when the predicted change is too large the state is moved
// part of the way and that intermediate problem is solved first.
int continuation_predictor(double* matrix, const double* constants, const double* totals,
                           double* x, double* conc, double* x0, double* t0, double* scratch) {
  const int nc = set_block.components;
  const int ns = set_block.species;
  const int nf = set_block.fixed;
  double* r = scratch;
  double* block = work_block(matrix, nc, nf);
  for (int intermediate = 0;; ++intermediate) {
    for (int m = nf; m < nc; ++m) {
      double b = totals[m] - t0[m];
      for (int n = 0; n < nf; ++n) {
        double coupling = 0.0;
        for (int e = nc; e < ns; ++e) {
          const double* col = matrix + e * nc;
          coupling += (col[m] * col[n]) * conc[e];
        }
        b -= (x[n] - x0[n]) * coupling;
      }
      r[m] = b;
    }
    cholesky_solve(block, nc, nc - nf, r + nf, r + nf);
    double d = 0.0;
    for (int m = nf; m < nc; ++m) {
      const double a = std::fabs(r[m]);
      if (!(a <= d)) d = a;
    }
    if (!std::isfinite(d)) return failure(0);
    if (d <= max_continuation_step) {
      for (int m = nf; m < nc; ++m) x[m] = x0[m] + r[m];
      return 0;
    }
    // A limit of zero could never be met: the state would not move.
    if (!(max_continuation_step > 0.0) || intermediate >= max_intermediate_solves) return failure(0);
    const double f = max_continuation_step / d;
    for (int n = 0; n < nf; ++n) {
      x0[n] = f * x[n] + (1.0 - f) * x0[n];
      conc[n] = std::exp(x0[n]);
    }
    for (int m = nf; m < nc; ++m) {
      x0[m] += f * r[m];
      t0[m] = f * totals[m] + (1.0 - f) * t0[m];
    }
    const int status = solve_free_concentrations(matrix, constants, t0, x0, conc, scratch);
    if (status != 0) return status;
  }
}

// Concentrations of the selected species; an entry <= 0 (or beyond the
// set's species) stores 0.
void store_selected(const std::int32_t* selected, const double* conc, double* selected_conc) {
  const int ns = set_block.species;
  for (int l = 0; l < set_block.selected; ++l) {
    const int s = selected[l];
    selected_conc[l] = (s > 0 && s <= ns) ? conc[s - 1] : 0.0;
  }
}

bool all_finite(const double* v, int n) {
  for (int k = 0; k < n; ++k) {
    if (!std::isfinite(v[k])) return false;
  }
  return true;
}

// Every component fixed, or no complexes: the concentrations follow directly.
int solve_without_iteration(double* matrix, const double* constants, double* totals, double* x,
                            double* conc, double& coupling, double* total_derivs,
                            const std::int32_t* selected, double* selected_conc,
                            double* selected_derivs) {
  const int nc = set_block.components;
  const int ns = set_block.species;
  for (int k = 0; k < nc; ++k) conc[k] = std::exp(x[k]);
  complex_concentrations(matrix, constants, x, conc);
  if (!all_finite(x, nc) || !all_finite(conc, ns > nc ? ns : nc)) return failure(0);
  fixed_point_derivatives(matrix, conc, totals, coupling, total_derivs, selected,
                          selected_derivs);
  store_selected(selected, conc, selected_conc);
  return 0;
}

}  // namespace

void complex_concentrations(const double* matrix, const double* constants, const double* x,
                            double* conc) {
  const int nc = set_block.components;
  const int ns = set_block.species;
  for (int e = nc; e < ns; ++e) {
    const double* col = matrix + e * nc;
    double s = constants[e];
    for (int k = 0; k < nc; ++k) s += col[k] * x[k];
    conc[e] = std::exp(s);
  }
}

int solve_free_concentrations(double* matrix, const double* constants, const double* totals,
                              double* x, double* conc, double* scratch) {
  const int nc = set_block.components;
  const int nf = set_block.fixed;
  for (int k = nf; k < nc; ++k) {
    if (!std::isfinite(x[k])) return failure(0);
  }
  int i = 0;  // help-phase factorisations of this call
  for (;;) {
    int j = 0;  // factorisations of this Newton–Raphson stage
    const StageEnd stage = newton_stage(matrix, constants, totals, x, conc, scratch, i > 0, j);
    nr_count += j;
    if (stage == StageEnd::converged) {
      help_count += i;
      return 0;
    }
    if (stage == StageEnd::not_finite) return failure(i);
    // A stage after a converged help phase that could not take a single step
    // would hand back to a help phase that is still converged, for ever.
    if (i > 0) return i;
    const StageEnd help = help_phase(matrix, constants, totals, x, conc, scratch, i);
    if (help != StageEnd::to_newton) return failure(i);
  }
}

int solve_point(double* matrix, const double* constants, double* totals, double* x,
                double* conc, double& coupling, double* total_derivs, double* logc_derivs,
                const std::int32_t* selected, double* selected_conc, double* selected_derivs,
                double* x0, double* t0, int& mode, double* scratch) {
  const int nc = set_block.components;
  const int nf = set_block.fixed;
  if (nf >= nc || set_block.species <= nc) {
    return solve_without_iteration(matrix, constants, totals, x, conc, coupling, total_derivs,
                                   selected, selected_conc, selected_derivs);
  }
  // A fixed free concentration that is not finite cannot be solved around.
  for (int n = 0; n < nf; ++n) {
    if (!std::isfinite(x[n])) return failure(0);
  }
  if (mode > 0) {
    const int status =
        continuation_predictor(matrix, constants, totals, x, conc, x0, t0, scratch);
    if (status != 0) return status;
  }
  for (int n = 0; n < nf; ++n) {
    conc[n] = std::exp(x[n]);
    if (std::isinf(conc[n])) return failure(0);
  }
  const int status = solve_free_concentrations(matrix, constants, totals, x, conc, scratch);
  if (status != 0) return status;
  compute_point_derivatives(matrix, conc, totals, coupling, total_derivs, logc_derivs, selected,
                            selected_derivs, scratch);
  store_selected(selected, conc, selected_conc);
  if (mode < 0) return 0;
  if (mode == 0) mode = 1;
  for (int k = 0; k < nc; ++k) {
    t0[k] = totals[k];
    x0[k] = x[k];
  }
  return 0;
}

}  // namespace zeltran
