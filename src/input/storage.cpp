// Definitions of the global state and its start-up defaults.
#include "input/storage.h"

#include <cmath>
#include <cstring>

namespace zeltran {

std::int32_t int_pool[int_pool_size + 1];
double real_pool[real_pool_size + 1];
int int_capacity = int_pool_size;
int real_capacity = real_pool_size;

int level_count = 5;
int set_count = 0;
int int_used = 0;
int real_used = 0;
int stored_set_count = 0;
int max_component_ref = 0;
int max_pot_count = 0;

int component_count = 0;
int species_count = 0;
int species_dimension = 0;
int iteration_state = -1;
int iteration_limit = 0;
int change_limit = 0;
int admitted_species = 0;
int wavelength_count = 0;
int coloured_count = 0;
int estimated_coloured_count = 0;
int absorbance_set_count = 0;
int refined_count = 0;
int min_iterations = 0;

int minimum_count = 1;
int half_step_limit = 1;
int no_change_count = 0;
int half_step_count = 0;
double min_rel_change = 0.0005;
double step_unit = 1.0;
double min_total = 1e-6;

int nr_limit = 25;
int help_limit = 75;
int nr_count = 0;
int help_count = 0;
double mass_balance_tol = 0.0005;
double help_tol = 0.0005;
double max_nr_step = 0.0;
double max_help_step = 0.0;
double max_continuation_step = 0.0;

double degrees_of_freedom = 0.0;
double fitting_sum = 0.0;
double previous_fitting_parameter = 0.0;

int random_seed = 0;
double zero = 0.0;
double ln10 = 0.0;
double lg_e = 0.0;
double blank_value = 0.0;

TextWord title[20];
TextWord key_format[20];
TextWord data_format[20];
int key_format_set = 0;
int data_format_set = 0;
int free_output_flag = 0;
char report_name[256];
char task_name[256];
int input_unit = 5;
int output_unit = 6;

int pos_nlr, pos_nlt, pos_fit;
int pos_add, pos_mult, pos_sdpot, pos_sdvol, pos_sdvp, pos_sdabs;
int pos_estpot, pos_estvol, pos_estvp;
int task_int_end, task_real_end;
int pos_name, pos_lgb, pos_a, pos_flag;
int pos_set_species, pos_param_index, pos_refined, pos_coloured_pos;
int pos_first_abs, pos_int_work, pos_coloured_list;
int pos_eps, pos_free_real, pos_estabs;

void reset_global_state(int seed) {
  pos_nlr = pos_nlt = pos_fit = 0;
  pos_add = pos_mult = pos_sdpot = pos_sdvol = pos_sdvp = pos_sdabs = 0;
  pos_estpot = pos_estvol = pos_estvp = 0;
  task_int_end = task_real_end = 0;
  pos_name = pos_lgb = pos_a = pos_flag = 0;
  pos_set_species = pos_param_index = pos_refined = pos_coloured_pos = 0;
  pos_first_abs = pos_int_work = pos_coloured_list = 0;
  pos_eps = pos_free_real = pos_estabs = 0;
  int_capacity = int_pool_size;
  real_capacity = real_pool_size;
  std::memset(int_pool, 0, sizeof int_pool);
  for (double& x : real_pool) x = 0.0;
  input_unit = 5;
  output_unit = 6;
  random_seed = seed;
  level_count = 5;
  set_count = int_used = real_used = stored_set_count = 0;
  max_component_ref = max_pot_count = 0;
  component_count = species_count = species_dimension = 0;
  iteration_state = -1;
  iteration_limit = change_limit = admitted_species = 0;
  wavelength_count = coloured_count = estimated_coloured_count = absorbance_set_count = 0;
  refined_count = min_iterations = 0;

  zero = 0.0;
  ln10 = std::log(10.0);
  lg_e = 1.0 / ln10;

  minimum_count = 1;
  half_step_limit = 1;
  min_rel_change = 0.0005;
  step_unit = 1.0;
  min_total = 1e-6;
  nr_limit = 25;
  help_limit = 75;
  mass_balance_tol = 0.0005;
  help_tol = 0.0005;
  max_nr_step = 2.0 * ln10;
  max_help_step = 4.0 * ln10;
  max_continuation_step = 3.0 * ln10;
  no_change_count = half_step_count = 0;
  nr_count = help_count = 0;
  degrees_of_freedom = fitting_sum = previous_fitting_parameter = 0.0;
  blank_value = 0.0;

  key_format_set = data_format_set = free_output_flag = 0;
  // The title starts blank, never as zero bytes: title boxes print it as text.
  for (TextWord& w : title) w = text_word("");
  for (TextWord& w : key_format) w = text_word("");
  for (TextWord& w : data_format) w = text_word("");
  std::memset(report_name, ' ', sizeof report_name);
  std::memset(task_name, ' ', sizeof task_name);
}

TextWord text_word(const char* four) {
  TextWord w;
  std::memset(w.chars, ' ', sizeof w.chars);
  for (int i = 0; i < 4 && four[i] != '\0'; ++i) w.chars[i] = four[i];
  return w;
}

TextWord real_word_text(double word) {
  TextWord w;
  std::memcpy(w.chars, &word, sizeof w.chars);
  return w;
}

double text_real_word(const TextWord& word) {
  double x;
  std::memcpy(&x, word.chars, sizeof x);
  return x;
}

}  // namespace zeltran
