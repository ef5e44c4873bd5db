// Work storage: the global state of a run.
//
// Two pools hold every data set, task, model and calculation array: the
// integer pool of 30000 32-bit words and the real pool of 200000 doubles.
// Positions are 1-based (`int_pool[1]` is the first word; element 0 is never
// used); two-dimensional arrays are column-major.  Sets are stored from the
// bottom of both pools, task and calculation arrays behind them, the model
// arrays from the top down; the free space between is the driver's work.
#pragma once

#include <cstdint>

#include "format/formatted_records.h"

namespace zeltran {

constexpr int int_pool_size = 30000;
constexpr int real_pool_size = 200000;

// Header words of a set record, as offsets from its start S (word S + k).
enum SetHeaderWord : int {
  set_int_length = 1,
  set_real_length = 2,
  set_stored_flag = 3,
  set_burette_start = 4,
  set_curve_start = 5,
  set_point_start = 6,
  set_volumetric = 7,
  set_measured_count = 8,
  set_point_count = 9,
  set_pot_count = 10,
  set_curve_count = 11,
  set_tot_count = 12,
  set_curve_length = 13,
  set_pot_end = 14,
  set_column_count = 15,
};
constexpr int set_header_length = 15;

// --- The pools ---------------------------------------------------------------
extern std::int32_t int_pool[int_pool_size + 1];
extern double real_pool[real_pool_size + 1];
extern int int_capacity;
extern int real_capacity;

// --- Sets ---------------------------------------------------------------------
extern int level_count;
extern int set_count;
extern int int_used;
extern int real_used;
extern int stored_set_count;
extern int max_component_ref;
extern int max_pot_count;

// --- Model and calculation sizes -------------------------------------------
extern int component_count;
extern int species_count;
extern int species_dimension;
extern int iteration_state;
extern int iteration_limit;
extern int change_limit;
extern int admitted_species;
extern int wavelength_count;
extern int coloured_count;
extern int estimated_coloured_count;
extern int absorbance_set_count;
extern int refined_count;  // number of refined parameters NP
extern int min_iterations;

// --- Main iteration control (key 91) ----------------------------------------
extern int minimum_count;
extern int half_step_limit;
extern int no_change_count;
extern int half_step_count;
extern double min_rel_change;
extern double step_unit;
extern double min_total;

// --- Solver control (key 92) and counters -------------------------------------
extern int nr_limit;
extern int help_limit;
extern int nr_count;
extern int help_count;
extern double mass_balance_tol;
extern double help_tol;
extern double max_nr_step;
extern double max_help_step;
extern double max_continuation_step;

// --- Statistics of the refinement ---------------------------------------------
extern double degrees_of_freedom;
extern double fitting_sum;
extern double previous_fitting_parameter;

// --- Run-wide values -----------------------------------------------------------
extern int random_seed;
extern double zero;
extern double ln10;
extern double lg_e;
extern double blank_value;

// --- Texts, formats and switches ----------------------------------------------
extern TextWord title[20];
extern TextWord key_format[20];
extern TextWord data_format[20];
extern int key_format_set;
extern int data_format_set;
extern int free_output_flag;
extern char report_name[256];
extern char task_name[256];
extern int input_unit;
extern int output_unit;

// --- Array positions (carved at task, calculation and model cards) -----------
// Task arrays behind the sets: integer NLR, NLT, set fit descriptors; real
// ADD, MULT, SDPOT, SDVOL, SDVP, SDABS, ESTPOT, ESTVOL, ESTVP.
extern int pos_nlr, pos_nlt, pos_fit;
extern int pos_add, pos_mult, pos_sdpot, pos_sdvol, pos_sdvp, pos_sdabs;
extern int pos_estpot, pos_estvol, pos_estvp;
extern int task_int_end;   // IT: first integer position behind the task arrays
extern int task_real_end;  // RT: first real position behind the task arrays
// Model arrays from the top of the pools.
extern int pos_name, pos_lgb, pos_a, pos_flag;
// Calculation arrays.
extern int pos_set_species, pos_param_index, pos_refined, pos_coloured_pos;
extern int pos_first_abs, pos_int_work, pos_coloured_list;
extern int pos_eps, pos_free_real, pos_estabs;

// Sets every variable of the global state to its start-up default: pools
// zeroed, counters cleared, solver and iteration limits, ln 10, the title
// blank.  `seed` becomes `random_seed`.
void reset_global_state(int seed);

// A text word of four characters (shorter texts padded with blanks) and four
// blanks, as A4 editing stores it.
TextWord text_word(const char* four);
// A text word held in one real-pool word (names of species).
TextWord real_word_text(double word);
double text_real_word(const TextWord& word);

}  // namespace zeltran
