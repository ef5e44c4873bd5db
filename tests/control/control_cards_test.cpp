// Control cards of the main loop: each replaces all of its values at once.
#include <gtest/gtest.h>

#include <cmath>

#include "control/main_loop.h"
#include "input/storage.h"

namespace zeltran {
namespace {

KeyCard card_of(int key, std::initializer_list<int> integers, std::initializer_list<double> reals) {
  KeyCard card{};
  card.key = key;
  int i = 0;
  for (int v : integers) card.integers[i++] = v;
  i = 0;
  for (double v : reals) card.reals[i++] = v;
  return card;
}

TEST(ControlCards, DefaultsBeforeAnyCard) {
  reset_global_state(0);
  EXPECT_EQ(nr_limit, 25);
  EXPECT_EQ(help_limit, 75);
  EXPECT_EQ(minimum_count, 1);
  EXPECT_EQ(half_step_limit, 1);
  EXPECT_DOUBLE_EQ(min_total, 1e-6);
  EXPECT_EQ(max_nr_step, 2 * std::log(10.0));
  EXPECT_EQ(max_help_step, 4 * std::log(10.0));
  EXPECT_EQ(max_continuation_step, 3 * std::log(10.0));
  EXPECT_EQ(lg_e, 1.0 / std::log(10.0));
  for (const TextWord& w : title) EXPECT_EQ(std::string(w.chars, 8), std::string(8, ' '));
}

TEST(ControlCards, SolverCardWithOnlyFirstIntegerZeroesTheRest) {
  reset_global_state(0);
  KeyCard card = card_of(92, {30}, {});
  dispatch_main_key(card);
  EXPECT_EQ(nr_limit, 30);
  EXPECT_EQ(help_limit, 0);
  EXPECT_EQ(mass_balance_tol, 0.0);
  EXPECT_EQ(help_tol, 0.0);
  EXPECT_EQ(max_nr_step, 0.0);
  EXPECT_EQ(max_help_step, 0.0);
  EXPECT_EQ(max_continuation_step, 0.0);
}

TEST(ControlCards, SolverStepLimitsAreTakenInLgUnits) {
  reset_global_state(0);
  KeyCard card = card_of(92, {30, 80}, {0.001, 0.002, 1.0, 2.5, 0.5});
  dispatch_main_key(card);
  EXPECT_EQ(max_nr_step, 1.0 * ln10);
  EXPECT_EQ(max_help_step, 2.5 * ln10);
  EXPECT_EQ(max_continuation_step, 0.5 * ln10);
  EXPECT_EQ(mass_balance_tol, 0.001);
}

TEST(ControlCards, RefinementCard) {
  reset_global_state(0);
  KeyCard card = card_of(91, {3, 2}, {0.001, 0.5, 1e-8});
  dispatch_main_key(card);
  EXPECT_EQ(minimum_count, 3);
  EXPECT_EQ(half_step_limit, 2);
  EXPECT_EQ(min_rel_change, 0.001);
  EXPECT_EQ(step_unit, 0.5);
  EXPECT_EQ(min_total, 1e-8);
}

TEST(ControlCards, SeedCardTakesTwoDigitGroups) {
  reset_global_state(0);
  KeyCard card = card_of(93, {12, 34, 56, 78}, {});
  dispatch_main_key(card);
  EXPECT_EQ(random_seed, 12345678);
  card = card_of(93, {0, 0, 0, 7}, {});
  dispatch_main_key(card);
  EXPECT_EQ(random_seed, 7);
}

TEST(ControlCards, KeysWithoutActionLeaveEverythingAsItWas) {
  reset_global_state(5);
  for (int key : {94, 95, 96, 97, 98, 99}) {
    KeyCard card = card_of(key, {9, 9, 9, 9}, {9.0, 9.0, 9.0, 9.0, 9.0});
    EXPECT_EQ(dispatch_main_key(card), 0);
  }
  EXPECT_EQ(nr_limit, 25);
  EXPECT_EQ(random_seed, 5);
  EXPECT_EQ(minimum_count, 1);
}

}  // namespace
}  // namespace zeltran
