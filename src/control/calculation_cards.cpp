// Calculation card: sizes the model when asked, sets the calculation
// parameters, carves the model and calculation arrays and runs the driver,
// again and again while it admits or eliminates species.
#include "control/calculation_cards.h"

#include <cstring>

#include "control/messages.h"
#include "control/task_cards.h"
#include "input/storage.h"
#include "refine/calculation_driver.h"

namespace zeltran {
namespace {

constexpr int key_calculation = 11;
constexpr int min_int_work = 66;

// Model arrays from the top of both pools: NAME and LGB in the real pool,
// A and FLAG in the integer pool (FLAG's last C*C words share storage with
// the components' own columns of A, which are never used).
bool carve_model_arrays() {
  long long c = component_count;
  long long m = species_count;
  long long name = real_capacity - 2 * m + 1;
  long long lgb = name - m;
  long long a = int_capacity - c * m + 1;
  long long flag = a + c * c - m;
  if (lgb < 1 || flag < 1 || task_int_end > flag || task_real_end > lgb) return false;
  pos_name = static_cast<int>(name);
  pos_lgb = static_cast<int>(lgb);
  pos_a = static_cast<int>(a);
  pos_flag = static_cast<int>(flag);
  return true;
}

void clear_model_arrays() {
  for (int s = 0; s < species_count; ++s) int_pool[pos_flag + s] = -1;
  double blank = text_real_word(text_word(""));
  for (int k = 0; k < 2 * species_count; ++k) real_pool[pos_name + k] = blank;
}

bool photometric_counts_inconsistent(const KeyCard& card) {
  int i7 = card.integers[6];
  int i9 = card.integers[8];
  long long product = static_cast<long long>(wavelength_count) * coloured_count * i9;
  return i7 < 0 || i7 > coloured_count || coloured_count > species_count || i9 < 0 ||
         wavelength_count < 0 || (product == 0 && wavelength_count + coloured_count > 0);
}

void fill(int pos, long long count, double value) {
  for (long long k = 0; k < count; ++k) real_pool[pos + k] = value;
}

// Calculation arrays behind the task arrays and below the model arrays.
bool carve_calculation_arrays() {
  long long d = species_dimension, n = set_count;
  long long w = wavelength_count, k = coloured_count, t = absorbance_set_count;
  long long set_species = task_int_end;
  long long param_index = set_species + d * n;
  long long refined = param_index + d * n;
  long long coloured_pos = refined + d;
  long long first_abs = coloured_pos + k * t;
  long long int_work = first_abs + t;
  long long coloured_list = pos_flag - 10 * ((k + 9) / 10);
  long long eps = task_real_end;
  long long free_real = eps + w * k;
  long long estabs = static_cast<long long>(pos_lgb) + component_count - w * t;
  long long needed = d > min_int_work ? d : min_int_work;
  if (coloured_list - int_work < needed || free_real > estabs || estabs < 1) return false;
  pos_set_species = static_cast<int>(set_species);
  pos_param_index = static_cast<int>(param_index);
  pos_refined = static_cast<int>(refined);
  pos_coloured_pos = static_cast<int>(coloured_pos);
  pos_first_abs = static_cast<int>(first_abs);
  pos_int_work = static_cast<int>(int_work);
  pos_coloured_list = static_cast<int>(coloured_list);
  pos_eps = static_cast<int>(eps);
  pos_free_real = static_cast<int>(free_real);
  pos_estabs = static_cast<int>(estabs);
  return true;
}

void size_new_model(const KeyCard& card, TextWord (&current_title)[20]) {
  component_count = card.integers[0];
  species_count = card.integers[1];
  if (model_state == -1) report_fatal(msg_missing_data, 0);
  if (species_count <= component_count || component_count < max_component_ref) {
    report_fatal(msg_integer_error, key_calculation);
  }
  if (!carve_model_arrays()) report_fatal(msg_senseless_task, 0);
  clear_model_arrays();
  model_state = 1;
  std::memcpy(current_title, title, sizeof title);
}

void set_photometric_counts(const KeyCard& card) {
  if (wavelength_count > 0) {
    estimated_coloured_count = card.integers[6];
    if (coloured_count > 0) return;
  }
  absorbance_set_count = estimated_coloured_count = coloured_count = wavelength_count = 0;
}

}  // namespace

int run_calculation_card(KeyCard& card, TextWord (&current_title)[20]) {
  if (card.integers[0] > 0) size_new_model(card, current_title);
  if (model_state != 1) report_fatal(msg_integer_error, key_calculation);
  // A kept model must still cover every component the task's sets refer to.
  if (component_count < max_component_ref) report_fatal(msg_integer_error, key_calculation);

  iteration_limit = card.integers[2];
  iteration_state = -1;
  change_limit = card.integers[3];
  admitted_species = 0;
  species_dimension = species_count;
  coloured_count = card.integers[7];
  if (card.integers[8] > 0 && card.integers[9] == 0) card.integers[9] = card.integers[8];
  wavelength_count = card.integers[8] == 0 ? 0 : card.integers[9] - card.integers[8] + 1;
  if (photometric_counts_inconsistent(card)) report_fatal(msg_integer_error, key_calculation);
  absorbance_set_count = 0;
  if (wavelength_count > 0) {
    int i6 = card.integers[5];
    absorbance_set_count = (i6 > 0 && i6 < set_count) ? i6 : set_count;
  }
  // The driver reads its model cards into the same buffer: keep the label of
  // the first absorbance column as this card gave it for the repeats.
  const int first_absorbance_label = card.integers[8];
  long long n = set_count, p = max_pot_count;
  fill(pos_sdpot, p * n, -1.0);
  fill(pos_sdvol, n, -1.0);
  fill(pos_sdvp, n, -1.0);
  fill(pos_sdabs, n, -1.0);

  for (;;) {
    set_photometric_counts(card);
    if (card.integers[4] > component_count) species_dimension = card.integers[4];
    fill(pos_estpot, p * n, 0.0);
    fill(pos_estvol, n, 0.0);
    fill(pos_estvp, n, 0.0);
    if (!carve_calculation_arrays()) report_fatal(msg_senseless_task, 0);
    int result = calculation_driver(card, current_title, pos_int_work, pos_free_real, pos_estabs,
                                    first_absorbance_label);
    if (iteration_state == -4 || iteration_state == -5) continue;
    return result >= 1 ? 1 : 0;
  }
}

}  // namespace zeltran
