// Small equilibrium models laid out in the real pool the way the calculation
// driver lays out a set's work region, for the solver tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

#include "input/storage.h"
#include "solver/set_block.h"

namespace zeltran::testing {

// A complex: its lg beta and the coefficient of each component.
struct Complex {
  double lgb;
  std::vector<double> coefficients;
};

// Position of the work region in the real pool used by the tests.
constexpr int work_position = 1001;

class SolverTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_global_state(12345); }

  // Fills set_block for a model of `nc` components and `complexes`, and the
  // matrix and constant vector of the work region.
  SetWorkRegion place_model(int nc, int nf, const std::vector<Complex>& complexes,
                            int refined = 0, int electrodes = 0, int selected = 0) {
    set_block = SetBlock{};
    set_block.components = nc;
    set_block.fixed = nf;
    set_block.species = nc + static_cast<int>(complexes.size());
    set_block.refined = refined;
    set_block.refined_end = nc + refined;
    set_block.electrodes = electrodes;
    set_block.selected = selected;
    SetWorkRegion w = set_work_region(&real_pool[work_position], set_block);
    for (std::size_t e = 0; e < complexes.size(); ++e) {
      const int col = nc + static_cast<int>(e);
      for (int k = 0; k < nc; ++k) w.matrix[col * nc + k] = complexes[e].coefficients[k];
      w.constants[col] = ln10 * complexes[e].lgb;
    }
    return w;
  }

  // Tolerances of the unknown components relative to their totals.
  static void set_tolerances(const SetWorkRegion& w, const double* totals, double relative) {
    for (int k = set_block.fixed; k < set_block.components; ++k) {
      w.constants[k] = relative * std::fabs(totals[k]);
    }
  }
};

// Relative difference, safe at zero.
inline double relative_error(double got, double want) {
  const double scale = std::fabs(want) > 1e-300 ? std::fabs(want) : 1.0;
  return std::fabs(got - want) / scale;
}

}  // namespace zeltran::testing
