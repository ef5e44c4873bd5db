// Set evaluation.  Reads the set's point and curve records, writes the log
// free concentrations back into the point records, the tolerance entries of
// the constant vector, the per-point outputs of the driver (calculated
// quantities, coupled residuals, selected concentrations and derivative
// blocks) and the normal equations: the set's own in the upper triangle of
// the task's normal matrix, moved into its strict lower triangle at the end.
#include "solver/set_evaluation.h"

#include <cmath>

#include "input/storage.h"
#include "solver/free_concentrations.h"

namespace zeltran {
namespace {

// Totals of the unknown components at a point (diluted by the titrant in a
// volumetric set), their mass-balance tolerances and, at the start of a
// chain, the first estimate of their log free concentrations.
void point_totals(const SetWorkRegion& work, const double* curve, const double* burette,
                  double v, double v0, bool volumetric, int mode, double* x) {
  const int nc = set_block.components;
  const int nf = set_block.fixed;
  const bool complexes = set_block.species > nc;
  for (int m = nf; m < nc; ++m) {
    double t = curve[m];
    if (volumetric) t = (v * burette[m] + v0 * t) / (v + v0);
    work.totals[m] = t;
    if (!complexes) {
      x[m] = std::log(t);  // not finite for t <= 0: the point then fails
      continue;
    }
    // Small or negative totals get a tolerance and start from the magnitude
    // of what is in the vessel, never below min_total.
    double magnitude = t;
    if (t < min_total) {
      magnitude = std::fabs(t);
      if (volumetric) magnitude += std::fabs(v * burette[m] / v0);
      if (magnitude < min_total) magnitude = min_total;
    }
    work.constants[m] = mass_balance_tol * magnitude;
    if (mode == 0) x[m] = std::log(magnitude) - 0.7;
  }
}

// Ends the set: the weighted sums go into the task's sum of squares and the
// sums of squared residuals become root-mean-square residuals.
void finish_sums(const double* sd_pot, double wv, double& vol_rms, double& coupled_rms,
                 double* electrode_rms, int electrodes) {
  const double n = set_block.points;
  const bool coupled = set_block.coupling_flag > 0;
  if (set_block.total_flag > 0) {
    if (coupled) {
      fitting_sum += coupled_rms * wv;
      coupled_rms = std::sqrt(coupled_rms / n);
    } else {
      fitting_sum += vol_rms * wv;
    }
    vol_rms = std::sqrt(vol_rms / n);
  }
  for (int i = set_block.fixed; i < electrodes; ++i) {
    const double sd = sd_pot[i];
    if (!(sd > 0.0)) continue;
    if (i == 0 && coupled) {
      fitting_sum += coupled_rms / (sd * sd);
      coupled_rms = std::sqrt(coupled_rms / n);
    } else {
      fitting_sum += electrode_rms[i] / (sd * sd);
    }
    electrode_rms[i] = std::sqrt(electrode_rms[i] / n);
  }
}

// Moves the set's normal equations (upper triangle, local numbering) into
// the task's (strict lower triangle, diagonal and right-hand side by global
// parameter number) and clears the local ones.
void move_normal_equations(double* normal, int ld, double* task_diagonal, double* task_rhs,
                           double* local_rhs, const std::int32_t* param_index) {
  const int r_count = set_block.refined;
  for (int l = 0; l < r_count; ++l) {
    const int p = param_index[l] - 1;
    task_rhs[p] += local_rhs[l];
    local_rhs[l] = 0.0;
    task_diagonal[p] += normal[l * ld + l];
    normal[l * ld + l] = 0.0;
    for (int l2 = l + 1; l2 < r_count; ++l2) {
      const int p2 = param_index[l2] - 1;
      normal[p * ld + p2] += normal[l2 * ld + l];
      normal[l2 * ld + l] = 0.0;
    }
  }
}

}  // namespace

void add_normal_equations(double* normal, double* local_rhs, int ld, int r_count, double r,
                          const double* derivs, double w, double s) {
  for (int i = 0; i < r_count; ++i) {
    const double wy = w * (derivs[i] * s);
    local_rhs[i] += r * wy;
    double* column = normal + i * ld;
    const double wys = wy * s;
    for (int j = 0; j <= i; ++j) column[j] += derivs[j] * wys;
  }
}

int evaluate_set(const SetWorkRegion& work, double* points, const double* curves,
                 const std::int32_t* curve_ends, const double* burette, const double* sd_pot,
                 const double* add, const double* mult, double sd_vol, double vol_pot,
                 const std::int32_t* param_index, const std::int32_t* selected,
                 double* calculated, double* weighted_residual, double& vol_rms,
                 double& coupled_rms, double* electrode_rms, double* selected_conc,
                 int& derivative_position, double* normal, int ld, double* task_diagonal,
                 double* task_rhs, double* local_rhs, int continuation) {
  const SetBlock& sb = set_block;
  const int nc = sb.components;
  const int nf = sb.fixed;
  const int r_count = sb.refined;
  const int l_count = sb.selected;
  const int g = sb.potential_offset;
  const int electrodes = sb.electrodes < nc ? sb.electrodes : nc;
  const bool total = sb.total_flag > 0;
  const bool coupled = sb.coupling_flag > 0;
  const bool volumetric = sb.volume_mode >= 0;
  // The calculated volumes of the previous pass exist only where the volume
  // is a fitted quantity; elsewhere the measured volume dilutes.
  const bool calculated_volume = sb.volume_mode > 0 && total;

  vol_rms = 0.0;
  coupled_rms = 0.0;
  for (int i = nf; i < electrodes; ++i) electrode_rms[i] = 0.0;
  const double wv = total ? 1.0 / (sd_vol * sd_vol) : 0.0;
  const double kappa = coupled ? mult[0] * vol_pot * lg_e : 0.0;
  int mode = continuation > 0 ? 0 : -1;
  double q = 0.0;

  const int curve_count = volumetric ? sb.curves : sb.points;
  int first = 1;
  for (int c = 1; c <= curve_count; ++c) {
    int last = volumetric ? curve_ends[c - 1] : c;
    if (last > sb.points) last = sb.points;
    if (continuation == 0) mode = 0;
    const double* curve = curves + (c - 1) * g;
    const double v0 = volumetric ? curve[nc] : 0.0;
    double phi = 0.0;
    if (volumetric && sb.total_flag + sb.coupling_flag > 0) phi = v0 / (burette[0] - curve[0]);

    for (int k = first; k <= last; ++k) {
      double* record = points + (k - 1) * sb.point_length;
      double* x = record;
      if (iteration_state == 0) {
        // Fixed free concentrations from the exact electrodes, first pass only.
        for (int i = 0; i < nf; ++i) x[i] = ln10 * (record[g + i] - add[i]) / mult[i];
      }
      double v = 0.0;
      if (volumetric) v = calculated_volume ? calculated[k - 1] : record[nc];
      if (nf < nc) point_totals(work, curve, burette, v, v0, volumetric, mode, x);

      const int status = solve_point(
          work.matrix, work.constants, work.totals, x, work.conc, q, work.total_derivs,
          work.logc_derivs, selected, selected_conc + (k - 1) * l_count,
          real_pool + derivative_position, work.x0, work.t0, mode, work.scratch);
      if (l_count > 0) derivative_position += l_count * r_count;
      if (status != 0) return k;

      const double v_point = volumetric ? record[nc] : 0.0;
      if (total) {
        // Fitted total of component 1, or the titrant volume it implies.
        double s = 1.0;
        const double t1c = work.totals[0];
        double rho = curve[0] - t1c;
        if (volumetric) {
          const double vc = rho * v0 / (t1c - burette[0]);
          rho = v_point - vc;
          const double t = 1.0 + vc / v0;
          s = t * t * phi;  // d(volume)/d(total of component 1)
          calculated[k - 1] = vc;
        } else {
          calculated[k - 1] = t1c;
        }
        vol_rms += rho * rho;
        if (coupled) {
          const double u = q * s / kappa;
          rho = rho / std::sqrt(1.0 + u * u);
          coupled_rms += rho * rho;
          weighted_residual[k - 1] = rho;
        }
        if (r_count > 0) {
          add_normal_equations(normal, local_rhs, ld, r_count, rho, work.total_derivs, wv, s);
        }
      }

      for (int i = nf; i < electrodes; ++i) {
        const double sd = sd_pot[i];
        if (!(sd > 0.0)) continue;
        const double w = 1.0 / (sd * sd);
        const double f = mult[i] / ln10;
        double rho = record[g + i] - (add[i] + x[i] * f);
        electrode_rms[i] += rho * rho;
        if (i == 0 && coupled) {
          double u = q * kappa;
          if (volumetric) {
            const double t = 1.0 + v_point / v0;
            u = u / (phi * (t * t));
          }
          rho = rho / std::sqrt(1.0 + u * u);
          coupled_rms += rho * rho;
          weighted_residual[k - 1] = rho;
        }
        if (r_count > 0) {
          add_normal_equations(normal, local_rhs, ld, r_count, rho, work.logc_derivs + i * r_count,
                               w, f);
        }
      }
    }
    if (last + 1 > first) first = last + 1;
  }

  finish_sums(sd_pot, wv, vol_rms, coupled_rms, electrode_rms, electrodes);
  if (r_count > 0) {
    move_normal_equations(normal, ld, task_diagonal, task_rhs, local_rhs, param_index);
  }
  return 0;
}

}  // namespace zeltran
