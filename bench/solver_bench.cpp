// Benchmarks of the equilibrium solver: solve_point along a titration curve
// with continuation for three model sizes, and evaluate_set on a 1000-point
// volumetric set.  Counters: ns per point, Newton–Raphson factorisations per
// point, help factorisations per point and heap allocations per point (the
// solver must make none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "input/storage.h"
#include "solver/free_concentrations.h"
#include "solver/set_block.h"
#include "solver/set_evaluation.h"

// Every heap allocation of the process is counted.
static std::atomic<long> allocation_count{0};

// The replacements pair malloc with free; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  allocation_count.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zeltran {
namespace {

struct Species {
  double lgb;
  std::vector<double> coefficients;
};

// A model of `ligands` protonated ligands and `metals` metal ions with the
// proton as component 1: HnL (n = 1..3), OH, and per metal-ligand pair ML,
// ML2 and MHL, per metal MOH, plus M(OH)2 until `complexes` are reached.
std::vector<Species> titration_model(int ligands, int metals, int complexes) {
  const int nc = 1 + ligands + metals;
  auto unit = [nc](std::initializer_list<std::pair<int, double>> parts) {
    std::vector<double> a(nc, 0.0);
    for (auto [k, v] : parts) a[k] = v;
    return a;
  };
  std::vector<Species> s;
  const double protonation[3] = {9.5, 16.8, 20.1};
  for (int l = 0; l < ligands; ++l) {
    for (int n = 1; n <= 3; ++n) {
      s.push_back({protonation[n - 1] - 0.4 * l, unit({{0, double(n)}, {1 + l, 1.0}})});
    }
  }
  s.push_back({-13.8, unit({{0, -1.0}})});
  for (int m = 0; m < metals; ++m) {
    const int km = 1 + ligands + m;
    for (int l = 0; l < ligands; ++l) {
      const double base = 4.0 + 0.7 * m + 0.3 * l;
      s.push_back({base, unit({{km, 1.0}, {1 + l, 1.0}})});
      s.push_back({1.8 * base, unit({{km, 1.0}, {1 + l, 2.0}})});
      s.push_back({base + 6.5, unit({{km, 1.0}, {1 + l, 1.0}, {0, 1.0}})});
    }
    s.push_back({-8.0 - 0.5 * m, unit({{km, 1.0}, {0, -1.0}})});
  }
  for (int m = 0; s.size() < static_cast<std::size_t>(complexes); m = (m + 1) % metals) {
    s.push_back({-17.0 - m, unit({{1 + ligands + m, 1.0}, {0, -2.0}})});
  }
  s.resize(complexes);
  return s;
}

// Lays the model into a work region at real-pool position 1001.
SetWorkRegion place(const std::vector<Species>& model, int nc, int nf, int refined,
                    int electrodes) {
  set_block = SetBlock{};
  set_block.components = nc;
  set_block.fixed = nf;
  set_block.species = nc + static_cast<int>(model.size());
  set_block.refined = refined;
  set_block.refined_end = nc + refined;
  set_block.electrodes = electrodes;
  SetWorkRegion w = set_work_region(&real_pool[1001], set_block);
  for (std::size_t e = 0; e < model.size(); ++e) {
    for (int k = 0; k < nc; ++k) w.matrix[(nc + e) * nc + k] = model[e].coefficients[k];
    w.constants[nc + e] = ln10 * model[e].lgb;
  }
  return w;
}

constexpr int curve_points = 100;

// 20 mL of acid (5 mM excess protons), ligands 1 mM and metals 0.5 mM
// titrated with 0.1 M base: the totals of every point of the curve.
std::vector<double> titration_totals(int nc, int ligands) {
  std::vector<double> totals(curve_points * nc);
  const double v0 = 20.0;
  for (int p = 0; p < curve_points; ++p) {
    const double v = 0.025 * p * (1 + ligands);
    for (int k = 0; k < nc; ++k) {
      const double t0 = k == 0 ? 5e-3 + 3e-3 * ligands : (k <= ligands ? 1e-3 : 5e-4);
      const double tb = k == 0 ? -0.1 : 0.0;
      totals[p * nc + k] = (v * tb + v0 * t0) / (v + v0);
    }
  }
  return totals;
}

void BM_SolvePointTitration(benchmark::State& state) {
  reset_global_state(1);
  const int ligands = static_cast<int>(state.range(0));
  const int metals = static_cast<int>(state.range(1));
  const int complexes = static_cast<int>(state.range(2));
  const int nc = 1 + ligands + metals;
  const std::vector<Species> model = titration_model(ligands, metals, complexes);
  SetWorkRegion w = place(model, nc, 0, 0, 0);
  const std::vector<double> totals = titration_totals(nc, ligands);
  std::vector<double> x(nc);
  double coupling = 0.0;
  nr_count = help_count = 0;
  long failures = 0;
  const long before = allocation_count.load();
  for (auto _ : state) {
    int mode = 0;
    for (int p = 0; p < curve_points; ++p) {
      for (int k = 0; k < nc; ++k) {
        const double t = totals[p * nc + k];
        w.totals[k] = t;
        const double magnitude = std::fabs(t) < min_total ? min_total : std::fabs(t);
        w.constants[k] = mass_balance_tol * magnitude;
        if (mode == 0) x[k] = std::log(magnitude) - 0.7;
      }
      if (solve_point(w.matrix, w.constants, w.totals, x.data(), w.conc, coupling,
                      w.total_derivs, w.logc_derivs, nullptr, nullptr, nullptr, w.x0, w.t0,
                      mode, w.scratch) != 0) {
        ++failures;
        mode = 0;
      }
    }
    benchmark::DoNotOptimize(x.data());
  }
  const long allocations = allocation_count.load() - before;
  const double points = static_cast<double>(state.iterations()) * curve_points;
  state.counters["ns_per_point"] =
      benchmark::Counter(points, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["nr_per_point"] = nr_count / points;
  state.counters["help_per_point"] = help_count / points;
  state.counters["allocs_per_point"] = allocations / points;
  state.counters["failures"] = static_cast<double>(failures);
  state.SetLabel(std::to_string(nc) + " components / " + std::to_string(nc + complexes) +
                 " species");
}
BENCHMARK(BM_SolvePointTitration)
    ->Args({1, 0, 4})
    ->Args({1, 2, 16})
    ->Args({3, 4, 52})
    ->Unit(benchmark::kMicrosecond);

// evaluate_set on a volumetric set of 10 curves of 100 points: protons fixed
// by an exact glass electrode, titrant volume fitted, the ligand electrode
// fitted, three refined constants, continuation along each curve.
void BM_EvaluateSetVolumetric(benchmark::State& state) {
  reset_global_state(1);
  const int ligands = 1, metals = 2, nc = 4, curves_n = 10, n = 1000, electrodes = 2;
  const std::vector<Species> model = titration_model(ligands, metals, 16);
  SetWorkRegion w = place(model, nc, 1, 3, electrodes);
  set_block.points = n;
  set_block.curves = curves_n;
  set_block.total_flag = 1;
  set_block.coupling_flag = 0;
  set_block.potential_offset = nc + 1;
  set_block.point_length = nc + 1 + electrodes;
  set_block.volume_mode = 0;
  std::vector<double> curves, points(n * set_block.point_length);
  std::vector<std::int32_t> ends;
  const double burette[] = {-0.1, 0.0, 0.0, 0.0};
  const double sd_pot[] = {0.0, 0.2}, add[] = {400.0, 200.0}, mult[] = {59.16, 29.58};
  for (int c = 0; c < curves_n; ++c) {
    curves.insert(curves.end(), {8e-3, 1e-3 * (1 + 0.1 * c), 5e-4, 4e-4, 20.0});
    ends.push_back((c + 1) * curve_points);
    for (int p = 0; p < curve_points; ++p) {
      double* rec = &points[(c * curve_points + p) * set_block.point_length];
      rec[nc] = 0.02 * p;
      rec[nc + 1] = add[0] - mult[0] * (2.3 + 0.085 * p);
      rec[nc + 2] = add[1] + mult[1] * (-3.5 - 0.04 * p);
    }
  }
  const std::int32_t param_index[] = {1, 2, 3};
  std::vector<double> calculated(n), weighted(n), normal(9), diagonal(3), rhs(3), local(3);
  double electrode_rms[2] = {0, 0}, vol_rms = 0, coupled_rms = 0;
  int derivative_position = 0;
  iteration_state = 0;
  if (evaluate_set(w, points.data(), curves.data(), ends.data(), burette, sd_pot, add, mult,
                   0.01, 0.0, param_index, nullptr, calculated.data(), weighted.data(), vol_rms,
                   coupled_rms, electrode_rms, nullptr, derivative_position, normal.data(), 3,
                   diagonal.data(), rhs.data(), local.data(), 0) != 0) {
    state.SkipWithError("the set cannot be solved");
    return;
  }
  iteration_state = 1;
  nr_count = help_count = 0;
  const long before = allocation_count.load();
  for (auto _ : state) {
    fitting_sum = 0.0;
    const int failed = evaluate_set(w, points.data(), curves.data(), ends.data(), burette,
                                    sd_pot, add, mult, 0.01, 0.0, param_index, nullptr,
                                    calculated.data(), weighted.data(), vol_rms, coupled_rms,
                                    electrode_rms, nullptr, derivative_position, normal.data(), 3,
                                    diagonal.data(), rhs.data(), local.data(), 0);
    benchmark::DoNotOptimize(failed);
  }
  const long allocations = allocation_count.load() - before;
  const double pts = static_cast<double>(state.iterations()) * n;
  state.counters["ns_per_point"] =
      benchmark::Counter(pts, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["nr_per_point"] = nr_count / pts;
  state.counters["help_per_point"] = help_count / pts;
  state.counters["allocs_per_point"] = allocations / pts;
}
BENCHMARK(BM_EvaluateSetVolumetric)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zeltran

BENCHMARK_MAIN();
