// Access to the set record and the stored logarithms for the set report.
#include "reports/set_report_data.h"

#include <cmath>
#include <cstdint>

#include "input/storage.h"

namespace zeltran {

namespace {

// True when `length` words from `start` lie inside a pool of `capacity`
// words (an empty region is always inside).
bool region_fits(std::int64_t start, std::int64_t length, int capacity) {
  // Positions are 1-based and computed in 64 bits, so start + length cannot overflow. Example:
  // start 10 and length 5 fit a capacity of 14, since the last word is 14.
  if (length <= 0) return true;
  return start >= 1 && start + length - 1 <= capacity;
}

bool set_record_fits(const SetReportData& d) {
  // The header is checked first, because every later word is read from it.
  if (!region_fits(d.set_start + 1, set_header_length, int_capacity)) return false;
  int columns = set_word(d, set_column_count);
  int tots = set_word(d, set_tot_count);
  int pots = set_word(d, set_pot_count);
  int volumetric = set_word(d, set_volumetric);
  int points = set_word(d, set_point_count);
  int curves = set_word(d, set_curve_count);
  if (tots < 1 || pots < 0 || points < 0 || curves < 0) return false;
  if (volumetric != 0 && volumetric != 1) return false;
  // The point record must hold the logarithms, the volume and the potentials that
  // residual_measured_position reads.
  if (columns < tots + volumetric + pots) return false;
  // A volumetric set stores one curve end per curve after the column list, and curve_last_point
  // reads them there.
  std::int64_t list_length = std::int64_t{columns} + (volumetric ? curves : 0);
  if (!region_fits(std::int64_t{d.set_start} + set_header_length + 1, list_length,
                   int_capacity)) {
    return false;
  }
  // The point block holds points records of columns entries each.
  if (!region_fits(set_word(d, set_point_start), std::int64_t{points} * columns,
                   real_capacity)) {
    return false;
  }
  return true;
}

bool species_fit(const SetReportData& d) {
  int tots = set_word(d, set_tot_count);
  std::int64_t nss = d.species_count;
  if (nss < tots) return false;
  if (!region_fits(d.species_list, nss, int_capacity)) return false;
  // The stoichiometry matrix holds tots coefficients for each set species.
  if (!region_fits(d.stoichiometry, tots * nss, real_capacity)) return false;
  if (!region_fits(d.constants, nss, real_capacity)) return false;
  if (!region_fits(d.names, 2 * nss, real_capacity)) return false;
  if (d.diagram.count < 0 || d.diagram.count > max_diagram_species) return false;
  for (int m = 0; m < d.diagram.count; ++m) {
    // Diagram entries must be set-species indexes from 1 to NSS.
    if (d.diagram.species[m] < 1 || d.diagram.species[m] > nss) return false;
  }
  return true;
}

bool residual_inputs_fit(const SetReportData& d) {
  std::int64_t points = set_word(d, set_point_count);
  // The electrode count is bounded by the set's potentials, so every POT entry stays inside the
  // point record.
  if (d.electrode_count < 0 || d.electrode_count > set_word(d, set_pot_count)) return false;
  if (d.total_flag > 0) {
    if (!region_fits(d.sd_vol, 1, real_capacity) || !region_fits(d.est_vol, 1, real_capacity)) {
      return false;
    }
    // One calculated value is read per point.
    if (!region_fits(d.calculated, points, real_capacity)) return false;
    // The measured total of a set without curves is the first entry of the
    // point's own curve record.
    if (set_word(d, set_volumetric) == 0 &&
        (set_word(d, set_curve_count) < points || set_word(d, set_curve_length) < 1 ||
         !region_fits(set_word(d, set_curve_start),
                      points * set_word(d, set_curve_length), real_capacity))) {
      return false;
    }
  }
  // One coupled residual is read per point.
  if (d.coupling_flag > 0 && !region_fits(d.coupled, points, real_capacity)) return false;
  int e = d.electrode_count;
  if (!region_fits(d.sd_pot, e, real_capacity) || !region_fits(d.est_pot, e, real_capacity) ||
      !region_fits(d.add, e, real_capacity) || !region_fits(d.mult, e, real_capacity)) {
    return false;
  }
  // An SD position of zero means no absorbance data and needs no room.
  return d.sd_abs == 0 || region_fits(d.sd_abs, 1, real_capacity);
}

bool absorbance_inputs_fit(const SetReportData& d) {
  // Without a positive SDABS and at least one coloured species, no absorbance data is read, so
  // there is nothing to check.
  if (d.sd_abs < 1 || !(real_pool[d.sd_abs] > 0.0) || d.coloured_count <= 0) return true;
  std::int64_t points = set_word(d, set_point_count);
  std::int64_t ncol = d.coloured_count;
  std::int64_t nw = d.wavelength_count;
  if (nw < 0) return false;
  if (!region_fits(d.eps, nw * ncol, real_capacity)) return false;
  if (!region_fits(d.concentrations, ncol * points, real_capacity)) return false;
  // The nw absorbances f..f+nw-1 must lie inside the point record.
  if (nw > 0 && (d.first_abs_column < 1 ||
                 d.first_abs_column + nw - 1 > set_word(d, set_column_count))) {
    return false;
  }
  return true;
}

}  // namespace

int check_set_report_data(const SetReportData& d) {
  // The set record is checked first, since the later checks read its words.
  if (!set_record_fits(d)) return 1;
  if (!species_fit(d)) return 1;
  // The residual and absorbance regions matter only when residual blocks are printed (options 1
  // and 2).
  bool residuals = d.report_option == 1 || d.report_option == 2;
  if (residuals && !residual_inputs_fit(d)) return 1;
  if (residuals && !absorbance_inputs_fit(d)) return 1;
  return 0;
}

int set_word(const SetReportData& d, int word) { return int_pool[d.set_start + word]; }

int set_species_number(const SetReportData& d, int j) {
  return int_pool[d.species_list + j - 1];
}

TextWord set_species_name(const SetReportData& d, int j, int w) {
  return real_word_text(real_pool[d.names + 2 * (j - 1) + (w - 1)]);
}

int report_curve_count(const SetReportData& d) {
  return set_word(d, set_volumetric) == 1 ? set_word(d, set_curve_count) : 1;
}

int curve_last_point(const SetReportData& d, int c) {
  int points = set_word(d, set_point_count);
  if (set_word(d, set_volumetric) != 1) return points;
  int previous = 0;
  for (int k = 1; k <= c; ++k) {
    // The curve ends follow the header and the column list. Each end is clamped to points and
    // never falls below the previous one. Example: ends 5, 3, 12 with 10 points give 5, 5 and 10
    // for c = 1, 2, 3.
    int end = int_pool[d.set_start + set_header_length + set_word(d, set_column_count) + k];
    if (end > points) end = points;
    if (end > previous) previous = end;
  }
  return previous;
}

int point_entry(const SetReportData& d, int p, int k) {
  // Point records lie one after another, column_count entries each.
  return set_word(d, set_point_start) + (p - 1) * set_word(d, set_column_count) + (k - 1);
}

double species_concentration(const SetReportData& d, int p, int j) {
  int tots = set_word(d, set_tot_count);
  // A component's entry holds the natural logarithm of its free concentration.
  if (j <= tots) return std::exp(real_pool[point_entry(d, p, j)]);
  // Same summation order as the solver, so the printed value is the one
  // the refinement worked with.
  double s = real_pool[d.constants + j - 1];
  // ln beta plus the sum of each stoichiometric coefficient times the component's logarithm gives
  // the log of the complex concentration.
  int column = d.stoichiometry + (j - 1) * tots;
  for (int k = 1; k <= tots; ++k) {
    s = s + real_pool[column + k - 1] * real_pool[point_entry(d, p, k)];
  }
  return std::exp(s);
}

double point_pc(const SetReportData& d, int p) {
  // lg_e turns the stored natural logarithm decadic.
  return -lg_e * real_pool[point_entry(d, p, 1)];
}

}  // namespace zeltran
