// Acceptance of a task: the electrode and component maxima over all stored
// sets, the task arrays carved behind the sets, ADD and MULT, and the model
// state.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "control/messages.h"
#include "control/run_files.h"
#include "control/task_cards.h"
#include "format/formatted_records.h"
#include "input/carving.h"
#include "input/storage.h"
#include "input/task_reading.h"
#include "task_files.h"

namespace zeltran {
namespace {

using namespace task_files;

class TaskAcceptance : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_global_state(1);
    model_state = -1;
    dir_ = run_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    close_unit(input_unit);
    close_unit(output_unit);
    std::filesystem::remove_all(dir_);
  }
  // Reads the cards behind a task card and accepts the task, as the main
  // loop does.
  void read_and_accept(const std::string& cards) {
    close_unit(input_unit);
    close_unit(output_unit);
    const auto task = dir_ / "task.dat";
    std::ofstream(task, std::ios::binary) << cards;
    ASSERT_EQ(open_run_files(task.c_str(), (dir_ / "report.txt").c_str()), 0);
    read_task();
    accept_task();
  }
  std::filesystem::path dir_;
};

// A volumetric set of `tot` totals (at most 7) with electrodes on the first
// `pot` of them, or one absorbance column when `pot` is 0; one point.
std::string set_with(int tot, int pot) {
  std::string s = key_card(1, "SET", {1}) + key_card(2, "TOT", {1, tot}) + key_card(3, "VOL", {});
  s += pot > 0 ? key_card(4, "POT", {1, pot}) : key_card(5, "ABS", {30});
  s += key_card(10, "", {}) + "       20.";
  for (int k = 0; k < tot; ++k) s += "     0.001";
  return s + "\n" + data_card({0.1, 200, 210, 220}) + data_card({-1.0});
}

TEST_F(TaskAcceptance, TaskArraysFollowTheStoredSets) {
  // Pre-fill the place of ADD and MULT: acceptance must set every element.
  for (int k = 1; k <= 200; ++k) real_pool[k] = 7.5;
  read_and_accept(set_with(2, 1) + set_with(3, 3) + set_with(1, 0) + key_card(10, "", {}));
  ASSERT_EQ(set_count, 3);
  EXPECT_EQ(max_component_ref, 3);
  EXPECT_EQ(max_pot_count, 3);
  EXPECT_EQ(model_state, 0);
  const int N = 3, P = 3;
  EXPECT_EQ(pos_nlr, int_used + 1);
  EXPECT_EQ(pos_nlt, int_used + 1 + N);
  EXPECT_EQ(pos_fit, int_used + 1 + 2 * N);
  EXPECT_EQ(task_int_end, int_used + 1 + 7 * N);
  const int expected_real[] = {pos_add,   pos_mult,   pos_sdpot, pos_sdvol, pos_sdvp,
                               pos_sdabs, pos_estpot, pos_estvol, pos_estvp, task_real_end};
  const int lengths[] = {P * N, P * N, P * N, N, N, N, P * N, N, N};
  int position = real_used + 1;
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(expected_real[k], position) << "array " << k;
    if (k < 9) position += lengths[k];
  }
  EXPECT_EQ(task_real_end, real_used + 1 + 4 * P * N + 5 * N);
  for (int k = 0; k < P * N; ++k) {
    EXPECT_EQ(real_pool[pos_add + k], 0.0) << k;
    EXPECT_EQ(real_pool[pos_mult + k], -1.0) << k;
  }
}

TEST_F(TaskAcceptance, ASizedModelStaysSized) {
  model_state = 1;
  read_and_accept(set_with(1, 1) + key_card(10, "", {}));
  EXPECT_EQ(model_state, 1);
}

TEST_F(TaskAcceptance, CarvingFailsWhenTheTaskArraysReachPastThePools) {
  set_count = 2;
  max_pot_count = 5;
  struct Case {
    int int_used, real_used, int_capacity, real_capacity, status;
  };
  // IT = int_used + 1 + 14, RT = real_used + 1 + 40 + 10.
  const Case cases[] = {
      {100, 100, 115, 151, 0},
      {100, 100, 114, 151, msg_senseless_task},
      {100, 100, 115, 150, msg_senseless_task},
  };
  for (const Case& c : cases) {
    int_used = c.int_used;
    real_used = c.real_used;
    int_capacity = c.int_capacity;
    real_capacity = c.real_capacity;
    EXPECT_EQ(carve_task_arrays(), c.status) << c.int_capacity << " " << c.real_capacity;
  }
}

}  // namespace
}  // namespace zeltran
