// Calculation driver: one calculation of a task, from its model cards to the
// END OF TASK box.
//
// Owns the driver's work arrays, carved for one calculation in the free
// space between the calculation arrays and ESTABS (real pool) and in the
// integer work behind the first absorbance columns.  Writes the refined-
// species list, the stored flags of the set records, `stored_set_count`,
// `refined_count`, `degrees_of_freedom`, ESTVOL/ESTVP/ESTPOT/ESTABS (scaled
// in the final block) and, before a re-entry, the coloured-species list, EPS
// and I5/I7 of the card buffer.
#include "refine/calculation_driver.h"

#include <cmath>
#include <cstdint>

#include "control/messages.h"
#include "input/storage.h"
#include "photometry/absorptivities.h"
#include "refine/main_iteration.h"
#include "refine/model_cards.h"
#include "refine/set_preparation.h"
#include "reports/set_report.h"
#include "reports/set_report_data.h"
#include "solver/set_block.h"
#include "solver/set_evaluation.h"

namespace zeltran {

int calculation_first_label = 0;

namespace {

constexpr int min_int_work = 66;
constexpr int max_sets_per_block = 10;
// Spare words kept between the absorbance estimation's coupling matrix and
// the matrices of its final pass.
constexpr int absorbance_spare = 20;

// Where the work arrays of this calculation lie in the real pool.
//   Low region, from the first free word: H, DIAG, G, STEP, S, SDIAG,
//   calculated volumes, coupled residuals, coloured concentrations, DX; then,
//   time-shared, the per-set work of a pass or the estimation's RHS, RPAR
//   and its NP-vector.  Top region, downward from ESTABS: the derivative
//   store, SDEPS and MC of the final absorbance pass, and over the same top
//   space the correlation matrix.
struct WorkArrays {
  int h, diag, g, step, s, sdiag, calculated, coupled, conc, dx, low;
  int rhs, rpar, vec;
  int derivatives, sdeps, mc, corr;
  int labels;         // integer-pool position of the NW wavelength labels
  int int_work;       // integer work (the statistics' column markers)
};

// Running output positions of an evaluation pass.
struct OutputPositions {
  int calculated, coupled, conc, derivatives;
};

std::int64_t ceil_tens(std::int64_t n) { return 10 * ((n + 9) / 10); }

// --- Pool access --------------------------------------------------------------

int set_start(int set) {
  int start = 0;
  for (int i = 1; i < set; ++i) start += int_pool[start + set_int_length];
  return start;
}

int header(int start, int word) { return int_pool[start + word]; }

int fit_word(int set, int word) { return int_pool[pos_fit + 5 * (set - 1) + word - 1]; }

int list_entry(int set, int j) { return int_pool[pos_set_species + (set - 1) * species_dimension + j - 1]; }

int stoich(int k, int s) { return int_pool[pos_a + (s - 1) * component_count + k - 1]; }

double& sdpot(int k, int set) { return real_pool[pos_sdpot + (set - 1) * max_pot_count + k - 1]; }

double& estpot(int k, int set) { return real_pool[pos_estpot + (set - 1) * max_pot_count + k - 1]; }

// --- Phase 2 ----------------------------------------------------------------

// The refined species in increasing order; parameter k is the lg beta of RL(k).
void build_refined_list() {
  int np = 0;
  for (int s = component_count + 1; s <= species_count; ++s) {
    if (int_pool[pos_flag + s - 1] > 0) int_pool[pos_refined + np++] = s;
  }
  refined_count = np;
}

// --- Phase 4 ----------------------------------------------------------------

// Words the per-set work region needs: the pass's own work, or in the set
// reports the model and the names of the set species behind the constants.
std::int64_t per_set_room(const SetPreparationCounts& counts) {
  std::int64_t room = counts.w;
  for (int i = 1; i <= set_count; ++i) {
    if (fit_word(i, 1) <= 0) continue;
    std::int64_t ncs = header(set_start(i), set_tot_count);
    std::int64_t nlt = int_pool[pos_nlt + i - 1];
    if ((ncs + 3) * nlt > room) room = (ncs + 3) * nlt;
  }
  return room;
}

// Integer words in use: those below the work space, the work minimum, the
// room of the coloured-species list and the model arrays at the top.
std::int64_t integer_figure(int int_work_start) {
  std::int64_t figure = std::int64_t{int_work_start} + 65 +
                        std::int64_t{species_count} * (component_count + 1) -
                        std::int64_t{component_count} * component_count + ceil_tens(coloured_count);
  if (species_dimension > min_int_work) figure += species_dimension - min_int_work;
  return figure;
}

// Real words in use: the capacity less the smallest free gap between the
// low arrays and the top arrays, as the STORAGE line has always shown it
// (the third gap compares a position with a length; the fit itself is
// checked apart).
std::int64_t real_figure(std::int64_t dx_end, std::int64_t corr, std::int64_t rpar_end,
                         std::int64_t mc, std::int64_t derivatives, int per_set_work) {
  std::int64_t gap = corr - dx_end;
  std::int64_t gap_absorbance = mc - rpar_end - absorbance_spare;
  std::int64_t gap_per_set = derivatives - per_set_work;
  if (gap_absorbance < gap) gap = gap_absorbance;
  if (gap_per_set < gap) gap = gap_per_set;
  return real_capacity - gap;
}

// Places the work arrays and writes the STORAGE line.  Result 0, or
// msg_wanting_storage when the arrays do not fit the free space.
int place_work_arrays(const SetPreparationCounts& counts, int int_work_start, int free_real_start,
                      int estabs_start, WorkArrays& w) {
  std::int64_t np = refined_count, nu = estimated_coloured_count, nw = wavelength_count;
  const std::int64_t lengths[10] = {np * np, np, np, np, nu * nu, nu, counts.nv, counts.nk, counts.na, np};
  int* const starts[10] = {&w.h, &w.diag, &w.g, &w.step, &w.s, &w.sdiag, &w.calculated, &w.coupled, &w.conc, &w.dx};
  std::int64_t pos = free_real_start;
  std::int64_t placed[10];
  for (int k = 0; k < 10; ++k) {
    placed[k] = pos;
    pos += lengths[k];
  }
  std::int64_t low = pos;
  std::int64_t derivatives = estabs_start - std::int64_t{counts.nd};
  std::int64_t mc = derivatives - 2 * nw * nu;
  std::int64_t corr = derivatives - (calculation_options.suppress_correlations ? 0 : np * np);
  std::int64_t top = mc < corr ? mc : corr;
  // The time-shared low work (a set's work, or the estimation's vectors)
  // must stay below the top arrays in every phase.
  std::int64_t low_end = low + per_set_room(counts);
  if (low + nu + nu * np + np > low_end) low_end = low + nu + nu * np + np;
  bool fits = free_real_start >= 1 && low_end <= top && low_end < real_capacity;
  if (fits) {
    for (int k = 0; k < 10; ++k) *starts[k] = static_cast<int>(placed[k]);
    w.low = w.rhs = static_cast<int>(low);
    w.rpar = static_cast<int>(low + nu);
    w.vec = static_cast<int>(low + nu + nu * np);
    w.derivatives = static_cast<int>(derivatives);
    w.sdeps = static_cast<int>(derivatives - nw * nu);
    w.mc = static_cast<int>(mc);
    w.corr = static_cast<int>(corr);
  }
  w.labels = counts.label_position;
  w.int_work = int_work_start;
  std::int64_t real = real_figure(low, corr, low + nu + nu * np, mc, derivatives, counts.w);
  write_formatted(output_unit, "(/11X,16HSTORAGE(INTEGER=,I5,10H  ,  REAL= ,I5,1H)/)",
                  static_cast<std::int32_t>(integer_figure(int_work_start)),
                  static_cast<std::int32_t>(real));
  if (!fits || real > real_capacity) return msg_wanting_storage;
  // The statistics and the estimation start from clean accumulators.
  for (std::int64_t k = free_real_start; k < low; ++k) real_pool[k] = 0.0;
  return 0;
}

// --- Phase 5 ----------------------------------------------------------------

OutputPositions first_outputs(const WorkArrays& w) {
  return OutputPositions{w.calculated, w.coupled, w.conc, w.derivatives};
}

// Per-set block of set i and the set's equilibrium model in the per-set work
// region: the coefficients of the set's components in every complex of the
// set and ln beta of every set species.
void fill_set_block(int set, const WorkArrays& w, SetBlock& block) {
  int start = set_start(set);
  int ncs = header(start, set_tot_count);
  int nlt = int_pool[pos_nlt + set - 1];
  int nlr = int_pool[pos_nlr + set - 1];
  block.points = header(start, set_point_count);
  block.curves = header(start, set_curve_count);
  block.total_flag = fit_word(set, 2);
  block.coupling_flag = fit_word(set, 3);
  block.electrodes = fit_word(set, 4);
  block.fixed = fit_word(set, 5);
  block.components = ncs;
  block.refined_end = nlr;
  block.species = nlt;
  block.refined = nlr - ncs;
  block.potential_offset = header(start, set_curve_length);
  block.point_length = header(start, set_column_count);
  bool absorbances = set <= absorbance_set_count && real_pool[pos_sdabs + set - 1] > 0.0;
  block.selected = absorbances ? coloured_count : 0;
  if (header(start, set_volumetric) == 0) {
    block.volume_mode = -1;
  } else {
    // No calculated volumes exist before the first pass: the measured
    // volumes dilute there, whatever positive mode the card asks for.
    block.volume_mode = calculation_options.volume_mode;
    if (iteration_state == 0 && block.volume_mode > 0) block.volume_mode = 0;
  }

  int matrix = w.low;
  int constants = matrix + ncs * nlt;
  for (int j = ncs + 1; j <= nlt; ++j) {
    int s = list_entry(set, j);
    for (int k = 1; k <= ncs; ++k) {
      real_pool[matrix + (j - 1) * ncs + k - 1] = stoich(list_entry(set, k), s);
    }
    real_pool[constants + j - 1] = ln10 * real_pool[pos_lgb + s - 1];
  }
}

// The shares of set i in the pass outputs.
void advance_outputs(const SetBlock& block, OutputPositions& out) {
  int npts = block.points;
  if (block.total_flag > 0) out.calculated += npts;
  if (block.coupling_flag > 0) out.coupled += npts;
  out.conc += npts * block.selected;
}

void write_fault(int set, int point) {
  int start = set_start(set);
  int ncs = header(start, set_tot_count);
  int record = header(start, set_point_start) + (point - 1) * header(start, set_column_count);
  begin_write(output_unit,
              "(/,/,50H ***FAULT IN THE CALCULATION OF CONCENTRATIONS*** ,/,3X,5H  SET,I3,5X,"
              "5HPOINT,I4,14X,6HLN(C):,/,(10F10.3))");
  write_item(static_cast<std::int32_t>(set));
  write_item(static_cast<std::int32_t>(point));
  for (int k = 0; k < ncs; ++k) write_item(real_pool[record + k]);
  end_write();
}

AbsorptivityArrays absorptivity_arrays(const WorkArrays& w, const SetPreparationCounts& counts) {
  AbsorptivityArrays a{};
  a.coloured_list = pos_coloured_list;
  a.nlr = pos_nlr;
  a.param_index = pos_param_index;
  a.param_index_ld = species_dimension;
  a.first_abs = pos_first_abs;
  a.labels = w.labels;
  a.names = pos_name;
  a.eps = pos_eps;
  a.sdabs = pos_sdabs;
  a.estabs = pos_estabs;
  a.conc = w.conc;
  a.conc_count = counts.na;
  a.derivatives = w.derivatives;
  a.derivative_count = counts.nd;
  a.s = w.s;
  a.diag = w.sdiag;
  a.rhs = w.rhs;
  a.rpar = w.rpar;
  a.vec = w.vec;
  a.h = w.h;
  a.g = w.g;
  a.sdeps = w.sdeps;
  a.mc = w.mc;
  return a;
}

// Evaluates set i with the per-set block already filled; the outputs go to
// the running positions, the set's RMS residuals to ESTVOL, ESTVP, ESTPOT.
int evaluate_set_of_task(int set, int start, const WorkArrays& w, int mode, OutputPositions& out) {
  SetWorkRegion region = set_work_region(&real_pool[w.low], set_block);
  int column = (set - 1) * max_pot_count;
  int curve_ends = start + set_header_length + header(start, set_column_count) + 1;
  int selected = pos_coloured_pos + (set - 1) * coloured_count;
  return evaluate_set(region, &real_pool[header(start, set_point_start)],
                      &real_pool[header(start, set_curve_start)], &int_pool[curve_ends],
                      &real_pool[header(start, set_burette_start)], &real_pool[pos_sdpot + column],
                      &real_pool[pos_add + column], &real_pool[pos_mult + column],
                      real_pool[pos_sdvol + set - 1], real_pool[pos_sdvp + set - 1],
                      &int_pool[pos_param_index + (set - 1) * species_dimension], &int_pool[selected],
                      &real_pool[out.calculated], &real_pool[out.coupled],
                      real_pool[pos_estvol + set - 1], real_pool[pos_estvp + set - 1],
                      &real_pool[pos_estpot + column], &real_pool[out.conc], out.derivatives,
                      &real_pool[w.h], refined_count, &real_pool[w.diag], &real_pool[w.g],
                      &real_pool[w.dx], mode);
}

// One evaluation pass over every set that takes part.  Result 0, or
// msg_miscalculation after the FAULT block of a point that cannot be solved.
int evaluation_pass(const WorkArrays& w) {
  OutputPositions out = first_outputs(w);
  for (int set = 1; set <= set_count; ++set) {
    if (fit_word(set, 1) <= 0) continue;
    SetBlock block{};
    fill_set_block(set, w, block);
    set_block = block;
    int start = set_start(set);
    int stored = header(start, set_stored_flag);
    int mode = stored == 0 ? calculation_options.continuation_mode : -1;
    int failing = evaluate_set_of_task(set, start, w, mode, out);
    if (failing > 0) {
      write_fault(set, failing);
      return msg_miscalculation;
    }
    if (stored == 0) {
      int_pool[start + set_stored_flag] = 1;
      ++stored_set_count;
    }
    advance_outputs(block, out);
  }
  return 0;
}

// Phase 5: the main iteration and its evaluation passes until the refinement
// ends.  Result 0 or the failure code of a pass.
int refine(const WorkArrays& w, const SetPreparationCounts& counts) {
  for (;;) {
    main_iteration(pos_refined, pos_flag, pos_a, w.int_work, component_count,
                   calculation_options.suppress_correlations, w.h, w.corr, w.diag, w.g, w.dx,
                   pos_lgb, w.step, pos_name);
    if (iteration_state < 0) return 0;
    int status = evaluation_pass(w);
    if (status != 0) return status;
    if (counts.na > 0) {
      AbsorptivityArrays arrays = absorptivity_arrays(w, counts);
      status = estimate_absorptivities(arrays);
      if (status != 0) return status;
    }
  }
}

// --- Phase 6 ----------------------------------------------------------------

// Estimated standard deviations of every set that takes part, scaled by
// f = sqrt(NFD/DF) so that they estimate the deviations of single data.
void write_set_deviations(double f) {
  write_formatted(output_unit, "(2X,40HSET  SD(VOL)   VOL/POT  SD(POT)    POT. )");
  for (int set = 1; set <= set_count; ++set) {
    if (fit_word(set, 1) <= 0) continue;
    write_formatted(output_unit, "(/1X,1H*,I2,2H* )", static_cast<std::int32_t>(set));
    double& estvol = real_pool[pos_estvol + set - 1];
    estvol = f * estvol;
    if (real_pool[pos_sdvol + set - 1] > 0.0) write_formatted(output_unit, "(1H+,5X, 1PG10.3)", estvol);
    double& estvp = real_pool[pos_estvp + set - 1];
    estvp = f * estvp;
    if (real_pool[pos_sdvp + set - 1] > 0.0) write_formatted(output_unit, "(1H+,15X,1PG10.3)", estvp);
    int start = set_start(set);
    int npot = header(start, set_pot_count);
    int pot_list = start + set_header_length + header(start, set_curve_length);
    bool first = true;
    for (int k = 1; k <= npot; ++k) {
      if (!(sdpot(k, set) > 0.0)) continue;
      if (!first) write_formatted(output_unit, "(1X)");
      first = false;
      estpot(k, set) = f * estpot(k, set);
      write_formatted(output_unit, "(1H+,25X,1PG10.3,2H (,I2,2H) )", estpot(k, set),
                      static_cast<std::int32_t>(int_pool[pot_list + k]));
    }
  }
}

// Estimated SD(ABS) per wavelength of the absorbance sets, ten sets a block.
void write_absorbance_deviations(double f, int labels) {
  int nw = wavelength_count, nsa = absorbance_set_count;
  for (int k = 0; k < nw * nsa; ++k) real_pool[pos_estabs + k] *= f;
  const char blank = ' ';
  for (int first = 1; first <= nsa; first += max_sets_per_block) {
    int last = first + max_sets_per_block - 1;
    if (last > nsa) last = nsa;
    begin_write(output_unit, "(/5H ABS.,11(A1,4H SET,I3,2X))");
    for (int set = first; set <= last; ++set) {
      write_item(char_item(blank));
      write_item(static_cast<std::int32_t>(set));
    }
    end_write();
    for (int wl = 1; wl <= nw; ++wl) {
      begin_write(output_unit, "(1X,I3,1X,1P11G10.3)");
      write_item(static_cast<std::int32_t>(labels > 0 ? int_pool[labels + wl - 1] : 0));
      for (int set = first; set <= last; ++set) write_item(real_pool[pos_estabs + (set - 1) * nw + wl - 1]);
      end_write();
    }
  }
}

// Phase 6, items 1 to 4: the final absorbance pass, the fitted-data summary
// and the estimated standard deviations.  Result 0 or the failure code of
// the absorbance pass.
int write_final_summary(const WorkArrays& w, const SetPreparationCounts& counts) {
  if (counts.na > 0) {
    for (int k = 0; k < wavelength_count * absorbance_set_count; ++k) real_pool[pos_estabs + k] = 0.0;
    AbsorptivityArrays arrays = absorptivity_arrays(w, counts);
    int status = estimate_absorptivities(arrays);
    if (status != 0) return status;
  }
  int parameters = refined_count + estimated_coloured_count * wavelength_count;
  write_formatted(output_unit,
                  "(/,4X,22HNUMBER OF FITTED DATA=,I5,5X,18HNUMBER OF REFINED ,11HPARAMETERS=,I5,5X,"
                  "18HDEGREE OF FREEDOM=,F7.0,/,4X,8HFITTING ,13HPARAMETER =  ,1P,G12.5,"
                  "32H  =SQRT(SUM(WEIGHT*RESIDUAL**2)/,12HDEGR.FREED.),/,"
                  "40H SD=ESTIMATED STANDARD DEVIATION IN SET=,"
                  "53HSQRT(SUM IN SET(RESIDUAL**2)/NFD IN SET)*SQRT(NFD/DF))",
                  static_cast<std::int32_t>(counts.nfd), static_cast<std::int32_t>(parameters),
                  degrees_of_freedom, fitting_sum);
  double f = std::sqrt(counts.nfd / degrees_of_freedom);
  write_set_deviations(f);
  if (counts.na > 0) write_absorbance_deviations(f, w.labels);
  return 0;
}

// Multiplier of set species s in the total of diagram species d: how many
// units of d one formula unit of s holds.
int diagram_multiplier(int d, int s) {
  int nc = component_count;
  if (d <= nc) {
    if (s <= nc) return s == d ? 1 : 0;
    return stoich(d, s);
  }
  if (s <= nc) return stoich(s, d);
  int sum = 0;
  for (int k = 1; k <= nc; ++k) sum += stoich(k, s) * stoich(k, d);
  return sum;
}

// The species of the set drawn in its distribution diagram; none when the
// diagram species is out of range, when a species would enter with a
// negative share or when more than 20 species hold the diagram species.
DiagramList build_diagram_list(int set) {
  DiagramList list;
  int d = calculation_options.diagram_species;
  if (d < 1 || d > species_count) return list;
  int nlt = int_pool[pos_nlt + set - 1];
  for (int j = 1; j <= nlt; ++j) {
    int mu = diagram_multiplier(d, list_entry(set, j));
    if (mu < 0 || (mu > 0 && list.count == max_diagram_species)) {
      list.count = 0;
      return list;
    }
    if (mu > 0) {
      list.species[list.count] = j;
      list.multiplier[list.count] = mu;
      ++list.count;
    }
  }
  return list;
}

// The set's data for its report, the model and the names of its species
// being in the per-set work region.
SetReportData report_data(int set, const SetBlock& block, const WorkArrays& w,
                          const OutputPositions& out) {
  SetReportData d;
  int ncs = block.components, nlt = block.species;
  d.set_number = set;
  d.set_start = set_start(set);
  d.report_option = calculation_options.report_option;
  d.simulation_option = calculation_options.simulation_option;
  d.diagram_species = calculation_options.diagram_species;
  d.diagram_width = 10.0 * calculation_options.diagram_scale;
  d.species_count = nlt;
  d.species_list = pos_set_species + (set - 1) * species_dimension;
  d.stoichiometry = w.low;
  d.constants = w.low + ncs * nlt;
  d.names = d.constants + nlt;
  d.diagram = build_diagram_list(set);
  d.total_flag = block.total_flag;
  d.coupling_flag = block.coupling_flag;
  d.electrode_count = block.electrodes;
  int column = (set - 1) * max_pot_count;
  d.sd_vol = pos_sdvol + set - 1;
  d.est_vol = pos_estvol + set - 1;
  d.sd_pot = pos_sdpot + column;
  d.est_pot = pos_estpot + column;
  d.add = pos_add + column;
  d.mult = pos_mult + column;
  d.sd_abs = pos_sdabs + set - 1;
  d.calculated = out.calculated;
  d.coupled = out.coupled;
  d.coloured_count = block.selected > 0 ? coloured_count : 0;
  d.wavelength_count = wavelength_count;
  d.eps = pos_eps;
  d.concentrations = out.conc;
  d.first_abs_column = set <= absorbance_set_count ? int_pool[pos_first_abs + set - 1] : 0;
  return d;
}

// Two name words of every set species, in list order, behind the constants.
void copy_species_names(int set, int names) {
  int nlt = int_pool[pos_nlt + set - 1];
  for (int j = 1; j <= nlt; ++j) {
    int s = list_entry(set, j);
    real_pool[names + 2 * (j - 1)] = real_pool[pos_name + 2 * (s - 1)];
    real_pool[names + 2 * (j - 1) + 1] = real_pool[pos_name + 2 * (s - 1) + 1];
  }
}

// Phase 6, item 6: the set report of every set that takes part.
void write_set_reports(const WorkArrays& w) {
  OutputPositions out = first_outputs(w);
  int simulation = calculation_options.simulation_option;
  if (simulation < 0) simulation = -simulation;
  for (int set = 1; set <= set_count; ++set) {
    if (fit_word(set, 1) <= 0) continue;
    SetBlock block{};
    fill_set_block(set, w, block);
    SetReportData d = report_data(set, block, w, out);
    copy_species_names(set, d.names);
    // A simulated coupled titration shows its volume error through electrode 1.
    double kept_sdpot = 0.0;
    bool uncoupled = simulation * block.coupling_flag >= 2 && block.total_flag > 0;
    if (uncoupled) {
      d.coupling_flag = 0;
      d.electrode_count = 1;
      kept_sdpot = sdpot(1, set);
      sdpot(1, set) = real_pool[pos_sdvol + set - 1] / real_pool[pos_sdvp + set - 1];
    }
    report_set(d);
    // The weighting of the set stays as given for a later calculation.
    if (uncoupled) sdpot(1, set) = kept_sdpot;
    advance_outputs(block, out);
  }
}

bool reports_wanted() {
  int option = calculation_options.report_option;
  long long limit = calculation_options.report_limit;
  return option > 0 && (limit + iteration_state) * limit >= 0;
}

// --- Phase 7 ----------------------------------------------------------------

// The coloured-species list after an admission or elimination: a species
// admitted from the window of estimated spectra joins the estimated ones,
// and estimated species that left the model move behind them with their
// absorptivity columns cleared.
void update_coloured_list() {
  int list = pos_coloured_list;
  int nu = estimated_coloured_count;
  int nu0 = calculation_options.key11_estimated_count;
  auto swap_entries = [list](int a, int b) {
    std::int32_t t = int_pool[list + a - 1];
    int_pool[list + a - 1] = int_pool[list + b - 1];
    int_pool[list + b - 1] = t;
  };
  if (iteration_state == -4) {
    for (int j = nu + 1; j <= nu0; ++j) {
      if (int_pool[list + j - 1] != admitted_species) continue;
      swap_entries(j, nu + 1);
      ++nu;
      break;
    }
  }
  int nw = wavelength_count;
  for (int j = 1; j <= nu;) {
    int s = int_pool[list + j - 1];
    if (s <= component_count || int_pool[pos_flag + s - 1] >= 0) {
      ++j;
      continue;
    }
    swap_entries(j, nu);
    for (int wl = 0; wl < nw; ++wl) {
      real_pool[pos_eps + (j - 1) * nw + wl] = real_pool[pos_eps + (nu - 1) * nw + wl];
      real_pool[pos_eps + (nu - 1) * nw + wl] = 0.0;
    }
    --nu;
  }
  estimated_coloured_count = nu;
}

int present_species() {
  int n = component_count;
  for (int s = component_count + 1; s <= species_count; ++s) {
    if (int_pool[pos_flag + s - 1] >= 0) ++n;
  }
  return n;
}

// Normal end of a calculation: END OF TASK, and the request to end the run
// when the refinement ran out of iterations and the end option asks for it.
int end_normally(KeyCard& card) {
  int result = 0;
  if (iteration_state >= -3) {
    report_message(msg_end_of_task, 0);
    if (iteration_state == -2 && calculation_options.end_option > 1) result = 1;
    return result;
  }
  update_coloured_list();
  card.integers[4] = present_species();
  card.integers[6] = estimated_coloured_count;
  report_message(msg_end_of_task, 0);
  return result;
}

// Failure end: the message of `code`, END OF TASK, and whether the run goes
// on (end option 0 lets failures of the calculation itself pass).
int end_after_failure(int code, int key) {
  int end_option = calculation_options.end_option;
  int result = code;
  report_message(code, key);
  if (code > msg_key_error && end_option == 0) result = 0;
  iteration_state = -2;
  report_message(msg_end_of_task, 0);
  if (end_option > 1) result = 1;
  return result;
}

}  // namespace

int calculation_driver(KeyCard& card, TextWord (&current_title)[20], int int_work_start,
                       int free_real_start, int estabs_start, int first_absorbance_label) {
  int key = card.key;
  if (iteration_state >= -3) {
    calculation_first_label = first_absorbance_label;
    int status = read_model_cards(card, current_title, calculation_options, key);
    if (status != 0) return end_after_failure(status, key);
  }
  build_refined_list();

  SetPreparationCounts counts{};
  int status = prepare_sets(pos_a, pos_flag, pos_refined, pos_set_species, pos_param_index, pos_nlr,
                            pos_nlt, pos_coloured_list, pos_coloured_pos, pos_first_abs, pos_sdvol,
                            pos_sdvp, pos_sdabs, pos_sdpot, pos_add, pos_mult, pos_fit, current_title,
                            calculation_first_label, counts);
  if (status != 0) return end_after_failure(msg_senseless_task, card.key);

  int parameters = refined_count + estimated_coloured_count * wavelength_count;
  degrees_of_freedom = static_cast<double>(counts.nfd - parameters);
  if (degrees_of_freedom <= 0.0) degrees_of_freedom = counts.nfd;
  WorkArrays w{};
  status = place_work_arrays(counts, int_work_start, free_real_start, estabs_start, w);
  if (status != 0) return end_after_failure(status, card.key);

  status = refine(w, counts);
  if (status == 0) status = write_final_summary(w, counts);
  if (status != 0) return end_after_failure(status, card.key);

  int result = 0;
  if (refined_count > 0 && iteration_state == -3) result = msg_miscalculation;
  if (reports_wanted()) write_set_reports(w);
  if (result >= 1) return end_after_failure(result, card.key);
  return end_normally(card);
}

}  // namespace zeltran
