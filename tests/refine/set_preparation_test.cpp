// Set preparation: the weighting table, the set species lists and the fit
// descriptors, on sets laid into the pools by hand.
#include "refine/set_preparation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/report_capture.h"
#include "control/messages.h"
#include "input/storage.h"

namespace zeltran {
namespace {

// Shape of one hand-made set record.
struct SetShape {
  std::vector<int> tots;
  std::vector<int> pots;        // component numbers of the electrodes
  std::vector<int> abs_labels;  // absorbance column labels
  int points = 5;
  int volumetric = 0;
};

// Positions of the calculation's arrays: integers from 20001, reals from 1.
constexpr int max_sets = 4;
constexpr int dim_room = 40;
constexpr int i_a = 29001, i_flag = 28901, i_refined = 28801, i_coloured = 28781;
constexpr int i_species = 20001, i_params = 21001, i_nlr = 22001, i_nlt = 22011, i_fit = 22021;
constexpr int i_coloured_pos = 22101, i_first_abs = 22201;
constexpr int r_sdvol = 1, r_sdvp = 11, r_sdabs = 21, r_sdpot = 31, r_add = 81, r_mult = 131;

class SetPreparationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_global_state(0);
    report_.open();
    max_pot_count = 5;
    for (int k = 0; k < 50; ++k) {
      real_pool[r_sdpot + k] = -1.0;
      real_pool[r_add + k] = 0.0;
      real_pool[r_mult + k] = -1.0;
    }
    for (int i = 0; i < 10; ++i) {
      real_pool[r_sdvol + i] = real_pool[r_sdvp + i] = real_pool[r_sdabs + i] = -1.0;
    }
    for (int k = 0; k < 20; ++k) title[k] = text_word("TASK");
    for (int k = 0; k < 20; ++k) current_[k] = text_word("CALC");
  }
  void TearDown() override { report_.discard(); }
  // A fresh start for the next case of a table.
  void restart() {
    TearDown();
    SetUp();
  }

  // Model of `nc` components; species s > nc with its code and composition.
  void model(int nc, int ns) {
    component_count = nc;
    species_count = ns;
    species_dimension = ns;
    for (int s = 1; s <= ns; ++s) int_pool[i_flag + s - 1] = -1;
  }
  void species(int s, int code, const std::vector<int>& composition) {
    int_pool[i_flag + s - 1] = code;
    for (size_t k = 0; k < composition.size(); ++k) {
      int_pool[i_a + (s - 1) * component_count + static_cast<int>(k)] = composition[k];
    }
  }
  // The refined-species list as the driver builds it.
  void refine_list() {
    refined_count = 0;
    for (int s = component_count + 1; s <= species_count; ++s) {
      if (int_pool[i_flag + s - 1] > 0) int_pool[i_refined + refined_count++] = s;
    }
  }
  void add_set(const SetShape& shape) {
    const int s = int_used;
    const int columns = static_cast<int>(shape.tots.size() + shape.pots.size() +
                                         shape.abs_labels.size()) + shape.volumetric;
    int* h = &int_pool[s];
    h[set_volumetric] = shape.volumetric;
    h[set_point_count] = shape.points;
    h[set_pot_count] = static_cast<int>(shape.pots.size());
    h[set_curve_count] = shape.points;
    h[set_tot_count] = static_cast<int>(shape.tots.size());
    h[set_curve_length] = h[set_tot_count] + shape.volumetric;
    h[set_pot_end] = h[set_curve_length] + h[set_pot_count];
    h[set_column_count] = columns;
    h[set_measured_count] = columns - h[set_tot_count];
    int j = set_header_length + 1;
    for (int k : shape.tots) h[j++] = k;
    if (shape.volumetric) h[j++] = 0;
    for (int k : shape.pots) h[j++] = k;
    for (int k : shape.abs_labels) h[j++] = k;
    h[set_int_length] = j - 1;
    int_used += j - 1;
    ++set_count;
  }
  void deviations(int i, double sdvol, const std::vector<double>& sdpot, double sdvp = -1.0) {
    real_pool[r_sdvol + i - 1] = sdvol;
    real_pool[r_sdvp + i - 1] = sdvp;
    for (size_t k = 0; k < sdpot.size(); ++k) {
      real_pool[r_sdpot + (i - 1) * max_pot_count + static_cast<int>(k)] = sdpot[k];
    }
  }
  void coloured(const std::vector<int>& list, int nw, int nsa) {
    coloured_count = static_cast<int>(list.size());
    for (size_t j = 0; j < list.size(); ++j) int_pool[i_coloured + static_cast<int>(j)] = list[j];
    wavelength_count = nw;
    absorbance_set_count = nsa;
  }

  int run(int first_label = 0) {
    return prepare_sets(i_a, i_flag, i_refined, i_species, i_params, i_nlr, i_nlt, i_coloured,
                        i_coloured_pos, i_first_abs, r_sdvol, r_sdvp, r_sdabs, r_sdpot, r_add,
                        r_mult, i_fit, current_, first_label, counts_);
  }

  std::vector<std::string> records() { return report_.records(); }
  // The records from the first set row on (after the box and the headings).
  std::vector<std::string> table_rows() {
    std::vector<std::string> r = records();
    return std::vector<std::string>(r.begin() + 11, r.end());
  }

  std::vector<int> species_list(int i) {
    std::vector<int> out;
    const int start = i_species + (i - 1) * species_dimension;
    for (int j = 0; j < int_pool[i_nlt + i - 1]; ++j) out.push_back(int_pool[start + j]);
    return out;
  }
  std::vector<int> parameter_indices(int i) {
    std::vector<int> out;
    const int start = i_params + (i - 1) * species_dimension;
    const int r = int_pool[i_nlr + i - 1] - int_pool[int_set_start(i) + set_tot_count];
    for (int j = 0; j < r; ++j) out.push_back(int_pool[start + j]);
    return out;
  }
  std::vector<int> descriptor(int i) {
    const int at = i_fit + (i - 1) * 5;
    return {int_pool[at], int_pool[at + 1], int_pool[at + 2], int_pool[at + 3], int_pool[at + 4]};
  }
  static int int_set_start(int i) {
    int s = 0;
    for (int n = 1; n < i; ++n) s += int_pool[s + set_int_length];
    return s;
  }

  TextWord current_[20];
  SetPreparationCounts counts_{};
  testing::ReportCapture report_;
};

TEST_F(SetPreparationTest, BoxTableAndSpeciesListOfAPotentiometricSet) {
  model(3, 7);
  species(4, 1, {1, 1, 0});   // ML, refined
  species(5, 0, {0, 1, 0});   // fixed, of component 2 only
  species(6, 2, {1, 2, 0});   // ML2, refined
  species(7, 0, {0, 1, 1});   // needs component 3: not in the set
  refine_list();
  add_set({{1, 2}, {1}, {}, 10});
  deviations(1, 0.0, {0.5});
  real_pool[r_add] = 380.0;
  real_pool[r_mult] = 59.16;

  ASSERT_EQ(run(), 0);
  const std::string box_edge = " " + std::string(88, 'X');
  const std::string box_side = " X" + std::string(86, ' ') + "X";
  std::string task_line = " X   ", calc_line = " X   ";
  for (int k = 0; k < 20; ++k) task_line += "TASK", calc_line += "CALC";
  task_line += "   X";
  calc_line += "   X";
  const std::vector<std::string> expected = {
      box_edge, box_side, task_line, box_side, calc_line, box_side, box_edge, "",
      "             WEIGHT=1/(SD*SD)        POTENTIAL=ADD+MULT*DLOG10(CONC)",
      "  SET  SD(VOL)   VOL/POT  SD(POT)    POT.   ADD          MULT          SD(ABS)     "
      "SPECIES:",
      "",
      " * 1* ",
      "+" + std::string(5, ' ') + "  0.00    ",
      "+" + std::string(25, ' ') + " 0.500    " + " ( 1) " + "  380.00    " + " " + "  59.160    ",
      "+" + std::string(80, ' ') + "  1   2   4*  6*  5 ",
  };
  EXPECT_EQ(records(), expected);

  EXPECT_EQ(species_list(1), (std::vector<int>{1, 2, 4, 6, 5}));
  EXPECT_EQ(parameter_indices(1), (std::vector<int>{1, 2}));
  EXPECT_EQ(int_pool[i_nlr], 4);
  EXPECT_EQ(descriptor(1), (std::vector<int>{10, 0, 0, 1, 0}));
  // One potential per point; R*(E+1) + (NLT+6)*NCS + 2*NLT = 2*2 + 11*2 + 10.
  EXPECT_EQ(counts_.nfd, 10);
  EXPECT_EQ(counts_.w, 36);
  EXPECT_EQ(counts_.nv + counts_.nk + counts_.na + counts_.nd, 0);
}

// Every combination of SD(VOL) and the first electrode's SD(POT).
struct Combination {
  double sdvol;
  std::vector<double> sdpot;  // empty: a set without electrodes
  double sdvp;
  int result;
  std::vector<int> descriptor;  // points, TF, CF, E, NF
  int nfd, nv, nk;
};
const Combination g_combinations[] = {
    // fitted total with the first electrode exact, coupled
    {0.01, {0.0}, 0.5, 0, {4, 1, 1, 0, 1}, 4, 4, 4},
    // fitted total, first electrode exact, second fitted
    {0.01, {0.0, 0.2}, -1.0, 0, {4, 1, 0, 2, 1}, 8, 4, 0},
    // exact total, fitted potential
    {0.0, {0.3}, -1.0, 0, {4, 0, 0, 1, 0}, 4, 0, 0},
    // exact total, first electrode ignored: no coupling whatever VOL/POT says
    {0.0, {-1.0, 0.3}, 0.5, 0, {4, 0, 0, 2, 0}, 4, 0, 0},
    // total not used, exact first electrode fixes component 1, second fitted
    {-1.0, {0.0, 0.3}, -1.0, 0, {4, -1, 0, 2, 1}, 4, 0, 0},
    // two exact electrodes in a row, one fitted
    {-1.0, {0.0, 0.0, 0.3}, -1.0, 0, {4, -1, 0, 3, 2}, 4, 0, 0},
    // no part: nothing fitted anywhere (second set keeps the task alive)
    {-1.0, {-1.0}, -1.0, 0, {0, 0, 0, 0, 0}, 4, 0, 0},
    {-1.0, {}, -1.0, 0, {0, 0, 0, 0, 0}, 4, 0, 0},
    // senseless combinations
    {0.01, {0.2}, -1.0, msg_senseless_task, {}, 0, 0, 0},
    {0.01, {}, -1.0, msg_senseless_task, {}, 0, 0, 0},
    {0.0, {0.0}, -1.0, msg_senseless_task, {}, 0, 0, 0},
    {-1.0, {0.2}, -1.0, msg_senseless_task, {}, 0, 0, 0},
    // an exact electrode after a fitted one
    {-1.0, {0.0, 0.2, 0.0}, -1.0, msg_senseless_task, {}, 0, 0, 0},
    {0.0, {0.2, 0.0}, -1.0, msg_senseless_task, {}, 0, 0, 0},
    // exact totals forbid an exact potential
    {0.0, {-1.0, 0.0}, -1.0, msg_senseless_task, {}, 0, 0, 0},
};

TEST_F(SetPreparationTest, DeviationCombinationsDecideTheFit) {
  for (const Combination& c : g_combinations) {
    restart();
    model(3, 4);
    species(4, 1, {1, 1, 1});
    refine_list();
    std::vector<int> pots;
    for (size_t k = 0; k < c.sdpot.size(); ++k) pots.push_back(static_cast<int>(k) + 1);
    add_set({{1, 2, 3}, pots, {}, 4});
    deviations(1, c.sdvol, c.sdpot, c.sdvp);
    const bool keep_alive = c.result == 0 && c.descriptor[0] == 0;
    if (keep_alive) {
      add_set({{1, 2, 3}, {1}, {}, 4});
      deviations(2, 0.0, {0.1});
    }
    SCOPED_TRACE(::testing::Message() << "SD(VOL) " << c.sdvol << ", electrodes "
                                    << c.sdpot.size() << ", first "
                                    << (c.sdpot.empty() ? -9.0 : c.sdpot[0]));
    ASSERT_EQ(run(), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(descriptor(1), c.descriptor);
    EXPECT_EQ(counts_.nfd, c.nfd);
    EXPECT_EQ(counts_.nv, c.nv);
    EXPECT_EQ(counts_.nk, c.nk);
  }
}

TEST_F(SetPreparationTest, SetWithoutFittedDataGetsNoRow) {
  model(2, 3);
  species(3, 1, {1, 1});
  refine_list();
  add_set({{1, 2}, {1}, {}, 3});
  deviations(1, -1.0, {-1.0});
  add_set({{1, 2}, {1}, {}, 3});
  deviations(2, 0.0, {0.2});
  ASSERT_EQ(run(), 0);
  const std::vector<std::string> rows = table_rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], " * 2* ");
  EXPECT_EQ(descriptor(1)[0], 0);
  EXPECT_EQ(counts_.nfd, 3);
}

TEST_F(SetPreparationTest, ElectrodesAndSpeciesShareTheRowLines) {
  // Two electrodes and 23 species: three lines, the third with species only.
  model(2, 23);
  for (int s = 3; s <= 23; ++s) species(s, s == 5 ? 2 : 0, {1, s % 3});
  refine_list();
  add_set({{1, 2}, {1, 2}, {}, 2});
  deviations(1, 0.0, {0.5, 0.25});
  ASSERT_EQ(run(), 0);
  const std::vector<std::string> rows = table_rows();
  auto species_part = [](const std::string& r) { return r.size() > 81 ? r.substr(81) : ""; };
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[2].substr(0, 36), "+" + std::string(25, ' ') + " 0.500    ");
  EXPECT_EQ(species_part(rows[3]), "  1   2   5*  3   4   6   7   8   9  10 ");
  EXPECT_EQ(rows[4], "");
  EXPECT_EQ(rows[5].substr(0, 36), "+" + std::string(25, ' ') + " 0.250    ");
  EXPECT_EQ(species_part(rows[6]), " 11  12  13  14  15  16  17  18  19  20 ");
  EXPECT_EQ(rows[7], "");
  EXPECT_EQ(rows[8], "+" + std::string(80, ' ') + " 21  22  23 ");
  EXPECT_EQ(descriptor(1), (std::vector<int>{2, 0, 0, 2, 0}));
}

TEST_F(SetPreparationTest, SpeciesListLongerThanItsDimensionIsRefused) {
  model(2, 6);
  for (int s = 3; s <= 6; ++s) species(s, 0, {1, 1});
  refine_list();
  species_dimension = 5;  // a key-11 fifth integer below the list length
  add_set({{1, 2}, {1}, {}, 3});
  deviations(1, 0.0, {0.2});
  int_pool[i_species + 5] = 4711;  // the word behind the list must stay
  EXPECT_EQ(run(), msg_senseless_task);
  EXPECT_EQ(int_pool[i_species + 5], 4711);
  restart();
  model(2, 6);
  for (int s = 3; s <= 6; ++s) species(s, 0, {1, 1});
  refine_list();
  add_set({{1, 2}, {1}, {}, 3});
  deviations(1, 0.0, {0.2});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(int_pool[i_nlt], 6);
}

// The absorbance checks and their counts; set 1 is potentiometric with
// absorbances (labels 401..405), the first label asked for and NW vary.
struct AbsorbanceCase {
  const char* what;
  std::vector<int> coloured;
  int first_label, nw, state;
  int result;
  int first_column;  // list position, 0 when absorbances are dropped
  int na, nd, nfd;
};
const AbsorbanceCase g_absorbances[] = {
    {"labels 402..404 used", {4, 5}, 402, 3, -1, 0, 5, 2 * 6, 2 * 6 * 1, 6 * 4},
    {"last columns exactly", {4}, 404, 2, -1, 0, 7, 6, 6, 6 * 3},
    {"too few columns", {4}, 404, 3, -1, msg_senseless_task, 0, 0, 0, 0},
    {"label missing", {4}, 399, 1, -1, msg_senseless_task, 0, 0, 0, 0},
    {"no coloured species in the set", {5}, 401, 1, -1, msg_senseless_task, 0, 0, 0, 0},
    {"nor after an admission", {5}, 401, 1, -4, msg_senseless_task, 0, 0, 0, 0},
    // after an elimination the absorbances are dropped; no other absorbance
    // set is left, so coloured species without data still refuse the task
    {"dropped after elimination", {5}, 401, 1, -5, msg_senseless_task, 0, 0, 0, 0},
};

TEST_F(SetPreparationTest, AbsorbanceColumnsAndColouredSpecies) {
  for (const AbsorbanceCase& c : g_absorbances) {
    SCOPED_TRACE(c.what);
    restart();
    model(3, 5);
    species(3, 0, {1, 0, 0});
    species(4, 1, {1, 1, 0});
    species(5, 0, {0, 0, 1});  // of component 3 only: not in set 1
    refine_list();
    add_set({{1, 2}, {1}, {401, 402, 403, 404, 405}, 6});
    deviations(1, 0.0, {0.1});
    real_pool[r_sdabs] = 0.002;
    coloured(c.coloured, c.nw, 1);
    iteration_state = c.state;
    ASSERT_EQ(run(c.first_label), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(int_pool[i_first_abs], c.first_column);
    EXPECT_EQ(counts_.label_position, set_header_length + c.first_column);
    EXPECT_EQ(int_pool[i_coloured_pos], 3);  // list 1, 2, 4*, 3
    EXPECT_EQ(counts_.na, c.na);
    EXPECT_EQ(counts_.nd, c.nd);
    EXPECT_EQ(counts_.nfd, c.nfd);
  }
}

TEST_F(SetPreparationTest, AbsorbancesDroppedAfterEliminationAndTableColumn) {
  auto build = [this] {
    model(3, 6);
    species(4, 1, {1, 1, 0});
    species(5, 0, {0, 0, 1});
    species(6, -1, {1, 2, 0});  // it was the only coloured species of set 1
    refine_list();
    add_set({{1, 2}, {1}, {500}, 4});
    deviations(1, 0.0, {0.1});
    real_pool[r_sdabs] = 0.002;
    add_set({{1, 2, 3}, {1}, {500}, 4});
    deviations(2, 0.0, {0.1});
    real_pool[r_sdabs + 1] = 0.004;
    coloured({6, 5}, 1, 2);
  };
  // Only the restart after an elimination forgives a set without colour.
  build();
  iteration_state = -4;
  EXPECT_EQ(run(500), msg_senseless_task);
  restart();
  build();
  iteration_state = -5;
  ASSERT_EQ(run(500), 0);
  EXPECT_EQ(real_pool[r_sdabs], -1.0);
  EXPECT_EQ(real_pool[r_sdabs + 1], 0.004);
  EXPECT_EQ(counts_.na, 4 * 2);
  EXPECT_EQ(counts_.nd, 2 * 4 * 1);
  EXPECT_EQ(counts_.nfd, 4 + 4 * 2);
  // Set 2's list is 1, 2, 3, 4*, 5: species 6 absent, species 5 fifth.
  EXPECT_EQ(int_pool[i_coloured_pos + 2], 0);
  EXPECT_EQ(int_pool[i_coloured_pos + 3], 5);
  const std::vector<std::string> rows = table_rows();
  // The re-entry's new page shifts the table by two records.
  ASSERT_GE(rows.size(), 10u);
  EXPECT_EQ(rows[2], " * 1* ");
  EXPECT_EQ(rows[7], " * 2* ");
  EXPECT_EQ(rows[9], "+" + std::string(68, ' ') + " 4.000E-03");
}

TEST_F(SetPreparationTest, AbsorbanceSetTakingNoPartLeavesTheAbsorptivities) {
  model(3, 4);
  species(4, 1, {1, 1, 0});
  refine_list();
  add_set({{1, 2}, {1}, {500}, 4});
  deviations(1, -1.0, {-1.0});  // takes no part, although SD(ABS) is given
  real_pool[r_sdabs] = 0.002;
  add_set({{1, 2}, {1}, {500}, 3});
  deviations(2, 0.0, {0.1});
  real_pool[r_sdabs + 1] = 0.004;
  coloured({4}, 1, 2);
  ASSERT_EQ(run(500), 0);
  EXPECT_EQ(descriptor(1)[0], 0);
  EXPECT_EQ(real_pool[r_sdabs], -1.0);
  EXPECT_EQ(real_pool[r_sdabs + 1], 0.004);
  EXPECT_EQ(counts_.na, 3 * 1);
}

TEST_F(SetPreparationTest, TaskWithoutUsableDataIsSenseless) {
  model(2, 3);
  species(3, 1, {1, 1});
  refine_list();
  add_set({{1, 2}, {1}, {}, 3});
  deviations(1, -1.0, {-1.0});
  EXPECT_EQ(run(), msg_senseless_task);

  // Coloured species, but no set fits absorbances.
  restart();
  model(2, 3);
  species(3, 1, {1, 1});
  refine_list();
  add_set({{1, 2}, {1}, {}, 3});
  deviations(1, 0.0, {0.2});
  coloured({3}, 1, 0);
  EXPECT_EQ(run(), msg_senseless_task);
}

TEST_F(SetPreparationTest, ReEntryStartsANewPage) {
  model(2, 3);
  species(3, 1, {1, 1});
  refine_list();
  add_set({{1, 2}, {1}, {}, 3});
  deviations(1, 0.0, {0.2});
  iteration_state = -4;
  ASSERT_EQ(run(), 0);
  const std::vector<std::string> r = records();
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r[0], "");
  EXPECT_EQ(r[1], "1");
  std::string box_edge(89, 'X');
  box_edge[0] = ' ';
  EXPECT_EQ(r[2], box_edge);
}

}  // namespace
}  // namespace zeltran
