// Main iteration (see main_iteration.h).
//
// Reverse communication with the calculation driver: every call judges the
// evaluation pass just made and either asks for another pass (a limited
// Gauss-Newton step or a half step backwards) or ends the refinement, where
// one species may be eliminated or admitted and the statistics page follows.
// NP = 0 is a valid refinement (only fixed constants): then only the passes
// asked for by `min_iterations` are made.
#include "refine/main_iteration.h"

#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>

#include "input/storage.h"
#include "refine/refinement_statistics.h"
#include "solver/cholesky.h"

namespace zeltran {

namespace {

// The arrays of one call, as pool positions of their first elements.
struct Arrays {
  int rl, flag, a, work, nc, suppress, h, c, diag, g, dx, lgb, step, name;
};

constexpr std::string_view new_values_heading = "(5X,3HNEW/23H NO. LG(BETA)  G-N.STEP /)";
constexpr std::string_view step_line = "(1X,I2,F10.4,1X,1PG9.2)";

int species_of(const Arrays& x, int k) { return int_pool[x.rl + k - 1]; }
std::int32_t& flag_of(const Arrays& x, int s) { return int_pool[x.flag + s - 1]; }
double& lgb_of(const Arrays& x, int s) { return real_pool[x.lgb + s - 1]; }
double& h_of(const Arrays& x, int row, int col) {
  return real_pool[x.h + (col - 1) * refined_count + row - 1];
}
double& diag_of(const Arrays& x, int k) { return real_pool[x.diag + k - 1]; }
double& dx_of(const Arrays& x, int k) { return real_pool[x.dx + k - 1]; }
double& step_of(const Arrays& x, int k) { return real_pool[x.step + k - 1]; }
TextWord name_word(const Arrays& x, int word, int s) {
  return real_word_text(real_pool[x.name + 2 * (s - 1) + word - 1]);
}

// Everything a pass sums up starts again from zero.
void clear_accumulators(const Arrays& x) {
  const int np = refined_count;
  fitting_sum = 0.0;
  nr_count = 0;
  help_count = 0;
  for (int k = 1; k <= np; ++k) {
    diag_of(x, k) = 0.0;
    real_pool[x.g + k - 1] = 0.0;
    dx_of(x, k) = 0.0;
  }
  for (int j = 0; j < np * np; ++j) real_pool[x.h + j] = 0.0;
}

void first_call(const Arrays& x) {
  iteration_state = 0;
  no_change_count = 0;
  write_formatted(output_unit, "( 1X,45HNO. LG(BETA)  MAX.STEP FORMULA  COMPOSITION  /)");
  for (int k = 1; k <= refined_count; ++k) {
    const int s = species_of(x, k);
    write_constant_line(s, flag_of(x, s) * step_unit, x.a, x.nc, x.lgb, x.name);
  }
  write_fixed_species(x.flag, x.a, x.nc, x.lgb, x.name);
  clear_accumulators(x);
}

// Back along the last step by half of it; the next pass is judged against
// the same previous fitting parameter.
void half_step_backwards(const Arrays& x) {
  write_formatted(output_unit, "(1H+,46X,27H*** HALF STEP BACKWARDS ***)");
  write_formatted(output_unit, "(1X)");
  write_formatted(output_unit, new_values_heading);
  for (int k = 1; k <= refined_count; ++k) {
    const int s = species_of(x, k);
    step_of(x, k) = step_of(x, k) / 2.0;
    lgb_of(x, s) = lgb_of(x, s) - step_of(x, k);
    write_formatted(output_unit, step_line, s, lgb_of(x, s));
  }
  half_step_count += 1;
  clear_accumulators(x);
}

// The Gauss-Newton step in lg units, each constant moved at most by its
// code times the step unit so that a poor linearisation far from the
// minimum cannot throw a constant out of range.
void gauss_newton_step(const Arrays& x, double sigma) {
  if (iteration_state == 1) write_formatted(output_unit, "(/ 1H1)");
  write_formatted(output_unit, main_iteration_banner);
  write_formatted(output_unit, new_values_heading);
  for (int k = 1; k <= refined_count; ++k) {
    const int s = species_of(x, k);
    const double g = dx_of(x, k) / ln10;
    const double m = step_unit * flag_of(x, s);
    double delta = g;
    if (m < std::fabs(g)) delta = g < 0.0 ? -m : m;
    lgb_of(x, s) = lgb_of(x, s) + delta;
    step_of(x, k) = delta;
    write_formatted(output_unit, step_line, s, lgb_of(x, s), g);
  }
  previous_fitting_parameter = sigma;
  clear_accumulators(x);
}

// Factorises the complete normal matrix and solves for the Gauss-Newton
// solution.  DIAG keeps the unfactorised diagonal for the statistics.
// Result: false when the matrix is not positive definite.
bool solve_normal_equations(const Arrays& x) {
  const int np = refined_count;
  for (int k = 1; k <= np; ++k) {
    h_of(x, k, k) = h_of(x, k, k) + diag_of(x, k);
    diag_of(x, k) = h_of(x, k, k);
  }
  if (cholesky_factor(&real_pool[x.h], np, np) != 0) return false;
  cholesky_solve(&real_pool[x.h], np, np, &real_pool[x.dx], &real_pool[x.g]);
  half_step_count = 0;
  return true;
}

// A constant whose step pushes it down by at least its largest step is
// falling out of the model; the highest code (the latest on a tie) goes.
int elimination_candidate(const Arrays& x) {
  int best = 0;
  int best_code = 0;
  for (int k = 1; k <= refined_count; ++k) {
    const int s = species_of(x, k);
    const int code = flag_of(x, s);
    if (dx_of(x, k) / ln10 <= -step_unit * code && code >= best_code) {
      best_code = code;
      best = s;
    }
  }
  return best_code >= 2 ? best : 0;
}

// The admissible absent species with the highest code, the first on a tie.
int admission_candidate(const Arrays& x) {
  int best = 0;
  int best_code = -100;
  for (int s = x.nc + 1; s <= species_count; ++s) {
    const int code = flag_of(x, s);
    if (code <= -2 && code > best_code) {
      best_code = code;
      best = s;
    }
  }
  return best;
}

void eliminate_or_admit(const Arrays& x) {
  for (;;) {
    const int s = elimination_candidate(x);
    if (s == 0) break;
    write_formatted(output_unit, main_iteration_banner);
    write_formatted(output_unit, "(/39X,12H*** SPECIES(,I2,2H) ,2A4,21H TO BE ELIMINATED ***)", s,
                    name_word(x, 1, s), name_word(x, 2, s));
    flag_of(x, s) = -1;
    if (s != admitted_species) {
      change_limit -= 1;
      admitted_species = 0;
      iteration_state = -5;
      return;
    }
    // The species admitted by the previous refinement did not hold: it is
    // dropped again without counting as a change.
    admitted_species = 0;
  }
  admitted_species = 0;
  const int s = admission_candidate(x);
  if (s == 0) return;
  write_formatted(output_unit, main_iteration_banner);
  write_formatted(output_unit, "(/39X,12H*** SPECIES(,I2,2H) ,2A4,21H TO BE  ADMITTED  ***)", s,
                  name_word(x, 1, s), name_word(x, 2, s));
  flag_of(x, s) = -flag_of(x, s);
  admitted_species = s;
  change_limit -= 1;
  iteration_state = -4;
}

void end_of_refinement(const Arrays& x) {
  if (refined_count > 0 && change_limit > 0) eliminate_or_admit(x);
  print_refinement_statistics(x.rl, x.flag, x.a, x.work, x.nc, x.suppress, x.h, x.c, x.diag,
                              x.dx, x.lgb, x.name);
}

// Judges the sum of squares of the pass just made against the fitting
// parameter of the last full step.  Result: true when a half step backwards
// was taken and the call is over.
bool judge_change(const Arrays& x, double sigma) {
  const double sigma0 = previous_fitting_parameter;
  const double d = sigma - sigma0;
  const double t = min_rel_change * std::fmin(sigma, sigma0);
  if (std::fabs(d) <= t) {
    if (half_step_count == 0) no_change_count += 1;
    if (no_change_count >= minimum_count) {
      write_formatted(output_unit, "(1H+,51X,19H***** MINIMUM *****)");
      if (iteration_state > min_iterations) iteration_state = -1;
    }
    return false;
  }
  no_change_count = 0;
  if (d > 0.0 && half_step_count < half_step_limit && iteration_state <= iteration_limit) {
    half_step_backwards(x);
    return true;
  }
  return false;
}

void judging_call(const Arrays& x) {
  const double sigma = std::sqrt(fitting_sum / degrees_of_freedom);
  fitting_sum = sigma;
  write_formatted(output_unit,
                  "(/,1X,9HITERATION,I3,3X,18HFITTING PARAMETER=,1P,G12.5,30X,"
                  "16H(NEWTON-RAPHSON=,I5,7H, HELP=,I5,1H))",
                  iteration_state, sigma, nr_count, help_count);
  const int pass = iteration_state;
  iteration_state = pass + 1;

  if (refined_count == 0) {
    if (iteration_state <= min_iterations) {
      fitting_sum = 0.0;
      end_of_refinement(x);
    } else {
      iteration_state = -3;
      write_formatted(output_unit, main_iteration_banner);
    }
    return;
  }
  if (pass >= 1 && judge_change(x, sigma)) return;
  if (!solve_normal_equations(x)) {
    iteration_state = -3;
    write_formatted(output_unit, main_iteration_banner);
    return;
  }
  if (iteration_state >= 0 && iteration_state <= iteration_limit) {
    gauss_newton_step(x, sigma);
    return;
  }
  if (iteration_state >= 0) iteration_state = -2;
  end_of_refinement(x);
}

}  // namespace

void main_iteration(int rl, int flag, int a, int work, int nc, int suppress_correlations, int h,
                    int c, int diag, int g, int dx, int lgb, int step, int name) {
  const Arrays x{rl, flag, a, work, nc, suppress_correlations, h, c, diag, g, dx, lgb, step, name};
  if (iteration_state < 0) {
    first_call(x);
  } else {
    judging_call(x);
  }
}

}  // namespace zeltran
