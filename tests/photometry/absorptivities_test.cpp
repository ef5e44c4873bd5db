// Estimation of molar absorptivities, the elimination of the absorptivities
// from the parameter normal equations, the final-pass deviations, the choice
// of what a pass prints, and the failures.
#include "photometry/absorptivities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "input/storage.h"
#include "photometry/absorptivity_fixture.h"
#include "solver/cholesky.h"

namespace zeltran::testing {
namespace {

bool near(double actual, double expected, double relative) {
  return std::abs(actual - expected) <= relative * std::max(1.0, std::abs(expected));
}

class AbsorptivitiesTest : public AbsorptivityFixture {
 protected:
  // Concentrations of every included point, start absorptivities, known
  // spectra, measured absorbances (the true spectra plus noise), derivatives.
  void fill_data() {
    for (int i = 1; i <= absorbance_set_count; ++i) {
      const FixtureSet& set = sets_[i - 1];
      for (int p = 1; p <= set.points; ++p) {
        for (int j = 1; j <= wavelength_count; ++j) absorbance(i, p, j) = next_value(0.1, 1.5);
        if (set.sdabs <= 0.0) continue;
        for (int k = 1; k <= coloured_count; ++k) {
          conc(k, column(i, p)) = next_value(1.0e-4, 2.0e-3);
          for (int q = 1; q <= static_cast<int>(set.params.size()); ++q) {
            derivative(i, p, q, k) = next_value(-2.0e-3, 2.0e-3);
          }
        }
      }
    }
    for (int j = 1; j <= wavelength_count; ++j) {
      for (int k = 1; k <= coloured_count; ++k) eps(j, k) = next_value(100.0, 900.0);
    }
  }

  // Jacobian row of one observation over the joint unknowns: the unknown
  // absorptivities of all wavelengths, (j-1)*NU + k, then the parameters.
  std::vector<double> joint_row(int i, int p, int j) {
    const int nu = estimated_coloured_count;
    std::vector<double> row(wavelength_count * nu + refined_count, 0.0);
    const int point = column(i, p);
    for (int k = 1; k <= nu; ++k) row[(j - 1) * nu + k - 1] = conc(k, point);
    const std::vector<int>& params = sets_[i - 1].params;
    for (size_t q = 0; q < params.size(); ++q) {
      double d = 0.0;
      for (int k = 1; k <= coloured_count; ++k) {
        d += derivative(i, p, static_cast<int>(q) + 1, k) * eps(j, k);
      }
      row[wavelength_count * nu + params[q] - 1] = d;
    }
    return row;
  }

  double residual(int i, int p, int j) {
    double calculated = 0.0;
    for (int k = 1; k <= coloured_count; ++k) calculated += eps(j, k) * conc(k, column(i, p));
    return absorbance(i, p, j) - calculated;
  }

  template <class Visit>
  void for_each_observation(Visit visit) {
    for (int i = 1; i <= absorbance_set_count; ++i) {
      const FixtureSet& set = sets_[i - 1];
      if (set.sdabs <= 0.0) continue;
      const double w = 1.0 / (set.sdabs * set.sdabs);
      for (int p = 1; p <= set.points; ++p) {
        for (int j = 1; j <= wavelength_count; ++j) visit(i, p, j, w);
      }
    }
  }

  // The joint normal matrix of all absorbance observations.
  Matrix joint_normal_matrix() {
    const int n = wavelength_count * estimated_coloured_count + refined_count;
    Matrix m(n, std::vector<double>(n, 0.0));
    for_each_observation([&](int i, int p, int j, double w) {
      const std::vector<double> row = joint_row(i, p, j);
      for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) m[r][c] += w * row[r] * row[c];
      }
    });
    return m;
  }

  double weighted_sum_of_squares() {
    double sum = 0.0;
    for_each_observation([&](int i, int p, int j, double w) { sum += w * residual(i, p, j) * residual(i, p, j); });
    return sum;
  }

  int count_lines(const std::vector<std::string>& lines, const std::string& text) {
    int count = 0;
    for (const std::string& line : lines) count += line == text ? 1 : 0;
    return count;
  }
};

const char* const table_heading = "       MOLAR ABSORPTIVITIES OF COLOURED SPECIES";

// The estimate is the weighted linear least-squares solution for the current
// concentrations: known spectra enter only through the residual, a set with
// SD(ABS) = 0 is ignored, and the start values do not matter.
TEST_F(AbsorptivitiesTest, EstimateIsTheWeightedLeastSquaresSolution) {
  carve(3, 3, 2, 0, {{4, 0.01, {}}, {3, 0.0, {}}, {5, 0.02, {}}});
  fill_data();
  const double known[3] = {eps(1, 3), eps(2, 3), eps(3, 3)};
  iteration_state = 1;
  fitting_sum = 0.0;
  ASSERT_EQ(estimate_absorptivities(a), absorptivity_ok);

  for (int j = 1; j <= 3; ++j) {
    Matrix normal(2, std::vector<double>(2, 0.0));
    std::vector<double> rhs(2, 0.0);
    for_each_observation([&](int i, int p, int jj, double w) {
      if (jj != j) return;
      const int point = column(i, p);
      const double reduced = absorbance(i, p, j) - known[j - 1] * conc(3, point);
      for (int r = 0; r < 2; ++r) {
        rhs[r] += w * conc(r + 1, point) * reduced;
        for (int c = 0; c < 2; ++c) normal[r][c] += w * conc(r + 1, point) * conc(c + 1, point);
      }
    });
    const std::vector<double> solution = multiply(inverse(normal), rhs);
    EXPECT_TRUE(near(eps(j, 1), solution[0], 1e-9)) << "wavelength " << j;
    EXPECT_TRUE(near(eps(j, 2), solution[1], 1e-9)) << "wavelength " << j;
    EXPECT_EQ(eps(j, 3), known[j - 1]);
  }
  EXPECT_TRUE(near(fitting_sum, weighted_sum_of_squares(), 1e-10));

  const double first[2] = {eps(2, 1), eps(2, 2)};
  for (int j = 1; j <= 3; ++j) eps(j, 1) = eps(j, 2) = 0.0;
  ASSERT_EQ(estimate_absorptivities(a), absorptivity_ok);
  EXPECT_TRUE(near(eps(2, 1), first[0], 1e-10));
  EXPECT_TRUE(near(eps(2, 2), first[1], 1e-10));
  EXPECT_TRUE(guards_intact());
}

// Calculations whose absorbances depend on refined constants.
struct CoupledCase {
  const char* name;
  int nw, ncol, nu, np;
  std::vector<FixtureSet> sets;
};

const CoupledCase coupled_cases[] = {
    {"three constants on different sets, one set left out", 2, 3, 2, 3,
     {{4, 0.01, {1, 3}}, {3, 0.0, {2}}, {5, 0.02, {2}}, {4, 0.015, {1, 2, 3}}}},
    {"one constant, a set it does not act on", 3, 2, 1, 1, {{5, 0.01, {1}}, {4, 0.02, {}}}},
};

class CoupledProblem : public AbsorptivitiesTest {
 protected:
  // The data, and H (lower triangle and diagonal) and G as the evaluation of
  // the other data left them; the strict upper triangle marked.
  void build(const CoupledCase& c) {
    reset_global_state(1);
    carve(c.nw, c.ncol, c.nu, c.np, c.sets);
    fill_data();
    for (int col = 1; col <= c.np; ++col) {
      for (int r = 1; r <= c.np; ++r) h(r, col) = r >= col ? next_value(-1.0, 1.0) : 99.0;
      g(col) = next_value(-1.0, 1.0);
    }
  }
};

// The refinement pass leaves in H's lower triangle and diagonal the Schur
// complement of the absorptivity block of the joint normal matrix (added to
// what H held), and in G the weighted residual sums; the upper triangle
// belongs to others.
TEST_F(CoupledProblem, RefinementPassAddsTheSchurComplement) {
  for (const CoupledCase& c : coupled_cases) {
    SCOPED_TRACE(c.name);
    build(c);
    const int np = c.np, ne = c.nw * c.nu;
    Matrix h0(np, std::vector<double>(np));
    std::vector<double> expected_g(np);
    for (int r = 1; r <= np; ++r) {
      expected_g[r - 1] = g(r);
      for (int col = 1; col <= np; ++col) h0[r - 1][col - 1] = h(r, col);
    }
    iteration_state = 2;
    fitting_sum = 1.25;
    ASSERT_EQ(estimate_absorptivities(a), absorptivity_ok);

    const Matrix joint = joint_normal_matrix();
    Matrix block(ne, std::vector<double>(ne));
    for (int r = 0; r < ne; ++r) {
      for (int col = 0; col < ne; ++col) block[r][col] = joint[r][col];
    }
    const Matrix block_inverse = inverse(block);
    for (int l = 1; l <= np; ++l) {
      for (int m = 1; m <= l; ++m) {
        double coupled = 0.0;
        for (int r = 0; r < ne; ++r) {
          for (int col = 0; col < ne; ++col) {
            coupled += joint[ne + l - 1][r] * block_inverse[r][col] * joint[col][ne + m - 1];
          }
        }
        const double expected = h0[l - 1][m - 1] + joint[ne + l - 1][ne + m - 1] - coupled;
        EXPECT_TRUE(near(h(l, m), expected, 1e-8)) << "H(" << l << "," << m << ") = " << h(l, m)
                                                   << ", expected " << expected;
      }
      for (int m = l + 1; m <= np; ++m) EXPECT_EQ(h(l, m), 99.0);
    }

    for_each_observation([&](int i, int p, int j, double w) {
      const std::vector<double> row = joint_row(i, p, j);
      for (int l = 0; l < np; ++l) expected_g[l] += w * residual(i, p, j) * row[ne + l];
    });
    for (int l = 1; l <= np; ++l) EXPECT_TRUE(near(g(l), expected_g[l - 1], 1e-9)) << "G(" << l << ")";
    EXPECT_TRUE(near(fitting_sum, 1.25 + weighted_sum_of_squares(), 1e-10));
    EXPECT_TRUE(guards_intact());
  }
}

// The final pass: V is the diagonal of the inverse of the joint matrix of
// one wavelength's unknown absorptivities and the constants, whose
// constants block, reduced by the absorptivities, is the matrix the main
// iteration factorised.  ESTABS holds unweighted root-mean-square residuals;
// a left-out set keeps its preset zero.  Nothing is added to H, G or sigma.
TEST_F(CoupledProblem, FinalPassGivesDeviationsAndCorrelations) {
  for (const CoupledCase& c : coupled_cases) {
    SCOPED_TRACE(c.name);
    build(c);
    const int np = c.np, nu = c.nu;
    iteration_state = 1;
    ASSERT_EQ(estimate_absorptivities(a), absorptivity_ok);

    // The reduced normal matrix of the constants with a potentiometric share.
    Matrix reduced(np, std::vector<double>(np));
    for (int r = 1; r <= np; ++r) {
      for (int col = 1; col <= r; ++col) {
        h(r, col) += r == col ? 50.0 : 0.0;
        reduced[r - 1][col - 1] = reduced[col - 1][r - 1] = h(r, col);
      }
    }
    ASSERT_EQ(cholesky_factor(&real_pool[a.h], np, np), 0);
    const std::vector<double> h_before(real_pool + a.h, real_pool + a.h + np * np);
    const std::vector<double> g_before(real_pool + a.g, real_pool + a.g + np);
    iteration_state = -1;
    fitting_sum = 0.7;
    (void)report_lines();
    ASSERT_EQ(estimate_absorptivities(a), absorptivity_ok);

    const Matrix joint = joint_normal_matrix();
    const int ne = c.nw * nu;
    for (int j = 1; j <= c.nw; ++j) {
      // Joint matrix of wavelength j: S, its coupling R_j, and the constants
      // block whose Schur complement is `reduced`.
      Matrix s(nu, std::vector<double>(nu)), r(nu, std::vector<double>(np));
      for (int k = 0; k < nu; ++k) {
        for (int m = 0; m < nu; ++m) s[k][m] = joint[(j - 1) * nu + k][(j - 1) * nu + m];
        for (int l = 0; l < np; ++l) r[k][l] = joint[(j - 1) * nu + k][ne + l];
      }
      const Matrix s_inverse = inverse(s);
      Matrix full(nu + np, std::vector<double>(nu + np, 0.0));
      for (int k = 0; k < nu; ++k) {
        for (int m = 0; m < nu; ++m) full[k][m] = s[k][m];
        for (int l = 0; l < np; ++l) full[k][nu + l] = full[nu + l][k] = r[k][l];
      }
      for (int l = 0; l < np; ++l) {
        for (int m = 0; m < np; ++m) {
          double back = 0.0;
          for (int k = 0; k < nu; ++k) {
            for (int n = 0; n < nu; ++n) back += r[k][l] * s_inverse[k][n] * r[n][m];
          }
          full[nu + l][nu + m] = reduced[l][m] + back;
        }
      }
      const Matrix full_inverse = inverse(full);
      for (int k = 1; k <= nu; ++k) {
        const double v = full_inverse[k - 1][k - 1];
        EXPECT_TRUE(near(sdeps(j, k), 0.7 * std::sqrt(v), 1e-8)) << "SDEPS(" << j << "," << k << ")";
        const double correlation = std::sqrt(1.0 - 1.0 / (s[k - 1][k - 1] * v));
        EXPECT_NEAR(mc(j, k), correlation, 1e-8) << "MC(" << j << "," << k << ")";
      }
      for (int i = 1; i <= absorbance_set_count; ++i) {
        const FixtureSet& set = sets_[i - 1];
        double ssq = 0.0;
        for (int p = 1; p <= set.points && set.sdabs > 0.0; ++p) ssq += residual(i, p, j) * residual(i, p, j);
        const double expected = set.sdabs > 0.0 ? std::sqrt(ssq / set.points) : 0.0;
        EXPECT_TRUE(near(estabs(j, i), expected, 1e-12)) << "ESTABS(" << j << "," << i << ")";
      }
    }
    EXPECT_EQ(std::vector<double>(real_pool + a.h, real_pool + a.h + np * np), h_before);
    EXPECT_EQ(std::vector<double>(real_pool + a.g, real_pool + a.g + np), g_before);
    EXPECT_EQ(fitting_sum, 0.7);
    EXPECT_EQ(count_lines(report_lines(), table_heading), 1);
    EXPECT_TRUE(guards_intact());
  }
}

// With a single unknown species and no refined constant the correlation is
// zero; rounding must not turn it into a failed square root.  Several data
// sets, since the rounding goes either way.
TEST_F(AbsorptivitiesTest, UncoupledSpeciesHasZeroCorrelation) {
  for (int trial = 0; trial < 8; ++trial) {
    reset_global_state(1);
    carve(3, 2, 1, 0, {{6, 0.01, {}}, {5, 0.03, {}}});
    fill_data();
    iteration_state = 0;
    ASSERT_EQ(estimate_absorptivities(a), absorptivity_ok);
    iteration_state = -1;
    fitting_sum = 2.0;
    ASSERT_EQ(estimate_absorptivities(a), absorptivity_ok);
    double weight_sum = 0.0;
    for (int i = 1; i <= 2; ++i) {
      const double w = 1.0 / (sets_[i - 1].sdabs * sets_[i - 1].sdabs);
      for (int p = 1; p <= sets_[i - 1].points; ++p) weight_sum += w * conc(1, column(i, p)) * conc(1, column(i, p));
    }
    for (int j = 1; j <= 3; ++j) {
      EXPECT_GE(mc(j, 1), 0.0) << "trial " << trial << ": MC(" << j << ",1) = " << mc(j, 1);
      EXPECT_LT(mc(j, 1), 1e-6);
      EXPECT_TRUE(near(sdeps(j, 1), 2.0 / std::sqrt(weight_sum), 1e-10));
    }
  }
}

// What a pass prints and estimates, by iteration state and counts.
TEST_F(AbsorptivitiesTest, PassesPrintAndEstimateAsChosen) {
  struct Case {
    int state, nu, np;
    int tables;            // heading lines written
    const char* species;   // the "SPEC(" line of the first block, "" for none
    bool estimated;
    bool deviations;       // SDEPS written
  };
  const Case cases[] = {
      {0, 0, 0, 1, " ABS. SPEC(11)     SPEC(12)", false, false},
      {0, 1, 0, 1, " ABS. SPEC(11)     SPEC(12)", true, false},
      {0, 2, 0, 1, " ABS. SPEC(11)     SPEC(12)", true, false},
      {3, 1, 0, 1, " ABS. SPEC(11)", true, false},
      {3, 0, 0, 0, "", false, false},
      {-1, 0, 0, 0, "", false, false},
      {-1, 1, 0, 1, " ABS.    SPEC(11)  DEVIATION CORR.", false, true},
      {-2, 1, 1, 1, " ABS.    SPEC(11)  DEVIATION CORR.", false, true},
      {-3, 1, 1, 0, "", false, false},
      {-3, 1, 0, 1, " ABS.    SPEC(11)  DEVIATION CORR.", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.state) + ", NU " + std::to_string(c.nu) + ", NP " +
                 std::to_string(c.np));
    reset_global_state(1);
    carve(2, 2, c.nu, c.np, {{5, 0.01, c.np > 0 ? std::vector<int>{1} : std::vector<int>{}}, {3, 0.0, {}}});
    fill_data();
    if (c.nu >= 1) {  // S and DIAG as the last refinement pass left them
      const int state = iteration_state;
      iteration_state = 1;
      ASSERT_EQ(estimate_absorptivities(a), absorptivity_ok);
      iteration_state = state;
    }
    if (c.np > 0) {
      h(1, 1) = 4.0;
      ASSERT_EQ(cholesky_factor(&real_pool[a.h], 1, 1), 0);
    }
    (void)report_lines();
    const double start = eps(1, 1);
    for (int j = 1; j <= 2; ++j) eps(j, 1) += 1000.0;
    for (int j = 1; j <= 2; ++j) estabs(j, 2) = 0.0;
    if (c.nu >= 1) sdeps(1, 1) = -5.0;
    iteration_state = c.state;
    fitting_sum = 1.0;
    ASSERT_EQ(estimate_absorptivities(a), absorptivity_ok);
    const std::vector<std::string> lines = report_lines();
    EXPECT_EQ(count_lines(lines, table_heading), c.tables);
    if (*c.species != '\0') {
      EXPECT_EQ(count_lines(lines, c.species), 1);
    }
    EXPECT_EQ(std::abs(eps(1, 1) - start) < 1.0, c.estimated);
    if (c.nu >= 1) {
      EXPECT_EQ(sdeps(1, 1) != -5.0, c.deviations);
    }
    if (c.state < 0) {
      EXPECT_GT(estabs(1, 1), 0.0);
      EXPECT_EQ(estabs(1, 2), 0.0);
    }
  }
}

// Unknown species the data cannot tell apart: failure 10, nothing printed,
// nothing changed.
TEST_F(AbsorptivitiesTest, SingularAbsorptivityMatrixFails) {
  struct Case {
    const char* name;
    double scale;  // concentration of the second unknown species per unit of the first
  };
  const Case cases[] = {{"second species absent", 0.0}, {"proportional concentrations", 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_global_state(1);
    carve(2, 3, 2, 1, {{4, 1.0, {1}}, {2, 0.0, {1}}});
    fill_data();
    for (int p = 1; p <= 4; ++p) {
      conc(1, column(1, p)) = 1.0;
      conc(2, column(1, p)) = c.scale;
    }
    std::vector<double> before(real_pool + a.eps, real_pool + a.eps + 6);
    iteration_state = 1;
    fitting_sum = 3.0;
    h(1, 1) = 2.0;
    EXPECT_EQ(estimate_absorptivities(a), absorptivity_not_positive);
    EXPECT_TRUE(report_lines().empty());
    EXPECT_EQ(std::vector<double>(real_pool + a.eps, real_pool + a.eps + 6), before);
    EXPECT_EQ(fitting_sum, 3.0);
    EXPECT_EQ(h(1, 1), 2.0);
  }
}

// Arrays or set records that do not fit the counts are refused before
// anything is read or written.
TEST_F(AbsorptivitiesTest, InconsistentLayoutIsRefused) {
  struct Case {
    const char* name;
    std::function<void(AbsorptivityFixture&)> spoil;
  };
  const Case cases[] = {
      {"absorbance columns beyond the point record",
       [](AbsorptivityFixture& f) { int_pool[f.a.first_abs] = tot_entries + 4; }},
      {"first absorbance column zero", [](AbsorptivityFixture& f) { int_pool[f.a.first_abs + 2] = 0; }},
      {"parameter number beyond NP",
       [](AbsorptivityFixture& f) { int_pool[f.a.param_index + 2 * f.a.param_index_ld] = 3; }},
      {"parameter numbers not increasing",
       [](AbsorptivityFixture& f) {
         int_pool[f.a.param_index] = 2;
         int_pool[f.a.param_index + 1] = 1;
       }},
      {"more refined constants than NP", [](AbsorptivityFixture& f) { int_pool[f.a.nlr] += 2; }},
      {"fewer species than TOT entries", [](AbsorptivityFixture& f) { int_pool[f.a.nlr + 2] = 1; }},
      {"concentration matrix one column short", [](AbsorptivityFixture& f) { f.a.conc_count -= 3; }},
      {"derivative store one value short", [](AbsorptivityFixture& f) { f.a.derivative_count -= 1; }},
      {"coloured species beyond the model", [](AbsorptivityFixture& f) { int_pool[f.a.coloured_list + 1] = 99; }},
      {"set record shorter than its header", [](AbsorptivityFixture&) { int_pool[set_int_length] = 3; }},
      {"set records beyond the sets stored", [](AbsorptivityFixture&) { int_used -= 5; }},
      {"point block beyond the real pool", [](AbsorptivityFixture&) { int_pool[set_point_start] = real_capacity - 3; }},
      {"more estimated than coloured species", [](AbsorptivityFixture&) { estimated_coloured_count = 4; }},
      {"work array beyond the real pool", [](AbsorptivityFixture& f) { f.a.rpar = real_capacity - 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_global_state(1);
    carve(2, 3, 2, 2, {{4, 0.01, {1, 2}}, {2, 0.0, {1}}, {3, 0.02, {2}}});
    fill_data();
    c.spoil(*this);
    std::vector<double> before(real_pool + a.eps, real_pool + a.eps + 6);
    iteration_state = 1;
    fitting_sum = 3.0;
    EXPECT_EQ(estimate_absorptivities(a), absorptivity_bad_layout);
    EXPECT_TRUE(report_lines().empty());
    EXPECT_EQ(std::vector<double>(real_pool + a.eps, real_pool + a.eps + 6), before);
    EXPECT_EQ(fitting_sum, 3.0);
  }
}

}  // namespace
}  // namespace zeltran::testing
