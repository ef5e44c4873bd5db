// A small set laid into the pools by hand, the set data that point at it,
// and a report unit whose records can be read back (CR LF removed,
// carriage-control characters kept).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/report_capture.h"
#include "format/formatted_records.h"
#include "input/storage.h"
#include "reports/set_report_data.h"

namespace zeltran::testing {

// Shape of the hand-made set.
struct SetShape {
  int tots = 1;
  int volumetric = 0;
  int pots = 0;
  std::vector<int> abs_labels;
  int points = 1;
  std::vector<int> curve_ends;  // volumetric sets
};

class ReportFixture : public ::testing::Test {
 protected:
  void SetUp() override { start_report(); }
  void TearDown() override { report_.discard(); }

  // A fresh state for another case of a table: pools, set data and report.
  void restart() {
    TearDown();
    d = SetReportData{};
    start_report();
  }

  void start_report() {
    reset_global_state(0);
    report_.open();
  }

  // Closes the report unit and returns its records.
  std::vector<std::string> records() { return report_.records(); }

  int alloc_real(int n) {
    int at = real_next_;
    real_next_ += n;
    return at;
  }
  int alloc_int(int n) {
    int at = int_next_;
    int_next_ += n;
    return at;
  }

  // Lays the set record at S = 0 and its real region from real position 1;
  // the data point at it.  Species lists and arrays come behind.
  void build_set(int tots, int volumetric, int pots, int points,
                 std::vector<int> curve_ends = {}, std::vector<int> abs_labels = {}) {
    SetShape shape;
    shape.tots = tots;
    shape.volumetric = volumetric;
    shape.pots = pots;
    shape.points = points;
    shape.curve_ends = std::move(curve_ends);
    shape.abs_labels = std::move(abs_labels);
    build_set(shape);
  }
  void build_set(const SetShape& s) {
    int columns = s.tots + s.volumetric + s.pots + static_cast<int>(s.abs_labels.size());
    int curves = s.volumetric ? static_cast<int>(s.curve_ends.size()) : s.points;
    int curve_length = s.tots + s.volumetric;
    int* h = int_pool;  // header word k at int_pool[k]
    h[set_volumetric] = s.volumetric;
    h[set_measured_count] = columns - s.tots;
    h[set_point_count] = s.points;
    h[set_pot_count] = s.pots;
    h[set_curve_count] = curves;
    h[set_tot_count] = s.tots;
    h[set_curve_length] = curve_length;
    h[set_pot_end] = curve_length + s.pots;
    h[set_column_count] = columns;
    int list = set_header_length + 1;
    for (int k = 1; k <= s.tots; ++k) int_pool[list++] = k;
    if (s.volumetric) int_pool[list++] = 0;
    for (int k = 1; k <= s.pots; ++k) int_pool[list++] = k;
    for (int label : s.abs_labels) int_pool[list++] = label;
    if (s.volumetric) {
      for (int end : s.curve_ends) int_pool[list++] = end;
    }
    h[set_int_length] = list - 1;
    int_next_ = list;
    h[set_burette_start] = 1;
    h[set_curve_start] = 1 + s.volumetric * s.tots;
    h[set_point_start] = h[set_curve_start] + curves * curve_length;
    real_next_ = h[set_point_start] + s.points * columns;
    h[set_real_length] = real_next_ - 1;
    d.set_start = 0;
    d.set_number = 1;
  }

  // Species of the set: global numbers, names, and for every complex
  // (after the tot_count components) its coefficients and ln beta.
  void set_species(const std::vector<int>& numbers, const std::vector<std::string>& names,
                   const std::vector<std::vector<double>>& coefficients = {},
                   const std::vector<double>& ln_beta = {}) {
    int tots = int_pool[set_tot_count];
    int nss = static_cast<int>(numbers.size());
    d.species_count = nss;
    d.species_list = alloc_int(nss);
    for (int j = 0; j < nss; ++j) int_pool[d.species_list + j] = numbers[j];
    d.names = alloc_real(2 * nss);
    for (int j = 0; j < nss; ++j) {
      std::string n = names[j] + std::string(8, ' ');
      real_pool[d.names + 2 * j] = text_real_word(text_word(n.substr(0, 4).c_str()));
      real_pool[d.names + 2 * j + 1] = text_real_word(text_word(n.substr(4, 4).c_str()));
    }
    d.stoichiometry = alloc_real(tots * nss);
    d.constants = alloc_real(nss);
    for (size_t c = 0; c < coefficients.size(); ++c) {
      int j = tots + static_cast<int>(c);
      for (int k = 0; k < tots; ++k) {
        real_pool[d.stoichiometry + j * tots + k] = coefficients[c][k];
      }
      real_pool[d.constants + j] = ln_beta[c];
    }
  }

  // Entry k of the point record of point p.
  double& point(int p, int k) {
    return real_pool[int_pool[set_point_start] + (p - 1) * int_pool[set_column_count] + k - 1];
  }
  // Entry k of curve record c.
  double& curve_entry(int c, int k) {
    return real_pool[int_pool[set_curve_start] + (c - 1) * int_pool[set_curve_length] + k - 1];
  }

  // The driver's arrays of the set (given and estimated SDs, electrodes).
  void set_deviations(double sdvol, double estvol, const std::vector<double>& sdpot = {},
                      const std::vector<double>& estpot = {}, const std::vector<double>& add = {},
                      const std::vector<double>& mult = {}) {
    d.sd_vol = alloc_real(1);
    d.est_vol = alloc_real(1);
    real_pool[d.sd_vol] = sdvol;
    real_pool[d.est_vol] = estvol;
    int e = static_cast<int>(sdpot.size());
    d.electrode_count = e;
    d.sd_pot = alloc_real(e > 0 ? e : 1);
    d.est_pot = alloc_real(e > 0 ? e : 1);
    d.add = alloc_real(e > 0 ? e : 1);
    d.mult = alloc_real(e > 0 ? e : 1);
    for (int l = 0; l < e; ++l) {
      real_pool[d.sd_pot + l] = sdpot[l];
      real_pool[d.est_pot + l] = estpot[l];
      real_pool[d.add + l] = add[l];
      real_pool[d.mult + l] = mult[l];
    }
    d.sd_abs = alloc_real(1);
    real_pool[d.sd_abs] = -1.0;
  }

  SetReportData d;
  ReportCapture report_;
  int real_next_ = 1;
  int int_next_ = 1;
};

// Index of the first record equal to `text` at or after `from`, or -1.
inline int find_record(const std::vector<std::string>& r, const std::string& text,
                       size_t from = 0) {
  for (size_t i = from; i < r.size(); ++i) {
    if (r[i] == text) return static_cast<int>(i);
  }
  return -1;
}

// Number of records that begin with `prefix`.
inline int count_prefix(const std::vector<std::string>& r, const std::string& prefix) {
  int n = 0;
  for (const std::string& s : r) n += s.compare(0, prefix.size(), prefix) == 0;
  return n;
}

}  // namespace zeltran::testing
