// Estimation of the unknown molar absorptivities and the absorbance share of
// the refinement's normal equations.  Reads the set records, the measured
// absorbances, the coloured concentrations C and their derivative store;
// writes EPS (unknown columns), S, DIAG, RPAR, H, G, ESTABS, SDEPS, MC and
// `fitting_sum`.
#include "photometry/absorptivities.h"

#include <cmath>
#include <cstdint>

#include "input/storage.h"
#include "photometry/absorptivity_report.h"
#include "solver/cholesky.h"

namespace zeltran {
namespace {

// One set whose absorbances take part (SD(ABS) > 0), seen from its record.
struct AbsorbanceSet {
  int points;
  int first_value;  // real position of the first absorbance used at point 1
  int stride;       // values per point record
  int np;           // refined constants acting on the set
  int params;       // integer position of their global parameter numbers
  double weight;    // 1 / (SD(ABS) * SD(ABS))
};

int next_header(int header) { return header + int_pool[header + set_int_length]; }

int set_parameter_count(const AbsorptivityArrays& a, int i, int header) {
  return int_pool[a.nlr + i - 1] - int_pool[header + set_tot_count];
}

// Set i with its record at `header`; false when it takes no part.
bool absorbance_set(const AbsorptivityArrays& a, int i, int header, AbsorbanceSet& set) {
  const double sd = real_pool[a.sdabs + i - 1];
  if (!(sd > 0.0)) return false;
  set.points = int_pool[header + set_point_count];
  set.stride = int_pool[header + set_column_count];
  set.first_value = int_pool[header + set_point_start] + int_pool[a.first_abs + i - 1] - 1;
  set.np = set_parameter_count(a, i, header);
  set.params = a.param_index + (i - 1) * a.param_index_ld;
  set.weight = 1.0 / (sd * sd);
  return true;
}

// --- Layout check ------------------------------------------------------------

bool int_range(long long pos, long long length) {
  return length <= 0 || (pos >= 1 && pos + length - 1 <= int_capacity);
}

bool real_range(long long pos, long long length) {
  return length <= 0 || (pos >= 1 && pos + length - 1 <= real_capacity);
}

bool counts_fit() {
  return wavelength_count >= 0 && estimated_coloured_count >= 0 &&
         estimated_coloured_count <= coloured_count && absorbance_set_count >= 0 &&
         absorbance_set_count <= set_count && refined_count >= 0;
}

bool arrays_fit(const AbsorptivityArrays& a) {
  const long long nw = wavelength_count, ncol = coloured_count;
  const long long nu = estimated_coloured_count, nsa = absorbance_set_count;
  const long long np = refined_count;
  if (!int_range(a.coloured_list, ncol) || !int_range(a.labels, nw) || !int_range(a.nlr, nsa) ||
      !int_range(a.first_abs, nsa)) {
    return false;
  }
  for (int k = 1; k <= coloured_count; ++k) {
    const int species = int_pool[a.coloured_list + k - 1];
    if (species < 1 || species > species_count) return false;
    if (!real_range(a.names + 2LL * (species - 1), 2)) return false;
  }
  return real_range(a.eps, nw * ncol) && real_range(a.sdabs, nsa) &&
         real_range(a.estabs, nw * nsa) && real_range(a.conc, a.conc_count) &&
         real_range(a.derivatives, a.derivative_count) && real_range(a.s, nu * nu) &&
         real_range(a.diag, nu) && real_range(a.rhs, nu) && real_range(a.rpar, nu * np) &&
         real_range(a.vec, np) && real_range(a.h, np * np) && real_range(a.g, np) &&
         real_range(a.sdeps, nw * nu) && real_range(a.mc, nw * nu);
}

// The absorbance columns, the parameter list and the concentrations and
// derivatives of one included set must lie inside their arrays.
bool set_fits(const AbsorptivityArrays& a, const AbsorbanceSet& set, int i, long long& columns,
              long long& derivatives) {
  const int first_column = int_pool[a.first_abs + i - 1];
  if (set.points < 0 || set.stride < 1 || first_column < 1 ||
      first_column + wavelength_count - 1 > set.stride) {
    return false;
  }
  if (!real_range(set.first_value - first_column + 1, static_cast<long long>(set.points) * set.stride)) {
    return false;
  }
  if (set.np < 0 || set.np > refined_count) return false;
  if (set.np > 0) {
    if (a.param_index_ld < set.np || !int_range(set.params, set.np)) return false;
    // H is filled below its diagonal only if the numbers increase.
    int previous = 0;
    for (int q = 1; q <= set.np; ++q) {
      const int l = int_pool[set.params + q - 1];
      if (l <= previous || l > refined_count) return false;
      previous = l;
    }
  }
  columns += set.points;
  derivatives += static_cast<long long>(set.points) * set.np * coloured_count;
  return true;
}

bool layout_fits(const AbsorptivityArrays& a) {
  if (!counts_fit() || !arrays_fit(a)) return false;
  long long columns = 0, derivatives = 0;
  int header = 0;
  for (int i = 1; i <= absorbance_set_count; ++i) {
    if (header + set_header_length > int_used) return false;
    const int length = int_pool[header + set_int_length];
    if (length < set_header_length || header + length > int_used) return false;
    AbsorbanceSet set;
    if (absorbance_set(a, i, header, set) && !set_fits(a, set, i, columns, derivatives)) {
      return false;
    }
    header = next_header(header);
  }
  return columns * coloured_count <= a.conc_count && derivatives <= a.derivative_count;
}

// --- Array elements ------------------------------------------------------------

double& eps_at(const AbsorptivityArrays& a, int j, int k) {
  return real_pool[a.eps + (k - 1) * wavelength_count + (j - 1)];
}

double conc_at(const AbsorptivityArrays& a, int k, int point) {
  return real_pool[a.conc + (point - 1) * coloured_count + (k - 1)];
}

double& s_at(const AbsorptivityArrays& a, int row, int column) {
  return real_pool[a.s + (column - 1) * estimated_coloured_count + (row - 1)];
}

double& rpar_at(const AbsorptivityArrays& a, int k, int l) {
  return real_pool[a.rpar + (l - 1) * estimated_coloured_count + (k - 1)];
}

double& h_at(const AbsorptivityArrays& a, int row, int column) {
  return real_pool[a.h + (column - 1) * refined_count + (row - 1)];
}

double measured_absorbance(const AbsorbanceSet& set, int p, int j) {
  return real_pool[set.first_value + (p - 1) * set.stride + (j - 1)];
}

// Measured minus calculated absorbance, known and unknown species alike.
double absorbance_residual(const AbsorptivityArrays& a, const AbsorbanceSet& set, int p, int point,
                           int j) {
  double calculated = 0.0;
  for (int k = 1; k <= coloured_count; ++k) calculated += eps_at(a, j, k) * conc_at(a, k, point);
  return measured_absorbance(set, p, j) - calculated;
}

// --- Estimation ----------------------------------------------------------------

// S(k, l) = sum over the sets of w times the sum over their points of
// C(k, p) C(l, p), lower triangle with diagonal.
void build_absorptivity_matrix(const AbsorptivityArrays& a) {
  const int nu = estimated_coloured_count;
  for (int l = 1; l <= nu; ++l) {
    for (int k = l; k <= nu; ++k) s_at(a, k, l) = 0.0;
  }
  int header = 0, point = 0;
  for (int i = 1; i <= absorbance_set_count; header = next_header(header), ++i) {
    AbsorbanceSet set;
    if (!absorbance_set(a, i, header, set)) continue;
    for (int l = 1; l <= nu; ++l) {
      for (int k = l; k <= nu; ++k) {
        double sum = 0.0;
        for (int p = 1; p <= set.points; ++p) {
          sum += conc_at(a, k, point + p) * conc_at(a, l, point + p);
        }
        s_at(a, k, l) += set.weight * sum;
      }
    }
    point += set.points;
  }
}

// One weighted least-squares correction of the unknown columns of EPS per
// wavelength.  The absorbance is linear in the absorptivities, so the
// correction lands on the solution for the current concentrations whatever
// the previous values were.
int estimate_unknown_absorptivities(const AbsorptivityArrays& a) {
  const int nu = estimated_coloured_count;
  build_absorptivity_matrix(a);
  for (int k = 1; k <= nu; ++k) real_pool[a.diag + k - 1] = s_at(a, k, k);
  if (cholesky_factor(&real_pool[a.s], nu, nu) != 0) return absorptivity_not_positive;

  double* b = &real_pool[a.rhs];
  for (int j = 1; j <= wavelength_count; ++j) {
    for (int k = 0; k < nu; ++k) b[k] = 0.0;
    int header = 0, point = 0;
    for (int i = 1; i <= absorbance_set_count; header = next_header(header), ++i) {
      AbsorbanceSet set;
      if (!absorbance_set(a, i, header, set)) continue;
      for (int p = 1; p <= set.points; ++p) {
        const double r = absorbance_residual(a, set, p, point + p, j);
        for (int k = 1; k <= nu; ++k) b[k - 1] += conc_at(a, k, point + p) * set.weight * r;
      }
      point += set.points;
    }
    cholesky_solve(&real_pool[a.s], nu, nu, b, b);
    for (int k = 1; k <= nu; ++k) eps_at(a, j, k) += b[k - 1];
  }
  return absorptivity_ok;
}

// --- Residuals, coupling and deviations ---------------------------------------

// Residuals of wavelength j over all included sets, the coupling RPAR of the
// unknown absorptivities with the parameters and, in a refinement pass, the
// parameters' own normal equations and the sum of squares; in the final
// pass the root-mean-square residual of every set.
void accumulate_wavelength(const AbsorptivityArrays& a, int j, bool refining) {
  const int nu = estimated_coloured_count;
  for (int c = 0; c < nu * refined_count; ++c) real_pool[a.rpar + c] = 0.0;
  double* d = &real_pool[a.vec];
  int store = a.derivatives;  // the store is read from its start for every wavelength
  int header = 0, point = 0;
  for (int i = 1; i <= absorbance_set_count; header = next_header(header), ++i) {
    AbsorbanceSet set;
    if (!absorbance_set(a, i, header, set)) continue;
    const double w = set.weight;
    double ssq = 0.0;
    for (int p = 1; p <= set.points; ++p) {
      ++point;
      const double r = absorbance_residual(a, set, p, point, j);
      ssq += r * r;
      for (int q = 1; q <= set.np; ++q) {
        const int l = int_pool[set.params + q - 1];
        // Derivative of the calculated absorbance with respect to ln beta(l).
        double derivative = 0.0;
        for (int k = 1; k <= coloured_count; ++k) derivative += real_pool[store++] * eps_at(a, j, k);
        const double wd = w * derivative;
        for (int k = 1; k <= nu; ++k) rpar_at(a, k, l) += conc_at(a, k, point) * wd;
        if (!refining) continue;
        real_pool[a.g + l - 1] += w * r * derivative;
        d[q - 1] = derivative;
        for (int q2 = 1; q2 <= q; ++q2) h_at(a, l, int_pool[set.params + q2 - 1]) += d[q2 - 1] * wd;
      }
    }
    if (refining) {
      fitting_sum += w * ssq;
    } else if (set.points > 0) {  // a set without points keeps the preset zero
      real_pool[a.estabs + (i - 1) * wavelength_count + (j - 1)] =
          std::sqrt(ssq / static_cast<double>(set.points));
    }
  }
}

// H <- H - RPAR' S^-1 RPAR: the Schur complement of the absorptivity block in
// the joint normal matrix, so that the constants step as if the
// absorptivities were refined with them.
void eliminate_absorptivities(const AbsorptivityArrays& a) {
  const int nu = estimated_coloured_count;
  double* x = &real_pool[a.rhs];
  for (int l = 1; l <= refined_count; ++l) {
    cholesky_solve(&real_pool[a.s], nu, nu, x, &rpar_at(a, 1, l));
    for (int l2 = 1; l2 <= l; ++l2) {
      double sum = 0.0;
      for (int k = 1; k <= nu; ++k) sum += x[k - 1] * rpar_at(a, k, l2);
      h_at(a, l, l2) = h_at(a, l, l2) - sum;
    }
  }
}

// SDEPS(j, k) and MC(j, k) from V, diagonal element k of the inverse of the
// joint normal matrix: (S^-1)(k,k) plus the share the uncertainty of the
// constants passes on through the coupling.
void absorptivity_deviations(const AbsorptivityArrays& a, int j) {
  const int nu = estimated_coloured_count, np = refined_count;
  const double* s = &real_pool[a.s];
  for (int l = 1; l <= np; ++l) cholesky_solve(s, nu, nu, &rpar_at(a, 1, l), &rpar_at(a, 1, l));
  double* x = &real_pool[a.rhs];
  double* y = &real_pool[a.vec];
  for (int k = 1; k <= nu; ++k) {
    for (int m = 1; m <= nu; ++m) x[m - 1] = m == k ? 1.0 : 0.0;
    cholesky_solve(s, nu, nu, x, x);
    double v = x[k - 1];
    if (np >= 1) {
      for (int l = 1; l <= np; ++l) y[l - 1] = rpar_at(a, k, l);
      cholesky_solve(&real_pool[a.h], np, np, y, y);
      double sum = 0.0;
      for (int l = 1; l <= np; ++l) sum += y[l - 1] * rpar_at(a, k, l);
      v = v + sum;
    }
    const int at = (k - 1) * wavelength_count + (j - 1);
    real_pool[a.sdeps + at] = fitting_sum * std::sqrt(v);
    // With no coupling 1/(DIAG V) is one up to rounding; a radicand rounded
    // below zero is a correlation of zero, not a failed square root.
    const double share = 1.0 - 1.0 / (real_pool[a.diag + k - 1] * v);
    real_pool[a.mc + at] = std::sqrt(share > 0.0 ? share : 0.0);
  }
}

}  // namespace

int estimate_absorptivities(const AbsorptivityArrays& a) {
  if (!layout_fits(a)) return absorptivity_bad_layout;
  const int nu = estimated_coloured_count, ncol = coloured_count, np = refined_count;
  const bool refining = iteration_state >= 0;

  // Pass 0 shows the known spectra too; later passes only what was estimated.
  if (refining && (iteration_state == 0 || nu >= 1)) {
    if (nu >= 1 || ncol == nu) {
      const int status = estimate_unknown_absorptivities(a);
      if (status != absorptivity_ok) return status;
    }
    write_absorptivity_table(a, iteration_state == 0 && ncol > nu ? ncol : nu);
  }

  // A final pass after a failed factorisation of H has no deviations.
  const bool deviations = !refining && !(iteration_state == -3 && np >= 1);
  for (int j = 1; j <= wavelength_count; ++j) {
    accumulate_wavelength(a, j, refining);
    if (nu == 0) continue;
    if (refining && np >= 1) eliminate_absorptivities(a);
    if (deviations) absorptivity_deviations(a, j);
  }
  if (deviations && nu >= 1) write_absorptivity_deviations(a);
  return absorptivity_ok;
}

}  // namespace zeltran
