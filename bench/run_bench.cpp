// Whole runs taken apart and timed inside the process, on the task files
// written by bench/generate_tasks.py (the folder is given by
// ZELTRAN_BENCH_TASKS, else the build's bench/tasks).  Every iteration
// starts the run afresh from its task file; only the named phase is timed.
//
//   BM_TaskReading/T      the cards before the calculation card: task and
//                         set reading with the measured-data listing and the
//                         task acceptance (storage reset and file opening
//                         untimed)
//   BM_Calculation/T      the calculation card: model cards, set
//                         preparation, the refinement with its iteration
//                         log, the final constants and, where the task asks
//                         for them, the set reports
//   BM_ReportFinishing/T  the rewriting of the unfinished report into plain
//                         text (its copy untimed)
//
// typical_quiet is the typical task with the listing and the set reports
// switched off, so its calculation is the refinement alone; the difference
// to typical is what the set reports cost.  The report goes to /dev/null
// except for the finishing benchmark.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "control/calculation_cards.h"
#include "control/key_cards.h"
#include "control/main_loop.h"
#include "control/report_finishing.h"
#include "control/task_cards.h"
#include "format/formatted_records.h"
#include "input/storage.h"

namespace zeltran {
namespace {

namespace fs = std::filesystem;

std::string task_folder() {
  if (const char* dir = std::getenv("ZELTRAN_BENCH_TASKS")) return dir;
  return ZELTRAN_BENCH_TASK_DIR;
}

// The task file of `name`, or empty after marking the benchmark skipped.
std::string task_file(benchmark::State& state, const char* name) {
  std::string task = task_folder() + "/" + name + ".dat";
  if (fs::exists(task)) return task;
  state.SkipWithError(("no task file " + task + ": run bench/generate_tasks.py").c_str());
  return {};
}

// Storage reset and both files opened, as at the start of a run.
bool start_run(const std::string& task, const std::string& report) {
  reset_global_state(1);
  close_unit(input_unit);
  close_unit(output_unit);
  if (open_input_unit(input_unit, task.c_str()) != 0) return false;
  if (open_output_unit(output_unit, report.c_str()) != 0) return false;
  for (TextWord& w : current_title) w = text_word("");
  model_state = -1;
  return true;
}

// The main loop up to the calculation card, which is left in `last_card`.
// False when another card would end the run first.
bool read_to_calculation() {
  for (;;) {
    int key = read_key_card(last_card, current_title);
    if (key == 11) return true;
    // Only task cards and control cards may come before it.
    if (key != 10 && key < 91) return false;
    dispatch_main_key(last_card);
  }
}

void BM_TaskReading(benchmark::State& state, const char* name) {
  const std::string task = task_file(state, name);
  if (task.empty()) return;
  for (auto _ : state) {
    state.PauseTiming();
    bool opened = start_run(task, "/dev/null");
    state.ResumeTiming();
    if (!opened || !read_to_calculation()) {
      state.SkipWithError("the task file holds no calculation card");
      break;
    }
  }
  close_unit(input_unit);
  close_unit(output_unit);
}

void BM_Calculation(benchmark::State& state, const char* name) {
  const std::string task = task_file(state, name);
  if (task.empty()) return;
  for (auto _ : state) {
    state.PauseTiming();
    if (!start_run(task, "/dev/null") || !read_to_calculation()) {
      state.SkipWithError("the task file holds no calculation card");
      break;
    }
    state.ResumeTiming();
    int result = run_calculation_card(last_card, current_title);
    benchmark::DoNotOptimize(result);
  }
  close_unit(input_unit);
  close_unit(output_unit);
}

void BM_ReportFinishing(benchmark::State& state, const char* name) {
  const std::string task = task_file(state, name);
  if (task.empty()) return;
  const fs::path folder = fs::temp_directory_path() / ("zeltran-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string unfinished = (folder / "unfinished.txt").string();
  const std::string work = (folder / "work.txt").string();
  const std::string finished = (folder / "report.txt").string();
  // The report as the run leaves it before its end: up to END OF TASK.
  if (!start_run(task, unfinished) || !read_to_calculation()) {
    state.SkipWithError("the task file holds no calculation card");
  } else {
    run_calculation_card(last_card, current_title);
    close_unit(input_unit);
    close_unit(output_unit);
    for (auto _ : state) {
      state.PauseTiming();
      fs::copy_file(unfinished, work, fs::copy_options::overwrite_existing);
      state.ResumeTiming();
      if (finish_report(work.c_str(), finished.c_str()) != 0) {
        state.SkipWithError("report finishing failed");
        break;
      }
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(unfinished));
  }
  fs::remove_all(folder);
}

BENCHMARK_CAPTURE(BM_TaskReading, typical, "typical")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Calculation, typical_quiet, "typical_quiet")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Calculation, typical, "typical")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReportFinishing, typical, "typical")->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_TaskReading, potentiometric_full, "potentiometric_full")
    ->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Calculation, potentiometric_full, "potentiometric_full")
    ->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ReportFinishing, potentiometric_full, "potentiometric_full")
    ->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_TaskReading, photometric_full, "photometric_full")
    ->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Calculation, photometric_full, "photometric_full")
    ->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ReportFinishing, photometric_full, "photometric_full")
    ->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace zeltran

BENCHMARK_MAIN();
