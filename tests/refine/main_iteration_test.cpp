// Main iteration driven by small synthetic objectives: the test plays the
// evaluation pass, leaving S and the normal equations as a pass would.
#include "refine/main_iteration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/report_capture.h"
#include "input/storage.h"

namespace zeltran {
namespace {

// Pool positions of the arrays handed to main_iteration.
constexpr int i_rl = 101, i_flag = 201, i_a = 301, i_work = 401;
// Real-pool bases lie 100 apart; species names take two real words each, as species() writes them.
constexpr int r_h = 1001, r_c = 1101, r_diag = 1201, r_g = 1301, r_dx = 1401, r_lgb = 1501,
              r_step = 1601, r_name = 1701;

// Record that closes a refinement: later tests expect it as the last record, or just before an
// elimination or admission message.
const std::string banner =
    "  * * Z E L T R A N * * * Z E L T R A N * * * * M A I N  I T E R A T I O N * * * * "
    "Z E L T R A N * * * Z E L T R A N * * ";

class MainIterationTest : public ::testing::Test {
 protected:
  // Each test starts from reset globals and an empty capture, with two components and one degree
  // of freedom, so the fitting parameter equals sqrt(S): S of 4.0 gives 2, and 9.0 gives 3.
  void SetUp() override {
    reset_global_state(0);
    report_.open();
    component_count = 2;
    degrees_of_freedom = 1.0;
    iteration_limit = 10;
  }
  void TearDown() override { report_.discard(); }
  // Lets a table-driven loop run each case from fresh globals and an empty report.
  void restart() {
    TearDown();
    SetUp();
  }

  // Species s > NC with code, lg beta, name and composition; the refined
  // list follows the codes as the driver builds it.
  void model(int ns) {
    species_count = ns;
    // Every flag starts at -1, so a species that species() does not set stays out of the refined
    // list, which takes only positive codes.
    for (int s = 1; s <= ns; ++s) int_pool[i_flag + s - 1] = -1;
  }
  void species(int s, int code, double lg_beta, const char* name, std::vector<int> composition) {
    int_pool[i_flag + s - 1] = code;
    real_pool[r_lgb + s - 1] = lg_beta;
    // A name fills two real words, the second left blank.
    real_pool[r_name + 2 * (s - 1)] = text_real_word(text_word(name));
    real_pool[r_name + 2 * (s - 1) + 1] = text_real_word(text_word(""));
    for (int k = 0; k < component_count; ++k) {
      // Compositions are stored row by row, component_count entries per species, so `composition`
      // needs at least that many entries.
      int_pool[i_a + (s - 1) * component_count + k] = composition[k];
    }
  }
  void refine_list() {
    refined_count = 0;
    // Only species after the components with a positive code are refined, in species order: codes
    // 2, 0, 1 for species 3, 4, 5 give the list {3, 5}.
    for (int s = component_count + 1; s <= species_count; ++s) {
      if (flag(s) > 0) int_pool[i_rl + refined_count++] = s;
    }
  }

  // Each call advances the iteration by one step and leaves its progress in iteration_state; a
  // negative state ends the refinement.
  void call() {
    main_iteration(i_rl, i_flag, i_a, i_work, component_count, 0, r_h, r_c, r_diag, r_g, r_dx,
                   r_lgb, r_step, r_name);
  }

  // A scripted pass: S, and per parameter the diagonal sum and a right-hand
  // side that makes the Gauss-Newton step `lg_step[k]` in lg units.
  void scripted_pass(double s, const std::vector<double>& lg_step) {
    fitting_sum = s;
    for (int k = 0; k < refined_count; ++k) {
      // With a unit diagonal the step in ln units equals g, so g = lg_step * ln10: a step of 0.5
      // needs g of about 1.1513.
      real_pool[r_diag + k] = 1.0;
      real_pool[r_g + k] = lg_step[k] * ln10;
    }
    // Counters are bumped so the per-pass NEWTON-RAPHSON and HELP totals can be checked in the
    // report.
    nr_count += 3;
    help_count += 1;
  }

  // A pass over a linear model: every refined constant is observed twice,
  // at lg values target +- 0.05, so the least-squares minimum is at the
  // target with a sum of squares that does not vanish.
  void quadratic_pass(const std::vector<double>& target) {
    // Diagonal and g are only added to, so this relies on main_iteration clearing them between
    // passes; each constant adds 2 to its diagonal and the residual sum to g, so g/diag is
    // ln10*(target - lg beta), the exact step. The sum left at the minimum is 2*(0.05*ln10)^2 per
    // constant.
    fitting_sum = 0.0;
    for (int k = 0; k < refined_count; ++k) {
      const double x = ln10 * lgb(int_pool[i_rl + k]);
      for (double offset : {-0.05, 0.05}) {
        const double r = ln10 * (target[k] + offset) - x;
        fitting_sum += r * r;
        real_pool[r_diag + k] += 1.0;
        real_pool[r_g + k] += r;
      }
    }
  }

  // Calls the iteration until it ends, with `pass` as the evaluation pass;
  // returns the states after every call.
  template <class Pass>
  std::vector<int> refine(Pass pass, int max_calls = 20) {
    std::vector<int> states;
    // The first call comes before any pass and prepares the sums.
    call();
    states.push_back(iteration_state);
    // Stops after a negative state or after max_calls calls, so a loop that never ends cannot hang
    // the test.
    while (iteration_state >= 0 && static_cast<int>(states.size()) < max_calls) {
      pass();
      call();
      states.push_back(iteration_state);
    }
    return states;
  }

  std::vector<std::string> records() { return report_.records(); }
  static int count(const std::vector<std::string>& r, const std::string& text) {
    int n = 0;
    // Counts only whole records equal to `text`.
    for (const std::string& s : r) n += s == text;
    return n;
  }
  static bool contains(const std::vector<std::string>& r, const std::string& part) {
    for (const std::string& s : r) {
      if (s.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // Species are numbered from 1; step() takes a 1-based index into the refined list.
  int flag(int s) { return int_pool[i_flag + s - 1]; }
  double lgb(int s) { return real_pool[r_lgb + s - 1]; }
  double step(int k) { return real_pool[r_step + k - 1]; }

  testing::ReportCapture report_;
};

// Exact records written at a minimum and at a half step backwards.
const std::string minimum_line = "+" + std::string(51, ' ') + "***** MINIMUM *****";
const std::string half_step_line = "+" + std::string(46, ' ') + "*** HALF STEP BACKWARDS ***";

// Lists refined constants in refined-list order with a maximum step (code 2 gives 2.0, code 1
// gives 1.0), then the unrefined ones with the step left blank; with two components each
// composition is closed by a bracket record.
TEST_F(MainIterationTest, FirstCallListsTheConstantsAndClearsTheSums) {
  model(5);
  species(3, 2, 5.5, "ML", {1, 1});
  species(4, 0, -1.25, "OH", {0, -1});
  species(5, 1, 12.0, "ML2", {1, 2});
  refine_list();
  fitting_sum = 7.0;
  nr_count = 9;
  real_pool[r_h + 1] = 3.0;
  real_pool[r_g + 1] = 2.0;
  call();
  EXPECT_EQ(iteration_state, 0);
  EXPECT_EQ(fitting_sum, 0.0);
  EXPECT_EQ(nr_count, 0);
  EXPECT_EQ(real_pool[r_h + 1], 0.0);
  EXPECT_EQ(real_pool[r_g + 1], 0.0);
  const std::string bracket = "+" + std::string(34, ' ') + "     )";
  const std::vector<std::string> expected = {
      " NO. LG(BETA)  MAX.STEP FORMULA  COMPOSITION  ",
      "",
      "  3    5.5000   2.0     ML       (  1  1",
      bracket,
      "  5   12.0000   1.0     ML2      (  1  2",
      bracket,
      "  4   -1.2500           OH       (  0 -1",
      bracket,
  };
  EXPECT_EQ(records(), expected);
}

// With nine components the composition fits on the species record itself: header, blank line and
// one record.
TEST_F(MainIterationTest, ManyComponentsListCompositionsWithoutBracket) {
  component_count = 9;
  model(10);
  species(10, 1, 3.0, "BIG", {1, 0, 0, 0, 0, 0, 0, 0, 2});
  refine_list();
  call();
  const std::vector<std::string> r = records();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[2], " 10    3.0000   1.0      BIG      " + std::string("  1  0  0  0  0  0  0  0  2"));
}

TEST_F(MainIterationTest, LimitedStepsReachTheMinimum) {
  // Species 3 (code 2) lies 2.7 above its target: its first Gauss-Newton
  // step is cut to -2; species 4 (code 1) only moves by 0.4.
  model(4);
  species(3, 2, 5.0, "ML", {1, 1});
  species(4, 1, 8.0, "ML2", {1, 2});
  refine_list();
  degrees_of_freedom = 2.0;
  const std::vector<double> target = {2.3, 8.4};
  // From 5.0 the step of -2.7 toward 2.3 is cut to -2, giving 3.0; the next step of -0.7 is within
  // the limit and lands on the target, while species 4 reaches 8.4 in one move; the last pass
  // finds no change.
  const std::vector<int> states = refine([&] { quadratic_pass(target); });
  EXPECT_EQ(states, (std::vector<int>{0, 1, 2, 3, -1}));
  EXPECT_NEAR(lgb(3), 2.3, 1e-12);
  EXPECT_NEAR(lgb(4), 8.4, 1e-12);
  // At the end fitting_sum holds sqrt(S/dof), here sqrt(4*(0.05*ln10)^2/2).
  EXPECT_NEAR(fitting_sum, std::sqrt(4 * std::pow(0.05 * ln10, 2) / 2.0), 1e-12);
  const std::vector<std::string> r = records();
  EXPECT_EQ(count(r, "  3    3.0000  -2.7    "), 1) << "applied -2, printed -2.7";
  EXPECT_EQ(count(r, "  4    8.4000  0.40    "), 1);
  EXPECT_EQ(count(r, minimum_line), 1);
  EXPECT_EQ(count(r, "1"), 2) << "new page before the first step and the statistics";
  EXPECT_TRUE(contains(r, "ITERATION  0   FITTING PARAMETER="));
  EXPECT_TRUE(contains(r, "ITERATION  3   FITTING PARAMETER="));
}

TEST_F(MainIterationTest, HalfStepBackwardsThenStepFromTheWorsePoint) {
  model(3);
  species(3, 1, 4.0, "ML", {1, 1});
  refine_list();
  call();
  // S 4.0 gives sigma 2, so the full step of 0.5 is applied: 4.0 becomes 4.5.
  scripted_pass(4.0, {0.5});  // sigma 2: step +0.5
  call();
  EXPECT_EQ(lgb(3), 4.5);
  EXPECT_EQ(previous_fitting_parameter, 2.0);

  scripted_pass(9.0, {0.3});  // sigma 3 grew: back by half the step
  call();
  EXPECT_EQ(iteration_state, 2);
  // Half of the previous step of 0.5, taken back: 4.5 - 0.25 = 4.25. The sums and NR counter are
  // cleared for the repeated pass, while the previous parameter stays 2.
  EXPECT_EQ(step(1), 0.25);
  EXPECT_EQ(lgb(3), 4.25);
  EXPECT_EQ(half_step_count, 1);
  EXPECT_EQ(previous_fitting_parameter, 2.0);
  EXPECT_EQ(fitting_sum, 0.0);
  EXPECT_EQ(real_pool[r_g], 0.0);
  EXPECT_EQ(nr_count, 0);

  scripted_pass(6.25, {-0.1});  // sigma 2.5 still above 2: no second half step
  call();
  EXPECT_EQ(iteration_state, 3);
  // From 4.25 the Gauss-Newton step of -0.1 gives 4.15; the half-step count is reset and the new
  // sigma of 2.5 becomes the reference.
  EXPECT_NEAR(lgb(3), 4.15, 1e-12);
  EXPECT_EQ(half_step_count, 0);
  EXPECT_EQ(previous_fitting_parameter, 2.5);

  const std::vector<std::string> r = records();
  const std::vector<std::string> half_step_block = {
      half_step_line, "", "     NEW", " NO. LG(BETA)  G-N.STEP", "", "  3    4.2500",
  };
  // The half-step block must appear as consecutive records.
  auto at = std::search(r.begin(), r.end(), half_step_block.begin(), half_step_block.end());
  EXPECT_NE(at, r.end()) << "half step block";
  EXPECT_TRUE(contains(r, "(NEWTON-RAPHSON=    3, HELP=    1)"));
  EXPECT_EQ(count(r, "  3    4.1500 -0.10    "), 1);
}

// Iteration limits: the scripted sums and steps of every pass, the end.
struct LimitCase {
  const char* what;
  int limit;
  std::vector<double> sums;  // S of pass 0, 1, ...
  int end_state;
  int passes;
  double lg_beta;
};
// Limit 0 ends after the first pass without moving; limit 2 makes two steps of 0.5 (4.0 to 5.0);
// with limit 1 the grown sum after the only step leaves 4.5; with limit 2 the grown sum is met by
// a half step back to 4.25, and the next pass ends at the limit.
const LimitCase g_limits[] = {
    {"no step at all", 0, {4.0}, -2, 1, 4.0},
    {"two steps, then the limit", 2, {4.0, 3.0, 2.0}, -2, 3, 4.0 + 2 * 0.5},
    {"a growing sum after the last step is not halved", 1, {4.0, 9.0}, -2, 2, 4.5},
    {"a growing sum within the limit is halved", 2, {4.0, 9.0, 3.0}, -2, 3, 4.25},
};

TEST_F(MainIterationTest, IterationLimitEndsTheRefinement) {
  for (const LimitCase& c : g_limits) {
    SCOPED_TRACE(c.what);
    restart();
    model(3);
    species(3, 1, 4.0, "ML", {1, 1});
    refine_list();
    iteration_limit = c.limit;
    size_t pass = 0;
    // Each pass takes the next S from the table and asks for a step of 0.5; `pass` counts the
    // passes made.
    const std::vector<int> states = refine([&] { scripted_pass(c.sums[pass++], {0.5}); });
    EXPECT_EQ(states.back(), c.end_state);
    EXPECT_EQ(pass, static_cast<size_t>(c.passes));
    EXPECT_EQ(lgb(3), c.lg_beta);
  }
}

TEST_F(MainIterationTest, MinimumIsPrintedButPassesGoOnUpToMinIterations) {
  model(3);
  species(3, 1, 2.3, "ML", {1, 1});
  refine_list();
  // lg beta already sits at the target, so every pass finds the minimum, yet passes go on until
  // three iterations are done: three minimum lines.
  min_iterations = 3;
  std::vector<int> states = refine([&] { quadratic_pass({2.3}); });
  EXPECT_EQ(states, (std::vector<int>{0, 1, 2, 3, -1}));
  EXPECT_EQ(count(records(), minimum_line), 3);

  // Two quiet passes in a row are needed with minimum_count 2.
  restart();
  model(3);
  species(3, 1, 2.3, "ML", {1, 1});
  refine_list();
  // The first quiet pass does not end the refinement; the second in a row does, after one minimum
  // line.
  minimum_count = 2;
  states = refine([&] { quadratic_pass({2.3}); });
  EXPECT_EQ(states, (std::vector<int>{0, 1, 2, -1}));
  EXPECT_EQ(count(records(), minimum_line), 1);

  // A quiet pass right after a half step backwards does not count.
  restart();
  model(3);
  species(3, 1, 4.0, "ML", {1, 1});
  refine_list();
  // S 4, 9, 4, 4: a step to 4.5, then a half step back after the sum grows, then a quiet pass that
  // does not count, then one that ends with -1.
  const std::vector<double> sums = {4.0, 9.0, 4.0, 4.0};
  size_t pass = 0;
  states = refine([&] { scripted_pass(sums[pass++], {0.5}); }, 5);
  EXPECT_EQ(states, (std::vector<int>{0, 1, 2, 3, -1}));
  EXPECT_EQ(count(records(), minimum_line), 1);
}

TEST_F(MainIterationTest, NothingRefinedMakesTheRequestedPasses) {
  model(3);
  species(3, 0, 2.3, "ML", {1, 1});
  refine_list();
  min_iterations = 2;
  std::vector<double> sums_seen;
  int passes = 0;
  // With nothing refined no step is made; every pass sees fitting_sum cleared to 0, and three
  // passes end with state -3.
  const std::vector<int> states = refine([&] {
    sums_seen.push_back(fitting_sum);
    fitting_sum += 4.0;
    nr_count += 2;
    ++passes;
  });
  EXPECT_EQ(passes, 3);
  EXPECT_EQ(states, (std::vector<int>{0, 1, 2, -3}));
  EXPECT_EQ(sums_seen, (std::vector<double>{0.0, 0.0, 0.0}));
  const std::vector<std::string> r = records();
  EXPECT_TRUE(contains(r, "(NEWTON-RAPHSON=    2, HELP=    0)"));
  // Two NR calls per pass show up both as 2 and as 6.
  EXPECT_TRUE(contains(r, "(NEWTON-RAPHSON=    6, HELP=    0)")) << "counters summed over passes";
  EXPECT_EQ(r.back(), banner);
}

TEST_F(MainIterationTest, SingularNormalMatrixEndsWithTheBannerOnly) {
  model(3);
  species(3, 1, 4.0, "ML", {1, 1});
  refine_list();
  call();
  scripted_pass(4.0, {0.5});
  // A zero diagonal makes the normal matrix singular: the call ends with -3, lg beta stays at 4.0
  // and no statistics page is printed.
  real_pool[r_diag] = 0.0;
  call();
  EXPECT_EQ(iteration_state, -3);
  EXPECT_EQ(lgb(3), 4.0);
  const std::vector<std::string> r = records();
  EXPECT_EQ(r.back(), banner);
  EXPECT_EQ(count(r, "1"), 0) << "no statistics page";
}

// End of a refinement at the iteration limit 0 with the last Gauss-Newton
// steps given: which species is eliminated or admitted.
struct ChangeCase {
  const char* what;
  std::vector<int> codes;     // species 3..6
  std::vector<double> steps;  // lg steps of the refined species, in order
  // change_limit counts the eliminations and admissions still allowed; admitted_species is the
  // species last admitted, 0 if none.
  int limit, admitted;        // change_limit and admitted_species before
  int end_state;
  std::vector<int> codes_after;
  int limit_after, admitted_after;
};
// From the cases: a refined species whose step magnitude reaches its code is eliminated (code set
// to -1, state -5, one change used); with none to eliminate a negative code is negated to admit
// its species (state -4); a dropped admitted species uses no change; with no changes left, or
// nothing admissible, the refinement just ends with -2.
const ChangeCase g_changes[] = {
    {"code 2 pushed down by its largest step", {2, 1, -2, -3}, {-2.0, 0.1}, 1, 0,
     -5, {-1, 1, -2, -3}, 0, 0},
    {"a step just short of the limit keeps it", {2, 1, -1, -100}, {-1.99, 0.1}, 1, 0,
     -2, {2, 1, -1, -100}, 1, 0},
    {"the largest code goes first", {2, 3, -2, -1}, {-2.5, -3.5}, 2, 0,
     -5, {2, -1, -2, -1}, 1, 0},
    {"on equal codes the later species goes", {2, 2, -1, -1}, {-3.0, -3.0}, 2, 0,
     -5, {2, -1, -1, -1}, 1, 0},
    {"code 1 is never eliminated: admission instead", {1, 1, -3, -2}, {-5.0, -5.0}, 1, 0,
     -4, {1, 1, -3, 2}, 0, 6},
    {"first of equal admissible codes", {1, 0, -4, -4}, {0.2}, 3, 0,
     -4, {1, 0, 4, -4}, 2, 5},
    {"codes of -100 and below never come back", {1, 0, -100, -1}, {0.2}, 1, 0,
     -2, {1, 0, -100, -1}, 1, 0},
    {"a just admitted species is dropped without counting", {2, 2, -2, -1}, {-0.5, -2.5}, 1, 4,
     -4, {2, -1, 2, -1}, 0, 5},
    {"a dropped admitted species, then a real elimination", {2, 2, -1, -1}, {-2.5, -2.5}, 2, 4,
     -5, {-1, -1, -1, -1}, 1, 0},
    {"no changes left", {2, 1, -2, -1}, {-3.0, 0.0}, 0, 0, -2, {2, 1, -2, -1}, 0, 0},
};

TEST_F(MainIterationTest, EliminationAndAdmission) {
  for (const ChangeCase& c : g_changes) {
    SCOPED_TRACE(c.what);
    restart();
    model(6);
    // lg beta equals the species number, so any applied step would show.
    for (int s = 3; s <= 6; ++s) species(s, c.codes[s - 3], 1.0 * s, "SP", {1, 1});
    refine_list();
    change_limit = c.limit;
    admitted_species = c.admitted;
    // Limit 0 makes the second call end the refinement and decide the changes.
    iteration_limit = 0;
    call();
    scripted_pass(2.0, c.steps);
    call();
    EXPECT_EQ(iteration_state, c.end_state);
    std::vector<int> codes;
    for (int s = 3; s <= 6; ++s) codes.push_back(flag(s));
    EXPECT_EQ(codes, c.codes_after);
    EXPECT_EQ(change_limit, c.limit_after);
    EXPECT_EQ(admitted_species, c.admitted_after);
    for (int s = 3; s <= 6; ++s) EXPECT_EQ(lgb(s), 1.0 * s) << "no step at the limit";
  }
}

TEST_F(MainIterationTest, EliminationAndAdmissionMessages) {
  model(4);
  species(3, 2, 3.0, "ML", {1, 1});
  species(4, -2, 6.0, "ML2", {1, 2});
  refine_list();
  change_limit = 2;
  iteration_limit = 0;
  call();
  // A step of -2.0 reaches code 2 of species 3, so it is eliminated and species 4 stays out.
  scripted_pass(2.0, {-2.0});
  call();
  ASSERT_EQ(iteration_state, -5);
  std::vector<std::string> r = records();
  const std::vector<std::string> eliminated = {
      banner, "", std::string(39, ' ') + "*** SPECIES( 3) ML       TO BE ELIMINATED ***"};
  EXPECT_NE(std::search(r.begin(), r.end(), eliminated.begin(), eliminated.end()), r.end());

  // With nothing to eliminate the admissible species comes in.
  restart();
  model(4);
  species(3, 1, 3.0, "ML", {1, 1});
  species(4, -2, 6.0, "ML2", {1, 2});
  refine_list();
  change_limit = 1;
  iteration_limit = 0;
  call();
  // Code 1 cannot be eliminated, so species 4 with code -2 is admitted instead.
  scripted_pass(2.0, {0.0});
  call();
  ASSERT_EQ(iteration_state, -4);
  r = records();
  const std::vector<std::string> admitted = {
      banner, "", std::string(39, ' ') + "*** SPECIES( 4) ML2      TO BE  ADMITTED  ***"};
  EXPECT_NE(std::search(r.begin(), r.end(), admitted.begin(), admitted.end()), r.end());
}

}  // namespace
}  // namespace zeltran
