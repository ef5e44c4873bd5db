// Task cards: the checks and the task arrays of a newly read task.
// Reads the set records; writes the task arrays ADD and MULT of the real pool.
#include "control/task_cards.h"

#include <cstdint>

#include "control/messages.h"
#include "input/carving.h"
#include "input/storage.h"

namespace zeltran {

int model_state = -1;

namespace {

constexpr int tot_list_key = 2;
constexpr int pot_list_key = 4;
constexpr int max_electrodes = 5;

// Every electrode must measure the component of the same place in the TOT
// list: the electrode readings are matched to the totals by position.
void check_set_lists(int S) {
  const int tot_count = int_pool[S + set_tot_count];
  const int pot_count = int_pool[S + set_pot_count];
  const int pot_first = int_pool[S + set_curve_length] + 1;
  if (pot_count > tot_count) report_fatal(msg_integer_error, pot_list_key);
  for (int j = 1; j <= tot_count; ++j) {
    const int component = int_pool[S + set_header_length + j];
    if (component < 1) report_fatal(msg_integer_error, tot_list_key);
    if (component > max_component_ref) max_component_ref = component;
  }
  for (int i = 1; i <= pot_count; ++i) {
    if (int_pool[S + set_header_length + pot_first - 1 + i] !=
        int_pool[S + set_header_length + i])
      report_fatal(msg_integer_error, pot_list_key);
  }
  if (pot_count > max_pot_count) max_pot_count = pot_count;
}

}  // namespace

void accept_task() {
  if (set_count < 1) {
    model_state = -1;
    return;
  }
  max_component_ref = 0;
  max_pot_count = 0;
  int S = 0;
  for (int n = 1; n <= set_count; ++n) {
    check_set_lists(S);
    S += int_pool[S + set_int_length];
  }
  if (max_pot_count > max_electrodes) report_fatal(msg_integer_error, pot_list_key);
  if (carve_task_arrays() != 0) report_fatal(msg_senseless_task, 0);
  if (model_state == -1) model_state = 0;
  if (max_pot_count >= 1) {
    const int electrode_block = max_pot_count * set_count;
    for (int k = 0; k < electrode_block; ++k) {
      real_pool[pos_add + k] = 0.0;
      real_pool[pos_mult + k] = -1.0;
    }
  }
}

}  // namespace zeltran
