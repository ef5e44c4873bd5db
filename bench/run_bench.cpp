// Whole calculations timed inside the process, on the task files written by
// bench/generate_tasks.py (the folder is given by ZELTRAN_BENCH_TASKS, else
// the build's bench/tasks).  Each iteration starts the run afresh from the
// task file, untimed: storage reset, the cards before the calculation card
// read and acted on (task reading, measured-data listing, task acceptance).
// The timed part is the calculation card: model cards, set preparation, the
// refinement with its iteration log, the final constants and, where the
// task asks for them, the set reports.  The report goes to /dev/null, so
// report finishing is not part of these figures.
//
//   BM_Calculation/typical_quiet   the refinement alone (no set reports)
//   BM_Calculation/typical         the same refinement with its set reports
//   BM_Calculation/*_full          the pool-filling tasks
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "control/calculation_cards.h"
#include "control/key_cards.h"
#include "control/main_loop.h"
#include "control/task_cards.h"
#include "format/formatted_records.h"
#include "input/storage.h"

namespace zeltran {
namespace {

std::string task_folder() {
  if (const char* dir = std::getenv("ZELTRAN_BENCH_TASKS")) return dir;
  return ZELTRAN_BENCH_TASK_DIR;
}

// Starts a run on `task` and reads cards up to the calculation card, which
// is left in `last_card`.  False when the task file holds none.
bool run_up_to_calculation(const std::string& task) {
  reset_global_state(1);
  close_unit(input_unit);
  close_unit(output_unit);
  if (open_input_unit(input_unit, task.c_str()) != 0) return false;
  if (open_output_unit(output_unit, "/dev/null") != 0) return false;
  for (TextWord& w : current_title) w = text_word("");
  model_state = -1;
  for (;;) {
    int key = read_key_card(last_card, current_title);
    if (key == 11) return true;
    // Only the cards of a task and the control cards come before it; any
    // other key would end the run.
    if (key != 10 && key < 91) return false;
    dispatch_main_key(last_card);
  }
}

void BM_Calculation(benchmark::State& state, const char* name) {
  const std::string task = task_folder() + "/" + name + ".dat";
  if (!std::filesystem::exists(task)) {
    state.SkipWithError(("no task file " + task + ": run bench/generate_tasks.py").c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (!run_up_to_calculation(task)) {
      state.SkipWithError("the task file holds no calculation card");
      return;
    }
    state.ResumeTiming();
    int result = run_calculation_card(last_card, current_title);
    benchmark::DoNotOptimize(result);
  }
  close_unit(input_unit);
  close_unit(output_unit);
}

BENCHMARK_CAPTURE(BM_Calculation, typical_quiet, "typical_quiet")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Calculation, typical, "typical")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Calculation, potentiometric_full, "potentiometric_full")
    ->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Calculation, photometric_full, "photometric_full")
    ->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace zeltran

BENCHMARK_MAIN();
