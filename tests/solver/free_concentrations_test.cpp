// Free-concentration solver and per-point driver: closed-form equilibria,
// the counters, step shortening, the help phase, continuation across many
// decades, failures and the guards against values that are not finite.
#include "solver/free_concentrations.h"

#include <array>
#include <cmath>

#include "solver_fixture.h"

namespace zeltran::testing {
namespace {

class FreeConcentrationsTest : public SolverTest {
 protected:
  // Solves with start values x (unknowns) and returns the status.
  int solve(const SetWorkRegion& w, const std::vector<double>& totals, double* x,
            double relative_tol = 1e-12) {
    for (std::size_t k = 0; k < totals.size(); ++k) w.totals[k] = totals[k];
    set_tolerances(w, w.totals, relative_tol);
    for (int k = 0; k < set_block.fixed; ++k) w.conc[k] = std::exp(x[k]);
    return solve_free_concentrations(w.matrix, w.constants, w.totals, x, w.conc, w.scratch);
  }
};

const std::vector<Complex> metal_ligand = {{5.0, {1, 1}}};  // M + L = ML
const std::vector<Complex> water = {{-13.8, {-1}}};          // H2O - H = OH

// [ML] of a 1:1 complex from its quadratic, taking the root that cannot cancel.
double complex_from_quadratic(double beta, double tm, double tl) {
  const double b = tm + tl + 1.0 / beta;
  return 2.0 * tm * tl / (b + std::sqrt(b * b - 4.0 * tm * tl));
}

// [H+] of water with the proton excess t (negative: excess base).
double proton_from_excess(double kw, double t) {
  const double root = std::sqrt(t * t + 4.0 * kw);
  return t >= 0.0 ? 0.5 * (t + root) : 2.0 * kw / (root - t);
}

TEST_F(FreeConcentrationsTest, MonoproticAcidAtFixedPh) {
  // H is fixed by the electrode, A is solved: [A] = T_A / (1 + beta h).
  const double ph_values[] = {2.0, 4.75, 7.0, 11.0};
  for (double ph : ph_values) {
    const SetWorkRegion w = place_model(2, 1, {{4.75, {1, 1}}});
    std::array<double, 2> x = {-ph * ln10, std::log(1e-3) - 0.7};
    ASSERT_EQ(solve(w, {0.0, 1e-3}, x.data()), 0) << ph;
    const double want = 1e-3 / (1.0 + std::pow(10.0, 4.75 - ph));
    EXPECT_LT(relative_error(w.conc[1], want), 1e-10) << ph;
    EXPECT_LT(relative_error(w.conc[2], 1e-3 - want), 1e-9) << ph;
    EXPECT_EQ(x[0], -ph * ln10);  // a fixed value is never touched
  }
}

TEST_F(FreeConcentrationsTest, MetalLigandQuadratic) {
  struct Case {
    double tm, tl;
  };
  const Case cases[] = {{1e-3, 2e-3}, {1e-3, 1e-3}, {1e-2, 1e-6}, {1e-8, 1e-2}};
  for (const Case& c : cases) {
    const SetWorkRegion w = place_model(2, 0, metal_ligand);
    std::array<double, 2> x = {std::log(c.tm) - 0.7, std::log(c.tl) - 0.7};
    ASSERT_EQ(solve(w, {c.tm, c.tl}, x.data()), 0) << c.tm << " " << c.tl;
    const double ml = complex_from_quadratic(1e5, c.tm, c.tl);
    EXPECT_LT(relative_error(w.conc[2], ml), 1e-9) << c.tm << " " << c.tl;
    EXPECT_LT(relative_error(w.conc[0], c.tm - ml), 1e-9);
    EXPECT_LT(relative_error(w.conc[1], c.tl - ml), 1e-9);
  }
}

TEST_F(FreeConcentrationsTest, WaterWithHydroxideOfNegativeCoefficient) {
  const double kw = std::pow(10.0, -13.8);
  const double excess[] = {1e-2, 1e-9, 0.0, -1e-9, -1e-2};
  for (double t : excess) {
    const SetWorkRegion w = place_model(1, 0, water);
    w.totals[0] = t;
    w.constants[0] = 1e-12 * std::max(std::fabs(t), 1e-7);
    double x = std::log(1e-7);
    ASSERT_EQ(solve_free_concentrations(w.matrix, w.constants, w.totals, &x, w.conc, w.scratch),
              0)
        << t;
    EXPECT_LT(relative_error(w.conc[0], proton_from_excess(kw, t)), 1e-9) << t;
  }
}

TEST_F(FreeConcentrationsTest, ConvergedStartStillTakesOneNewtonStep) {
  const SetWorkRegion w = place_model(2, 0, metal_ligand);
  const double ml = complex_from_quadratic(1e5, 1e-3, 2e-3);
  std::array<double, 2> x = {std::log(1e-3 - ml), std::log(2e-3 - ml)};
  ASSERT_EQ(solve(w, {1e-3, 2e-3}, x.data(), 1e-6), 0);
  EXPECT_EQ(nr_count, 1);
  EXPECT_EQ(help_count, 0);
  // The work block holds the factor of that Newton matrix: U^T U = M.
  const double c_m = w.conc[0], c_l = w.conc[1], c_ml = w.conc[2];
  const double u11 = w.matrix[0], u12 = w.matrix[2], u22 = w.matrix[3];
  EXPECT_NEAR(u11 * u11, c_ml + c_m, 1e-15);
  EXPECT_NEAR(u11 * u12, c_ml, 1e-15);
  EXPECT_NEAR(u12 * u12 + u22 * u22, c_ml + c_l, 1e-15);
  // The lower triangle keeps the matrix, formed before the last step.
  EXPECT_LT(relative_error(w.matrix[1], c_ml), 1e-6);
}

// With nr_limit = help_limit = 1 the solve stops right after one Newton step,
// so that step can be seen: shortened as a whole to max_nr_step.
TEST_F(FreeConcentrationsTest, LongNewtonStepIsShortenedAsAWhole) {
  nr_limit = 1;
  help_limit = 1;
  const std::array<double, 2> start = {std::log(1e-6), std::log(1e-5)};
  const SetWorkRegion w = place_model(2, 0, metal_ligand);

  const double limit = max_nr_step;
  max_nr_step = 1e300;
  std::array<double, 2> full = start;
  EXPECT_EQ(solve(w, {1e-3, 2e-3}, full.data()), 1);
  max_nr_step = limit;
  std::array<double, 2> shortened = start;
  EXPECT_EQ(solve(w, {1e-3, 2e-3}, shortened.data()), 1);

  const double d0 = full[0] - start[0], d1 = full[1] - start[1];
  const double d = std::max(std::fabs(d0), std::fabs(d1));
  ASSERT_GT(d, limit);
  EXPECT_NEAR(shortened[0] - start[0], d0 * (limit / d), 1e-12);
  EXPECT_NEAR(shortened[1] - start[1], d1 * (limit / d), 1e-12);
  EXPECT_NEAR(std::max(std::fabs(shortened[0] - start[0]), std::fabs(shortened[1] - start[1])),
              2.0 * ln10, 1e-12);
  EXPECT_EQ(nr_count, 2);  // one factorisation per solve, counted on failure too
  EXPECT_EQ(help_count, 0);
}

// A start forty decades off with nr_limit small: the help phase brings the
// balances within help_tol, one Newton step follows, and the solve succeeds.
TEST_F(FreeConcentrationsTest, HelpPhaseRescuesAFarStart) {
  nr_limit = 2;
  const SetWorkRegion w = place_model(2, 0, metal_ligand);
  std::array<double, 2> x = {std::log(1e-40), std::log(1e-40)};
  ASSERT_EQ(solve(w, {1e-3, 2e-3}, x.data()), 0);
  // First stage: its 2 factorisations; after the help phase exactly one more.
  EXPECT_EQ(nr_count, 3);
  EXPECT_EQ(help_count, 15);
  const double ml = complex_from_quadratic(1e5, 1e-3, 2e-3);
  EXPECT_LT(relative_error(w.conc[2], ml), 1e-6);

  // Counters accumulate over points until the main iteration clears them.
  std::array<double, 2> y = {std::log(1e-40), std::log(1e-40)};
  ASSERT_EQ(solve(w, {1e-3, 2e-3}, y.data()), 0);
  EXPECT_EQ(nr_count, 6);
  EXPECT_EQ(help_count, 30);
}

TEST_F(FreeConcentrationsTest, HelpPhaseExhaustedFailsWithHelpLimit) {
  nr_limit = 1;
  help_limit = 7;
  max_help_step = 1e-3;  // far too short to arrive
  const SetWorkRegion w = place_model(2, 0, metal_ligand);
  std::array<double, 2> x = {std::log(1e-40), std::log(1e-40)};
  EXPECT_EQ(solve(w, {1e-3, 2e-3}, x.data()), 7);
  EXPECT_EQ(nr_count, 1);   // Newton factorisations are counted on failure
  EXPECT_EQ(help_count, 0); // help factorisations are not
  EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1]));
}

// Inputs that end in a value that is not finite, or that would cycle for
// ever, fail the point instead.
TEST_F(FreeConcentrationsTest, UnsolvablePointsFailInsteadOfSpreadingNaN) {
  struct Case {
    const char* name;
    double lgb, tm, tl, xm, xl;
    int nr, help;
  };
  const Case cases[] = {
      {"negative total, no negative side", 5.0, -1e-3, 1e-3, -9.0, -9.0, 25, 75},
      {"zero total, no negative side", 5.0, 0.0, 1e-3, -9.0, -9.0, 25, 75},
      {"exp overflows", 400.0, 1e-3, 1e-3, 0.0, 0.0, 25, 75},
      {"start not a number", 5.0, 1e-3, 1e-3, NAN, -9.0, 25, 75},
      {"nr_limit zero", 5.0, 1e-3, 2e-3, -9.0, -9.0, 0, 75},
      {"both limits zero", 5.0, 1e-3, 2e-3, -9.0, -9.0, 0, 0},
  };
  for (const Case& c : cases) {
    reset_global_state(1);
    nr_limit = c.nr;
    help_limit = c.help;
    const SetWorkRegion w = place_model(2, 0, {{c.lgb, {1, 1}}});
    std::array<double, 2> x = {c.xm, c.xl};
    const int status = solve(w, {c.tm, c.tl}, x.data());
    EXPECT_GT(status, 0) << c.name;
    // The last iterate, printed by the fault report, stays finite.
    if (!std::isnan(c.xm)) {
      EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1])) << c.name;
    }
  }
}

// --- solve_point -------------------------------------------------------------

class SolvePointTest : public FreeConcentrationsTest {
 protected:
  double coupling = 0.0;
  std::array<double, 8> total_derivs{}, logc_derivs{}, selected_derivs{}, selected_conc{};

  int point(const SetWorkRegion& w, const std::vector<double>& totals, double* x, int& mode,
            const std::int32_t* selected = nullptr) {
    for (std::size_t k = 0; k < totals.size(); ++k) w.totals[k] = totals[k];
    set_tolerances(w, w.totals, 1e-12);
    return solve_point(w.matrix, w.constants, w.totals, x, w.conc, coupling, total_derivs.data(),
                       logc_derivs.data(), selected, selected_conc.data(),
                       selected_derivs.data(), w.x0, w.t0, mode, w.scratch);
  }
};

// A ligand titrated over ten decades in one step: the predictor moves the
// state through intermediate solves and arrives at the closed form.
TEST_F(SolvePointTest, ContinuationAcrossManyDecades) {
  const double step_limits[] = {3.0, 0.5};  // decades
  int previous_count = 0;
  for (double decades : step_limits) {
    reset_global_state(1);
    max_continuation_step = decades * ln10;
    const SetWorkRegion w = place_model(2, 0, metal_ligand);
    int mode = 0;
    std::array<double, 2> x = {std::log(1e-3) - 0.7, std::log(1e-12) - 0.7};
    ASSERT_EQ(point(w, {1e-3, 1e-12}, x.data(), mode), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(w.t0[1], 1e-12);
    const int first = nr_count;

    std::array<double, 2> y = {99.0, 99.0};  // start values come from the predictor
    ASSERT_EQ(point(w, {1e-3, 1e-2}, y.data(), mode), 0) << decades;
    const double ml = complex_from_quadratic(1e5, 1e-3, 1e-2);
    EXPECT_LT(relative_error(w.conc[2], ml), 1e-9) << decades;
    EXPECT_EQ(w.x0[1], y[1]);
    EXPECT_EQ(w.t0[1], 1e-2);
    const int second = nr_count - first;
    EXPECT_GT(second, 2) << "intermediate solves expected";
    if (decades == 0.5) {
      EXPECT_GT(second, previous_count) << "a shorter limit takes more solves";
    }
    previous_count = second;
  }
}

// Without a limit the linear predictor of ten decades overshoots far enough
// to overflow exp; the point fails instead of carrying infinities on.
TEST_F(SolvePointTest, UnlimitedPredictorOvershootFails) {
  max_continuation_step = 1e300;
  const SetWorkRegion w = place_model(2, 0, metal_ligand);
  int mode = 0;
  std::array<double, 2> x = {std::log(1e-3) - 0.7, std::log(1e-12) - 0.7};
  ASSERT_EQ(point(w, {1e-3, 1e-12}, x.data(), mode), 0);
  std::array<double, 2> y = {0.0, 0.0};
  EXPECT_GT(point(w, {1e-3, 1e-2}, y.data(), mode), 0);
}

TEST_F(SolvePointTest, FailedIntermediateSolveKeepsThePoint) {
  help_limit = 5;
  const SetWorkRegion w = place_model(2, 0, metal_ligand);
  int mode = 0;
  std::array<double, 2> x = {std::log(1e-3) - 0.7, std::log(1e-3) - 0.7};
  ASSERT_EQ(point(w, {1e-3, 1e-3}, x.data(), mode), 0);

  // A metal total that crosses zero has no solution on the way.
  std::array<double, 2> y = {-1.0, -2.0};
  EXPECT_GT(point(w, {-1e-3, 1e-3}, y.data(), mode), 0);
  EXPECT_EQ(y[0], -1.0);
  EXPECT_EQ(y[1], -2.0);
  EXPECT_EQ(mode, 1);
}

TEST_F(SolvePointTest, ZeroContinuationLimitFailsInsteadOfHanging) {
  const SetWorkRegion w = place_model(2, 0, metal_ligand);
  int mode = 0;
  std::array<double, 2> x = {std::log(1e-3) - 0.7, std::log(1e-3) - 0.7};
  ASSERT_EQ(point(w, {1e-3, 1e-3}, x.data(), mode), 0);
  max_continuation_step = 0.0;
  std::array<double, 2> same = {x[0], x[1]};
  EXPECT_EQ(point(w, {1e-3, 1e-3}, same.data(), mode), 0);  // nothing to predict
  std::array<double, 2> y = {0.0, 0.0};
  EXPECT_GT(point(w, {1e-3, 2e-3}, y.data(), mode), 0);
}

TEST_F(SolvePointTest, TinyContinuationLimitFailsInsteadOfCreeping) {
  const SetWorkRegion w = place_model(2, 0, metal_ligand);
  int mode = 0;
  std::array<double, 2> x = {std::log(1e-3) - 0.7, std::log(1e-12) - 0.7};
  ASSERT_EQ(point(w, {1e-3, 1e-12}, x.data(), mode), 0);
  max_continuation_step = 1e-9 * ln10;  // ten decades would take 1e10 solves
  std::array<double, 2> y = {0.0, 0.0};
  const int before = nr_count;
  EXPECT_GT(point(w, {1e-3, 1e-2}, y.data(), mode), 0);
  EXPECT_LE(nr_count - before, 1001 * nr_limit);
}

TEST_F(SolvePointTest, NoContinuationStartsFromTheRecord) {
  const SetWorkRegion w = place_model(2, 0, metal_ligand);
  w.x0[0] = w.x0[1] = w.t0[0] = w.t0[1] = 123.0;
  int mode = -1;
  std::array<double, 2> x = {std::log(5e-4), std::log(1.5e-3)};
  ASSERT_EQ(point(w, {1e-3, 2e-3}, x.data(), mode), 0);
  EXPECT_EQ(mode, -1);
  EXPECT_EQ(w.x0[0], 123.0);  // the continuation state plays no role
  EXPECT_EQ(w.t0[1], 123.0);
}

TEST_F(SolvePointTest, SelectedSpeciesConcentrations) {
  const SetWorkRegion w = place_model(2, 0, metal_ligand, 0, 0, 4);
  const std::int32_t selected[] = {3, 0, 2, -1};
  int mode = -1;
  std::array<double, 2> x = {std::log(5e-4), std::log(1.5e-3)};
  ASSERT_EQ(point(w, {1e-3, 2e-3}, x.data(), mode, selected), 0);
  EXPECT_EQ(selected_conc[0], w.conc[2]);
  EXPECT_EQ(selected_conc[1], 0.0);
  EXPECT_EQ(selected_conc[2], w.conc[1]);
  EXPECT_EQ(selected_conc[3], 0.0);
}

// Every component fixed, or no complexes: no solve, no counts, direct values.
TEST_F(SolvePointTest, PointsWithoutIteration) {
  {
    const SetWorkRegion w = place_model(2, 2, {{5.0, {1, 1}}, {7.0, {2, 1}}}, 2, 0, 2);
    set_block.total_flag = 1;
    const std::int32_t selected[] = {4, 1};
    int mode = 0;
    std::array<double, 2> x = {std::log(1e-4), std::log(1e-5)};
    ASSERT_EQ(point(w, {9.0, 9.0}, x.data(), mode, selected), 0);
    const double c3 = std::exp(5.0 * ln10 + x[0] + x[1]);
    const double c4 = std::exp(7.0 * ln10 + 2 * x[0] + x[1]);
    EXPECT_DOUBLE_EQ(w.conc[2], c3);
    EXPECT_DOUBLE_EQ(w.totals[0], 1e-4 + c3 + 2 * c4);
    EXPECT_DOUBLE_EQ(coupling, 1e-4 + c3 + 4 * c4);
    EXPECT_EQ(total_derivs[0], 1.0 * w.conc[2]);
    EXPECT_EQ(total_derivs[1], 2.0 * w.conc[3]);
    EXPECT_EQ(selected_conc[0], w.conc[3]);
    EXPECT_EQ(selected_derivs[0], 0.0);          // (species 4, beta 3)
    EXPECT_EQ(selected_derivs[2], w.conc[3]);    // (species 4, beta 4)
    EXPECT_EQ(selected_derivs[1], 0.0);          // a fixed component
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(nr_count, 0);
  }
  {
    // No complexes: x = ln T comes from the set evaluation; ln of a total
    // that is not positive is not finite and the point fails.
    const SetWorkRegion w = place_model(2, 0, {});
    int mode = -1;
    std::array<double, 2> x = {std::log(1e-3), std::log(2e-3)};
    ASSERT_EQ(point(w, {1e-3, 2e-3}, x.data(), mode), 0);
    EXPECT_DOUBLE_EQ(w.conc[1], 2e-3);
    std::array<double, 2> bad = {std::log(1e-3), std::log(0.0)};
    EXPECT_EQ(point(w, {1e-3, 0.0}, bad.data(), mode), 1);
    std::array<double, 2> negative = {std::log(-1e-3), std::log(1e-3)};
    EXPECT_EQ(point(w, {-1e-3, 1e-3}, negative.data(), mode), 1);
  }
}

}  // namespace
}  // namespace zeltran::testing
