// Program entry and the main key loop: banner, files, run-wide defaults,
// control cards 91 to 93, and the hand-over of task and calculation cards.
#include "control/main_loop.h"

#include <cstdio>
#include <ctime>

#include "control/calculation_cards.h"
#include "control/messages.h"
#include "control/run_files.h"
#include "input/storage.h"
#include "control/task_cards.h"
#include "input/task_reading.h"

namespace zeltran {

TextWord current_title[20];
KeyCard last_card;

namespace {

#ifdef ZELTRAN_BUILD32
constexpr const char* build_note = "(32-bit console build)";
#else
constexpr const char* build_note = "(64-bit console build)";
#endif

constexpr const char* usage_lines[3] = {
    "Two command line parameters are required:",
    "  The 1st one is the name of the file including the input data.",
    "  The 2nd one is the name of the file including the results.",
};

enum MainKey : int {
  key_task = 10,
  key_calculation = 11,
  key_refinement_control = 91,
  key_solver_control = 92,
  key_random_seed = 93,
};

void write_banner() {
  std::printf(" ZELTRAN, UPDATE 5.31, 06/24/2021 %s\n\n", build_note);
}

// Seconds since 1970-01-01 00:00 UTC, kept as a 32-bit integer.
int clock_seed() {
  long long seconds = static_cast<long long>(std::time(nullptr));
  return static_cast<int>(static_cast<unsigned int>(seconds));
}

void apply_refinement_control(const KeyCard& card) {
  minimum_count = card.integers[0];
  half_step_limit = card.integers[1];
  min_rel_change = card.reals[0];
  step_unit = card.reals[1];
  min_total = card.reals[2];
}

void apply_solver_control(const KeyCard& card) {
  nr_limit = card.integers[0];
  help_limit = card.integers[1];
  mass_balance_tol = card.reals[0];
  help_tol = card.reals[1];
  max_nr_step = card.reals[2] * ln10;
  max_help_step = card.reals[3] * ln10;
  max_continuation_step = card.reals[4] * ln10;
}

// The first four integers as two-digit groups; the arithmetic wraps as the
// 32-bit integers of the card do.
void apply_random_seed(const KeyCard& card) {
  unsigned int seed = static_cast<unsigned int>(card.integers[0]);
  for (int i = 1; i < 4; ++i) seed = seed * 100u + static_cast<unsigned int>(card.integers[i]);
  random_seed = static_cast<int>(seed);
}

}  // namespace

int dispatch_main_key(KeyCard& card) {
  switch (card.key) {
    case key_task:
      blank_value = card.reals[4];
      read_task();
      accept_task();
      return 0;
    case key_calculation:
      if (run_calculation_card(card, current_title) >= 1) report_message(msg_end_of_zeltran, 0);
      return 0;
    case key_refinement_control:
      apply_refinement_control(card);
      return 0;
    case key_solver_control:
      apply_solver_control(card);
      return 0;
    case key_random_seed:
      apply_random_seed(card);
      return 0;
    case 94: case 95: case 96: case 97: case 98: case 99:
      return 0;  // 97 to 99 have acted in the card reader
    default:
      report_message(msg_end_of_zeltran, 0);
      return 0;
  }
}

int run_program(int argc, char** argv) {
  write_banner();
  if (argc < 3) {
    for (const char* line : usage_lines) std::printf(" %s\n", line);
    stop_run();
  }
  reset_global_state(clock_seed());
  if (open_run_files(argv[1], argv[2]) != 0) return 2;
  write_key_header();
  for (TextWord& w : current_title) w = text_word("");
  model_state = -1;
  for (;;) {
    read_key_card(last_card, current_title);
    dispatch_main_key(last_card);
  }
}

}  // namespace zeltran
