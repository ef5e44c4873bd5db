// Derivatives of a solved point against central finite differences of the
// solver itself, at tight solver tolerances, for every output.
#include "solver/concentration_derivatives.h"

#include <array>
#include <cmath>

#include "solver/free_concentrations.h"
#include "solver_fixture.h"

namespace zeltran::testing {
namespace {

// Components H, L, M.  The first three complexes are refined; H2L holds
// component 1 twice, OH and MOH hold it with a negative coefficient.
const std::vector<Complex> model = {
    {9.5, {1, 1, 0}},    // HL
    {6.0, {0, 1, 1}},    // ML
    {12.0, {1, 1, 1}},   // MHL
    {15.0, {2, 1, 0}},   // H2L
    {-13.8, {-1, 0, 0}}, // OH
    {11.0, {0, 2, 1}},   // ML2
    {-8.0, {-1, 0, 1}},  // MOH
};
constexpr int nc = 3;
constexpr int ns = 10;
constexpr int r_count = 3;
const std::int32_t selected[] = {5, 4, 2, 1, 9, 0};
constexpr int l_count = 6;

struct Solution {
  std::array<double, nc> x;
  std::array<double, ns> conc;
  double total1;  // c_1 + sum A_1e c_e
};

class DerivativesTest : public SolverTest {
 protected:
  SetWorkRegion w{};
  std::array<double, nc> totals = {5e-3, 2e-3, 1e-3};

  void SetUp() override {
    SolverTest::SetUp();
    mass_balance_tol = 1e-14;
  }

  void place(int nf, int total_flag, int coupling_flag) {
    w = place_model(nc, nf, model, r_count, 3, l_count);
    set_block.total_flag = total_flag;
    set_block.coupling_flag = coupling_flag;
  }

  // Solves at the given totals, start and constants (the model's, with
  // constant `shifted` moved by `delta`).
  Solution solve(std::array<double, nc> t, std::array<double, nc> x, int shifted = -1,
                 double delta = 0.0) {
    const double kept = shifted >= 0 ? w.constants[shifted] : 0.0;
    if (shifted >= 0) w.constants[shifted] = kept + delta;
    for (int k = 0; k < nc; ++k) {
      w.totals[k] = t[k];
      w.constants[k] = 1e-14 * std::fabs(t[k]);
      w.conc[k] = std::exp(x[k]);
    }
    const int status =
        solve_free_concentrations(w.matrix, w.constants, w.totals, x.data(), w.conc, w.scratch);
    EXPECT_EQ(status, 0);
    if (shifted >= 0) w.constants[shifted] = kept;
    Solution s{};
    s.x = x;
    for (int e = 0; e < ns; ++e) s.conc[e] = w.conc[e];
    s.total1 = w.conc[0];
    for (int e = nc; e < ns; ++e) s.total1 += w.matrix[e * nc] * w.conc[e];
    return s;
  }

  // The point through solve_point, outputs kept.
  double coupling = 0.0;
  std::array<double, r_count> total_derivs{};
  std::array<double, r_count * nc> logc_derivs{};
  std::array<double, l_count * r_count> selected_derivs{};
  std::array<double, l_count> selected_conc{};
  std::array<double, nc> solved_x{};
  double solved_total1 = 0.0;

  void solve_with_derivatives(std::array<double, nc> x) {
    for (int k = 0; k < nc; ++k) {
      w.totals[k] = totals[k];
      w.constants[k] = 1e-14 * totals[k];
    }
    int mode = -1;
    ASSERT_EQ(solve_point(w.matrix, w.constants, w.totals, x.data(), w.conc, coupling,
                          total_derivs.data(), logc_derivs.data(), selected,
                          selected_conc.data(), selected_derivs.data(), w.x0, w.t0, mode,
                          w.scratch),
              0);
    solved_x = x;
    solved_total1 = w.totals[0];
  }
};

double species_value(const Solution& s, int species) {
  return species > 0 ? s.conc[species - 1] : 0.0;
}

void expect_close(double got, double want, double scale, const char* what, int i, int j) {
  EXPECT_NEAR(got, want, 1e-6 * scale) << what << " (" << i << ", " << j << ")";
}

// Component 1 fixed by its electrode, fitted total with coupling.
TEST_F(DerivativesTest, FixedFirstComponentAgainstFiniteDifferences) {
  place(1, 1, 1);
  solve_with_derivatives({std::log(1e-5), std::log(1e-4), std::log(1e-4)});
  const std::array<double, nc> x = solved_x;
  const Solution base = solve(totals, x);
  EXPECT_NEAR(solved_total1, base.total1, 1e-12 * base.total1);  // the calculated total

  const double h = 1e-5;
  for (int k = 0; k < r_count; ++k) {
    const Solution up = solve(totals, x, nc + k, h);
    const Solution down = solve(totals, x, nc + k, -h);
    expect_close(total_derivs[k], (up.total1 - down.total1) / (2 * h), base.total1, "dT1", k, 0);
    for (int m = 1; m < 3; ++m) {
      expect_close(logc_derivs[m * r_count + k], (up.x[m] - down.x[m]) / (2 * h), 1.0, "dx", k,
                   m);
    }
    for (int l = 0; l < l_count; ++l) {
      const double fd = (species_value(up, selected[l]) - species_value(down, selected[l])) / (2 * h);
      expect_close(selected_derivs[k * l_count + l], fd,
                   std::max(species_value(base, selected[l]), 1e-30), "dc", l, k);
    }
    EXPECT_EQ(selected_derivs[k * l_count + 3], 0.0);  // a fixed component
    EXPECT_EQ(selected_derivs[k * l_count + 5], 0.0);  // no species
  }

  // q = dT1/dx1 with the totals of L and M held.
  std::array<double, nc> up_x = x, down_x = x;
  up_x[0] += h;
  down_x[0] -= h;
  const double fd_q = (solve(totals, up_x).total1 - solve(totals, down_x).total1) / (2 * h);
  EXPECT_NEAR(coupling, fd_q, 1e-6 * std::fabs(fd_q));
}

// Nothing fixed, no fitted total, coupling: q = dx1/dT1 = (M^-1)_11.
TEST_F(DerivativesTest, FreeFirstComponentAgainstFiniteDifferences) {
  place(0, 0, 1);
  solve_with_derivatives({std::log(1e-5), std::log(1e-4), std::log(1e-4)});
  const std::array<double, nc> x = solved_x;
  EXPECT_EQ(solved_total1, totals[0]);  // no fitted total: T_1 stays

  const double ht = 1e-6 * totals[0];
  std::array<double, nc> up_t = totals, down_t = totals;
  up_t[0] += ht;
  down_t[0] -= ht;
  const double fd_q = (solve(up_t, x).x[0] - solve(down_t, x).x[0]) / (2 * ht);
  EXPECT_NEAR(coupling, fd_q, 1e-6 * std::fabs(fd_q));

  const double h = 1e-5;
  for (int k = 0; k < r_count; ++k) {
    const Solution up = solve(totals, x, nc + k, h);
    const Solution down = solve(totals, x, nc + k, -h);
    for (int m = 0; m < 3; ++m) {
      expect_close(logc_derivs[m * r_count + k], (up.x[m] - down.x[m]) / (2 * h), 1.0, "dx", k,
                   m);
    }
    for (int l = 0; l < l_count; ++l) {
      const double fd = (species_value(up, selected[l]) - species_value(down, selected[l])) / (2 * h);
      expect_close(selected_derivs[k * l_count + l], fd,
                   std::max(species_value(solve(totals, x), selected[l]), 1e-30), "dc", l, k);
    }
  }
}

// Only the electrodes NF+1..E get log-concentration derivatives, and R = 0
// leaves every derivative array alone.
TEST_F(DerivativesTest, WritesOnlyWhatTheSetUses) {
  place(1, 1, 0);
  set_block.electrodes = 2;
  logc_derivs.fill(-7.0);
  solve_with_derivatives({std::log(1e-5), std::log(1e-4), std::log(1e-4)});
  for (int k = 0; k < r_count; ++k) {
    EXPECT_EQ(logc_derivs[0 * r_count + k], -7.0);  // electrode 1 is fixed
    EXPECT_NE(logc_derivs[1 * r_count + k], -7.0);
    EXPECT_EQ(logc_derivs[2 * r_count + k], -7.0);  // beyond E
  }

  place(1, 1, 0);
  set_block.refined = 0;
  total_derivs.fill(-7.0);
  selected_derivs.fill(-7.0);
  coupling = -7.0;
  solve_with_derivatives({std::log(1e-5), std::log(1e-4), std::log(1e-4)});
  for (double d : total_derivs) EXPECT_EQ(d, -7.0);
  for (double d : selected_derivs) EXPECT_EQ(d, -7.0);
  EXPECT_EQ(coupling, -7.0);  // not asked for without coupling
  EXPECT_NE(solved_total1, totals[0]);  // the calculated total is still written
}

}  // namespace
}  // namespace zeltran::testing
