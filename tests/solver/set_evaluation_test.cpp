// Set evaluation: the normal equations against a finite-difference Jacobian
// of the fitted quantities, the coupled residuals against the effective
// variance of volume and potential, totals with dilution, tolerances and
// first estimates, failures and the first-pass fixed concentrations.
#include "solver/set_evaluation.h"

#include <array>
#include <cmath>

#include "solver_fixture.h"

namespace zeltran::testing {
namespace {

// Components H, L, M; H is measured by electrode 1, L by electrode 2.
const std::vector<Complex> model = {
    {9.5, {1, 1, 0}},     // HL (refined)
    {6.0, {0, 1, 1}},     // ML (refined)
    {15.0, {2, 1, 0}},    // H2L
    {-13.8, {-1, 0, 0}},  // OH
    {11.0, {0, 2, 1}},    // ML2
};
constexpr int nc = 3;
constexpr int np = 4;  // refined parameters of the whole task
const std::int32_t param_index[] = {2, 4};
constexpr int derivative_start = 150001;

class SetEvaluationTest : public SolverTest {
 protected:
  SetWorkRegion w{};
  std::vector<double> points, curves, burette;
  std::vector<std::int32_t> ends;
  std::array<double, 2> sd_pot = {0.0, 0.5}, add = {400.0, 200.0}, mult = {59.16, 29.58};
  double sd_vol = 0.01, vol_pot = 0.0;
  std::vector<double> calculated, weighted;
  std::array<double, 2> electrode_rms{};
  double vol_rms = 0.0, coupled_rms = 0.0;
  std::array<double, np * np> normal{};
  std::array<double, np> diagonal{}, rhs{};
  std::array<double, 2> local_rhs{};
  std::vector<double> selected_conc = std::vector<double>(64);
  int derivative_position = derivative_start;

  void SetUp() override {
    SolverTest::SetUp();
    mass_balance_tol = 1e-14;
  }

  // A volumetric set of one curve: 20 mL of acid, ligand and metal titrated
  // with base; pH and pL readings roughly along the curve.
  void volumetric_set(int n, int nf, int total_flag, int coupling_flag, int electrodes) {
    w = place_model(nc, nf, model, 2, electrodes);
    set_block.points = n;
    set_block.curves = 1;
    set_block.total_flag = total_flag;
    set_block.coupling_flag = coupling_flag;
    set_block.potential_offset = nc + 1;
    set_block.point_length = nc + 1 + electrodes;
    set_block.volume_mode = 0;
    curves = {4e-3, 1e-3, 5e-4, 20.0};
    burette = {-0.1, 0.0, 0.0};
    ends = {n};
    points.assign(n * set_block.point_length, 0.0);
    for (int k = 0; k < n; ++k) {
      double* rec = &points[k * set_block.point_length];
      rec[nc] = 0.1 + 0.15 * k;  // mL
      const double ph = 2.6 + 0.25 * k;
      rec[nc + 1] = add[0] - mult[0] * ph;
      if (electrodes > 1) rec[nc + 2] = add[1] + mult[1] * (-4.0 - 0.05 * k);
    }
    calculated.assign(n, -1.0);
    weighted.assign(n, -1.0);
  }

  int evaluate(int continuation = -1) {
    fitting_sum = 0.0;
    return evaluate_set(w, points.data(), curves.data(), ends.data(), burette.data(),
                        sd_pot.data(), add.data(), mult.data(), sd_vol, vol_pot, param_index,
                        nullptr, calculated.data(), weighted.data(), vol_rms, coupled_rms,
                        electrode_rms.data(), selected_conc.data(), derivative_position,
                        normal.data(), np, diagonal.data(), rhs.data(), local_rhs.data(),
                        continuation);
  }

  // Calculated volume and potential of electrode 2 at every point, with
  // ln beta of refined complex k moved by delta.
  void fitted_values(int k, double delta, std::vector<double>& vol, std::vector<double>& pot) {
    const int at = nc + k;
    const double kept = w.constants[at];
    w.constants[at] = kept + delta;
    normal.fill(0.0);
    ASSERT_EQ(evaluate(), 0);
    w.constants[at] = kept;
    vol = calculated;
    pot.resize(set_block.points);
    for (int p = 0; p < set_block.points; ++p) {
      pot[p] = add[1] + points[p * set_block.point_length + 1] * (mult[1] / ln10);
    }
  }
};

// d(weighted residual)/d(ln beta) by central differences of evaluate_set
// itself; the set's normal equations must be J^T W J and J^T W r.
TEST_F(SetEvaluationTest, NormalEquationsMatchFiniteDifferenceJacobian) {
  const int n = 8;
  volumetric_set(n, 1, 1, 0, 2);
  iteration_state = 0;
  ASSERT_EQ(evaluate(0), 0);  // fixes x_1 from electrode 1, chains the curve
  iteration_state = 1;

  std::vector<double> vol0, pot0;
  fitted_values(0, 0.0, vol0, pot0);
  const double base_sum = fitting_sum;
  const std::array<double, 2> base_rms = {vol_rms, electrode_rms[1]};

  const double h = 1e-5;
  std::vector<std::vector<double>> dvol(2), dpot(2);
  for (int k = 0; k < 2; ++k) {
    std::vector<double> vu, pu, vd, pd;
    fitted_values(k, h, vu, pu);
    fitted_values(k, -h, vd, pd);
    for (int p = 0; p < n; ++p) {
      dvol[k].push_back((vu[p] - vd[p]) / (2 * h));
      dpot[k].push_back((pu[p] - pd[p]) / (2 * h));
    }
  }

  // The evaluation under test, onto task arrays that already hold values.
  normal.fill(0.0);
  normal[1 * np + 3] = 0.25;  // task element (4, 2)
  diagonal = {1.0, 2.0, 3.0, 4.0};
  rhs = {5.0, 6.0, 7.0, 8.0};
  ASSERT_EQ(evaluate(), 0);

  const double wv = 1.0 / (sd_vol * sd_vol), we = 1.0 / (sd_pot[1] * sd_pot[1]);
  double want_n[2][2] = {}, want_u[2] = {}, want_sum = 0.0, sv = 0.0, se = 0.0;
  for (int p = 0; p < n; ++p) {
    const double rv = points[p * set_block.point_length + nc] - vol0[p];
    const double re = points[p * set_block.point_length + nc + 2] - pot0[p];
    want_sum += wv * rv * rv + we * re * re;
    sv += rv * rv;
    se += re * re;
    for (int i = 0; i < 2; ++i) {
      want_u[i] += wv * rv * dvol[i][p] + we * re * dpot[i][p];
      for (int j = 0; j < 2; ++j) {
        want_n[i][j] += wv * dvol[i][p] * dvol[j][p] + we * dpot[i][p] * dpot[j][p];
      }
    }
  }
  EXPECT_NEAR(fitting_sum, want_sum, 1e-9 * want_sum);
  EXPECT_NEAR(base_sum, want_sum, 1e-9 * want_sum);
  EXPECT_NEAR(base_rms[0], std::sqrt(sv / n), 1e-9 * base_rms[0]);
  EXPECT_NEAR(base_rms[1], std::sqrt(se / n), 1e-9 * base_rms[1]);

  const double tol = 1e-5;
  EXPECT_NEAR(diagonal[1], 2.0 + want_n[0][0], tol * want_n[0][0]);
  EXPECT_NEAR(diagonal[3], 4.0 + want_n[1][1], tol * want_n[1][1]);
  EXPECT_NEAR(normal[1 * np + 3], 0.25 + want_n[0][1], tol * std::fabs(want_n[0][1]));
  EXPECT_NEAR(rhs[1], 6.0 + want_u[0], tol * std::fabs(want_u[0]) + 1e-9);
  EXPECT_NEAR(rhs[3], 8.0 + want_u[1], tol * std::fabs(want_u[1]) + 1e-9);
  EXPECT_EQ(diagonal[0], 1.0);
  EXPECT_EQ(diagonal[2], 3.0);
  EXPECT_EQ(rhs[0], 5.0);
  // The set's own equations are cleared: upper triangle and local vector.
  for (int i = 0; i < 2; ++i) {
    for (int j = i; j < 2; ++j) EXPECT_EQ(normal[j * np + i], 0.0);
    EXPECT_EQ(local_rhs[i], 0.0);
  }
  EXPECT_EQ(derivative_position, derivative_start);  // no selected species
}

// With volume and potential errors combined, each residual is scaled to the
// effective variance: r / sqrt(1 + (dV/dE / (VOL/POT))^2).
TEST_F(SetEvaluationTest, CoupledVolumeResidualsUseTheEffectiveVariance) {
  const int n = 5;
  volumetric_set(n, 1, 1, 1, 1);
  vol_pot = 0.02;
  iteration_state = 0;
  ASSERT_EQ(evaluate(0), 0);
  const std::vector<double> vol = calculated;
  const std::vector<double> coupled = weighted;
  const double coupled_sum = fitting_sum;

  const double de = 1e-4;  // mV
  double squares = 0.0;
  for (int p = 0; p < n; ++p) {
    double& pot = points[p * set_block.point_length + nc + 1];
    pot += de;
    ASSERT_EQ(evaluate(), 0);
    const double up = calculated[p];
    pot -= 2 * de;
    ASSERT_EQ(evaluate(), 0);
    const double down = calculated[p];
    pot += de;
    const double dv_de = (up - down) / (2 * de);
    const double r = points[p * set_block.point_length + nc] - vol[p];
    const double u = dv_de / vol_pot;
    EXPECT_NEAR(coupled[p], r / std::sqrt(1 + u * u), 1e-5 * std::fabs(r)) << p;
    squares += coupled[p] * coupled[p];
  }
  EXPECT_NEAR(coupled_sum, squares / (sd_vol * sd_vol), 1e-9 * coupled_sum);
}

// With only the potential of electrode 1 fitted and coupled to the volume:
// r / sqrt(1 + (dE/dV * (VOL/POT))^2), where the volume acts through the
// total of component 1 alone (here the titrant holds L and M at their
// initial totals, so that nothing else is diluted).
TEST_F(SetEvaluationTest, CoupledPotentialResidualsUseTheEffectiveVariance) {
  const int n = 4;
  volumetric_set(n, 0, 0, 1, 1);
  sd_pot = {0.3, 0.0};
  vol_pot = 0.05;
  burette[1] = curves[1];
  burette[2] = curves[2];
  iteration_state = 1;
  for (int p = 0; p < n; ++p) {
    double* rec = &points[p * set_block.point_length];
    rec[0] = std::log(1e-3);
    rec[1] = rec[2] = std::log(1e-4);
  }
  ASSERT_EQ(evaluate(), 0);
  const std::vector<double> coupled = weighted;
  const double rms = coupled_rms;
  std::vector<double> pot(n);
  for (int p = 0; p < n; ++p) pot[p] = add[0] + points[p * set_block.point_length] * (mult[0] / ln10);

  const double dv = 1e-5;  // mL
  double squares = 0.0;
  for (int p = 0; p < n; ++p) {
    double& v = points[p * set_block.point_length + nc];
    v += dv;
    ASSERT_EQ(evaluate(), 0);
    const double up = add[0] + points[p * set_block.point_length] * (mult[0] / ln10);
    v -= 2 * dv;
    ASSERT_EQ(evaluate(), 0);
    const double down = add[0] + points[p * set_block.point_length] * (mult[0] / ln10);
    v += dv;
    const double de_dv = (up - down) / (2 * dv);
    const double r = points[p * set_block.point_length + nc + 1] - pot[p];
    const double u = de_dv * vol_pot;
    EXPECT_NEAR(coupled[p], r / std::sqrt(1 + u * u), 1e-6 * std::fabs(r)) << p;
    squares += coupled[p] * coupled[p];
  }
  EXPECT_NEAR(rms, std::sqrt(squares / n), 1e-9 * rms);
}

TEST_F(SetEvaluationTest, UncoupledSetStoresNoWeightedResidual) {
  volumetric_set(4, 1, 1, 0, 2);
  iteration_state = 0;
  ASSERT_EQ(evaluate(0), 0);
  for (double r : weighted) EXPECT_EQ(r, -1.0);
  EXPECT_EQ(coupled_rms, 0.0);
  for (double v : calculated) EXPECT_NE(v, -1.0);
}

// Selected species: L concentrations per point, L x R derivative blocks one
// after another from the output position, which moves by L R per point.
TEST_F(SetEvaluationTest, SelectedSpeciesOutputs) {
  volumetric_set(3, 1, 1, 0, 2);
  set_block.selected = 2;
  const std::int32_t selected[] = {5, 2};  // ML and L
  iteration_state = 0;
  fitting_sum = 0.0;
  ASSERT_EQ(evaluate_set(w, points.data(), curves.data(), ends.data(), burette.data(),
                         sd_pot.data(), add.data(), mult.data(), sd_vol, vol_pot, param_index,
                         selected, calculated.data(), weighted.data(), vol_rms, coupled_rms,
                         electrode_rms.data(), selected_conc.data(), derivative_position,
                         normal.data(), np, diagonal.data(), rhs.data(), local_rhs.data(), 0),
            0);
  EXPECT_EQ(derivative_position, derivative_start + 3 * 2 * 2);
  EXPECT_EQ(selected_conc[4], w.conc[4]);  // last point, ML
  EXPECT_EQ(selected_conc[5], w.conc[1]);  // last point, L
  // Last point's block: d[ML]/d ln beta(ML) is positive, d[L]/d ln beta(ML) negative.
  const double* last = &real_pool[derivative_start + 2 * 4];
  EXPECT_GT(last[2], 0.0);
  EXPECT_LT(last[3], 0.0);
  EXPECT_EQ(real_pool[derivative_start + 12], 0.0);
}

TEST_F(SetEvaluationTest, FixedConcentrationsFromPotentialsInFirstPassOnly) {
  volumetric_set(3, 1, 1, 0, 2);
  for (int p = 0; p < 3; ++p) points[p * set_block.point_length] = -5.0;
  iteration_state = 1;
  ASSERT_EQ(evaluate(0), 0);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(points[p * set_block.point_length], -5.0);
  iteration_state = 0;
  ASSERT_EQ(evaluate(0), 0);
  for (int p = 0; p < 3; ++p) {
    const double* rec = &points[p * set_block.point_length];
    EXPECT_EQ(rec[0], ln10 * (rec[nc + 1] - add[0]) / mult[0]);
  }
}

// With both solver limits at zero a point fails before x moves, so the first
// estimate can be read back: ln(magnitude) - 0.7, and the tolerance is
// mass_balance_tol * magnitude, magnitude = max(|T| + |v Tb / V0|, min_total)
// for totals below min_total.
TEST_F(SetEvaluationTest, TolerancesAndFirstEstimates) {
  struct Case {
    const char* name;
    double t_metal, v, tb_metal, magnitude;
  };
  const double v0 = 20.0;
  const Case cases[] = {
      {"ordinary total", 5e-4, 0.0, 0.0, 5e-4},
      {"dilution by titrant", 5e-4, 2.0, 1e-2, (2.0 * 1e-2 + v0 * 5e-4) / (2.0 + v0)},
      {"below min_total", 1e-9, 0.0, 0.0, 1e-6},
      {"negative, titrant adds", -2e-4, 1.0, 1e-3,
       std::fabs((1.0 * 1e-3 + v0 * -2e-4) / (1.0 + v0)) + 1.0 * 1e-3 / v0},
  };
  for (const Case& c : cases) {
    reset_global_state(1);
    mass_balance_tol = 1e-4;
    nr_limit = 0;
    help_limit = 0;
    volumetric_set(1, 1, 1, 0, 1);
    curves[2] = c.t_metal;
    burette[2] = c.tb_metal;
    points[nc] = c.v;
    iteration_state = 0;
    EXPECT_EQ(evaluate(0), 1) << c.name;
    const double magnitude = c.magnitude;
    EXPECT_NEAR(w.totals[2], (c.v * c.tb_metal + v0 * c.t_metal) / (c.v + v0), 1e-18) << c.name;
    EXPECT_NEAR(w.constants[2], 1e-4 * magnitude, 1e-12 * magnitude) << c.name;
    EXPECT_NEAR(points[2], std::log(magnitude) - 0.7, 1e-12) << c.name;
  }
}

TEST_F(SetEvaluationTest, PointAtZeroVolumeHasTheInitialTotals) {
  volumetric_set(1, 1, 1, 0, 1);
  points[nc] = 0.0;
  iteration_state = 0;
  ASSERT_EQ(evaluate(0), 0);
  EXPECT_EQ(w.totals[1], curves[1]);
  EXPECT_EQ(w.totals[2], curves[2]);
}

// A set of single points (no curves); point 7 has a metal total that no
// concentrations can balance.  The evaluation stops there and reports 7.
TEST_F(SetEvaluationTest, FailureReturnsTheFailingPoint) {
  const int n = 10;
  w = place_model(nc, 1, model, 2, 2);
  set_block.points = n;
  set_block.curves = n;
  set_block.total_flag = 1;
  set_block.potential_offset = nc;
  set_block.point_length = nc + 2;
  set_block.volume_mode = -1;
  curves.clear();
  points.assign(n * set_block.point_length, 0.0);
  for (int p = 0; p < n; ++p) {
    curves.insert(curves.end(), {4e-3, 1e-3, p == 6 ? -5e-4 : 5e-4});
    double* rec = &points[p * set_block.point_length];
    rec[0] = -3.0 * ln10;
    rec[1] = rec[2] = -99.0;
    rec[nc + 1] = 190.0;
  }
  calculated.assign(n, -1.0);
  weighted.assign(n, -1.0);
  iteration_state = 1;
  EXPECT_EQ(evaluate(1), 7);
  for (int p = 0; p < 6; ++p) EXPECT_NE(calculated[p], -1.0) << p;
  for (int p = 7; p < n; ++p) {
    EXPECT_EQ(points[p * set_block.point_length + 1], -99.0) << p;
    EXPECT_EQ(calculated[p], -1.0) << p;
  }
  for (double v : points) EXPECT_FALSE(std::isnan(v));

  // Without that point the same set is evaluated; a TOT set's calculated
  // quantity is the calculated total of component 1.
  curves[6 * nc + 2] = 5e-4;
  ASSERT_EQ(evaluate(1), 0);
  EXPECT_GT(calculated[9], 0.0);
  EXPECT_NE(calculated[9], curves[9 * nc]);
}

}  // namespace
}  // namespace zeltran::testing
