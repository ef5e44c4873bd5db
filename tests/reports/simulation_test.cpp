// Simulated measurements: the rule for every option, the headings, the
// adopted standard deviations, and the order in which a set report draws
// its deviates and replaces the measured data.
#include "reports/simulation.h"

#include <string>
#include <vector>

#include "reports/random_numbers.h"
#include "reports/report_fixture.h"
#include "reports/residual_report.h"
#include "reports/set_report.h"

namespace zeltran {
namespace {

using testing::ReportFixture;

// Returns n blanks, so expected records can place text at fixed columns.
std::string sp(int n) { return std::string(n, ' '); }

struct RuleCase {
  int option;
  double expected;  // measured 2.5, calculated 2.0, SD 0.1, deviate -6
};

TEST(SimulationRule, EveryOptionWithTheZeroSeed) {
  const RuleCase cases[] = {
      {1, 2.5},
      {2, -6.0 * 0.1 + 2.5},
      {3, -6.0 * 0.1 + 2.5},
      {-1, 2.0},
      {-2, -6.0 * 0.1 + 2.0},
      {-3, -6.0 * 0.1 + 2.0},
  };
  for (const RuleCase& c : cases) {
    // Resetting the seed gives every option the same deviate.
    random_seed = 0;
    EXPECT_EQ(simulate_measurement(2.5, 2.0, 0.1, c.option), c.expected) << "option " << c.option;
  }
}

TEST(SimulationRule, SeedAdvancesAlsoWithoutNoise) {
  // Options ±1 add no noise, yet the seed must still move to the same value as a noisy draw.
  for (int option : {1, -1}) {
    random_seed = 1;
    simulate_measurement(2.5, 2.0, 0.1, option);
    EXPECT_EQ(random_seed, 1875647473) << "option " << option;
  }
}

class SimulationHeadingTest : public ReportFixture {};

TEST_F(SimulationHeadingTest, HeadingsByOption) {
  // Every option writes the title and the date line, then a '+' record naming MEASURED or
  // CALCULATED by sign. Options 2 and −3 add the SD*RANDOM record and the residuals title.
  for (int option : {1, -1, 2, -3}) write_simulation_heading(option);
  const std::string title = sp(41) + "S I M U L A T I O N";
  const std::string line = sp(31) + "NEW MEASURED DATE =";
  const std::string measured = "+" + sp(50) + "MEASURED";
  const std::string calculated = "+" + sp(49) + "CALCULATED";
  const std::string noise = "+" + sp(59) + "+ SD*RANDOM";
  const std::string residuals = sp(41) + "R E S I D U A L S";
  const std::vector<std::string> expected = {
      title, line, measured,                        // 1
      title, line, calculated,                      // -1
      title, line, measured, noise, residuals,      // 2
      title, line, calculated, noise, residuals,    // -3
  };
  EXPECT_EQ(records(), expected);
}

// A set without curves: totals of two components (the first fitted), two
// electrodes (the first exact, the second fitted) and seven absorbances of
// one coloured species, two points.
class SimulatedSetTest : public ReportFixture {
 protected:
  void SetUp() override {
    ReportFixture::SetUp();
    // Two points without curves, with absorbances at seven wavelengths labelled 401–407.
    build_set(2, 0, 2, 2, {}, {401, 402, 403, 404, 405, 406, 407});
    set_species({1, 2}, {"H", "L"});
    // Given SDs: 0.02 for the fitted total and 0.5 for electrode 2. est_vol reads 0.3 when no
    // simulation runs.
    set_deviations(0.02, 0.3, {0.0, 0.5}, {0.0, 0.9}, {0.0, 50.0}, {59.0, 30.0});
    d.total_flag = 1;
    d.calculated = alloc_real(2);
    real_pool[d.calculated] = 1.0e-3;
    real_pool[d.calculated + 1] = 2.0e-3;
    curve_entry(1, 1) = 1.1e-3;
    curve_entry(2, 1) = 2.1e-3;
    point(1, 4) = 51.0;
    point(2, 4) = 52.0;
    real_pool[d.sd_abs] = 0.01;
    d.coloured_count = 1;
    d.wavelength_count = 7;
    d.first_abs_column = 5;
    d.eps = alloc_real(7);
    d.concentrations = alloc_real(2);
    // ε_j = j, with concentrations 0.1 and 0.2. Absorbance (p, j) therefore calculates to 0.1·p·j
    // and is measured 0.001 above that.
    for (int j = 1; j <= 7; ++j) real_pool[d.eps + j - 1] = j;
    real_pool[d.concentrations] = 0.1;
    real_pool[d.concentrations + 1] = 0.2;
    for (int p = 1; p <= 2; ++p) {
      for (int j = 1; j <= 7; ++j) point(p, 4 + j) = 0.1 * p * j + 0.001;
    }
    d.report_option = 1;
  }

  // The measured values in the order the report must simulate them, with
  // their calculated values and given SDs.
  struct Draw {
    double* measured;
    double calculated;
    double sd;
  };
  // Per point, first the total and then electrode 2's potential. Then the absorbances in
  // wavelength blocks 1–5 and 6–7, each block point by point: 18 values in all.
  std::vector<Draw> draw_order() {
    std::vector<Draw> draws;
    for (int p = 1; p <= 2; ++p) {
      draws.push_back({&curve_entry(p, 1), real_pool[d.calculated + p - 1], 0.02});
      draws.push_back({&point(p, 4), 50.0 + 30.0 * lg_e * point(p, 2), 0.5});
    }
    for (int from : {1, 6}) {
      int to = from == 1 ? 5 : 7;
      for (int p = 1; p <= 2; ++p) {
        for (int j = from; j <= to; ++j) {
          draws.push_back({&point(p, 4 + j), j * (0.1 * p), 0.01});
        }
      }
    }
    return draws;
  }
};

TEST_F(SimulatedSetTest, NoiseIsDrawnPointByPointThenByWavelengthBlock) {
  d.simulation_option = 2;
  std::vector<Draw> draws = draw_order();
  std::vector<double> expected;
  random_seed = 4242;
  for (const Draw& w : draws) {
    // The expected values for option 2: measured plus SD times one normal deviate, drawn in report
    // order from seed 4242.
    expected.push_back(random_normal() * (w.sd * 1.0) + (*w.measured * 1.0 + w.calculated * 0.0));
  }
  int seed_after = random_seed;
  random_seed = 4242;
  ASSERT_EQ(report_set(d), 0);
  // An equal final seed shows the report drew exactly one deviate per value.
  EXPECT_EQ(random_seed, seed_after);
  for (size_t i = 0; i < draws.size(); ++i) {
    EXPECT_EQ(*draws[i].measured, expected[i]) << "value " << i;
  }
  // The given SDs replace the estimates of the fitted quantities only.
  EXPECT_EQ(real_pool[d.est_vol], 0.02);
  EXPECT_EQ(real_pool[d.est_pot], 0.0);
  EXPECT_EQ(real_pool[d.est_pot + 1], 0.5);
  auto r = records();
  // One simulation heading per absorbance block.
  EXPECT_EQ(testing::count_prefix(r, sp(41) + "S I M U L A T I O N"), 2);
  EXPECT_EQ(testing::count_prefix(r, " SQRT(SUM(R*R)/N)"), 2);       // two absorbance blocks
  EXPECT_EQ(testing::count_prefix(r, sp(53) + " SQRT(SUM(R*R)/N)"), 1);  // the plot
}

TEST_F(SimulatedSetTest, CalculatedDataWithoutNoiseLeaveZeroResidualsAndNoStatistics) {
  d.simulation_option = -1;
  std::vector<Draw> draws = draw_order();
  random_seed = 99;
  ASSERT_EQ(report_set(d), 0);
  for (const Draw& w : draws) EXPECT_EQ(*w.measured, w.calculated);
  int seed = 99;
  // Twelve generator steps per value, even without noise: 216 steps for the 18 values.
  for (size_t i = 0; i < 12 * draws.size(); ++i) seed = next_random_seed(seed);
  EXPECT_EQ(random_seed, seed);
  auto r = records();
  EXPECT_EQ(testing::count_prefix(r, " SQRT("), 0);
  EXPECT_EQ(testing::count_prefix(r, sp(53) + " SQRT("), 0);
  EXPECT_EQ(testing::count_prefix(r, sp(41) + "R E S I D U A L S"), 0);
  // Point 1's absorbances 0.1–0.5 now equal their calculated values, so each residual is 0.00.
  EXPECT_GE(testing::find_record(r, "    1   0.10000      0.00      0.20000      0.00      "
                                    "0.30000      0.00      0.40000      0.00      "
                                    "0.50000      0.00    "),
            0);
}

TEST_F(SimulatedSetTest, ConcentrationReportAloneSimulatesNothing) {
  d.simulation_option = 2;
  d.report_option = 3;
  std::vector<Draw> draws = draw_order();
  std::vector<double> before;
  for (const Draw& w : draws) before.push_back(*w.measured);
  random_seed = 4242;
  ASSERT_EQ(report_set(d), 0);
  // Report option 3 alone must leave the seed, the data and the estimate 0.3 untouched.
  EXPECT_EQ(random_seed, 4242);
  for (size_t i = 0; i < draws.size(); ++i) EXPECT_EQ(*draws[i].measured, before[i]);
  EXPECT_EQ(real_pool[d.est_vol], 0.3);
  auto r = records();
  EXPECT_EQ(testing::count_prefix(r, sp(41) + "S I M U L A T I O N"), 0);
}

// With option 1 the new data are the measured data: the block below the
// heading is the one of a report without simulation.
TEST_F(SimulatedSetTest, MeasuredDataWithoutNoiseGiveTheUnsimulatedResiduals) {
  ResidualColumns columns;
  prepare_residual_columns(d, columns);
  // The same block is written twice into records(): first without simulation, then with option 1.
  write_residual_block(d, columns, 1, 2, false);
  d.simulation_option = 1;
  random_seed = 7;
  write_residual_block(d, columns, 1, 2, false);
  EXPECT_NE(random_seed, 7);
  auto r = records();
  // Title: one record without simulation, three with it.
  ASSERT_EQ(r.size() % 2, 0u);
  // A block of n records with one title record is followed by n + 2 with three title records, so r
  // holds 2n + 2 records.
  size_t n = (r.size() - 2) / 2;
  EXPECT_EQ(r[0], sp(41) + "R E S I D U A L S");
  EXPECT_EQ(r[n + 2], "+" + sp(50) + "MEASURED");
  // Record i of the first block must match record i of the second, counted after its MEASURED
  // line.
  for (size_t i = 1; i < n; ++i) EXPECT_EQ(r[i], r[n + 2 + i]) << "record " << i;
}

}  // namespace
}  // namespace zeltran
