// A small calculation laid out in the pools for the absorptivity tests: set
// records with absorbance columns, the coloured-species list, EPS, C, the
// derivative store and the work arrays, each followed by a guard word; and
// the report unit attached to a temporary file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/report_capture.h"
#include "format/formatted_records.h"
#include "input/storage.h"
#include "photometry/absorptivities.h"

namespace zeltran::testing {

struct FixtureSet {
  int points;
  double sdabs;            // <= 0: the set takes no part
  std::vector<int> params;  // global parameter numbers of its refined constants
};

constexpr double guard_value = 7777.5;
constexpr int first_species = 11;  // coloured species k is species 10 + k
constexpr int tot_entries = 2;     // TOT columns before the absorbances

class AbsorptivityFixture : public ::testing::Test {
 public:
  void SetUp() override {
    reset_global_state(12345);
    report_.open();
  }
  void TearDown() override { report_.discard(); }

  // Lays out NW wavelengths, NCOL coloured species (the first NU estimated),
  // NP refined parameters and the sets.  Each point record holds the TOT
  // columns, an unused absorbance column, the NW used ones and another
  // unused one, so that a wrong column shows as a huge absorbance.
  void carve(int nw, int ncol, int nu, int np, const std::vector<FixtureSet>& sets) {
    sets_ = sets;
    guards_.clear();
    wavelength_count = nw;
    coloured_count = ncol;
    estimated_coloured_count = nu;
    refined_count = np;
    absorbance_set_count = static_cast<int>(sets.size());
    set_count = absorbance_set_count;
    species_count = 10 + ncol + 2;
    columns_ = tot_entries + nw + 2;
    first_column_ = tot_entries + 2;

    int header = 0, real = 1;
    headers_.clear();
    for (const FixtureSet& set : sets) {
      headers_.push_back(header);
      int_pool[header + set_int_length] = set_header_length + columns_;
      int_pool[header + set_point_start] = real;
      int_pool[header + set_point_count] = set.points;
      int_pool[header + set_tot_count] = tot_entries;
      int_pool[header + set_curve_length] = tot_entries;
      int_pool[header + set_pot_end] = tot_entries;
      int_pool[header + set_column_count] = columns_;
      for (int c = 1; c <= columns_; ++c) {
        int_pool[header + set_header_length + c] = c <= tot_entries ? c : 390 + 10 * (c - tot_entries);
      }
      for (int v = 0; v < set.points * columns_; ++v) real_pool[real + v] = 1.0e6;
      header += set_header_length + columns_;
      real += set.points * columns_;
    }
    int_used = header;
    real_used = real - 1;

    const int nsa = absorbance_set_count;
    int pos = int_used + 1;
    a.nlr = take_int(pos, nsa);
    a.param_index_ld = np + 1;
    a.param_index = take_int(pos, a.param_index_ld * nsa);
    a.first_abs = take_int(pos, nsa);
    a.labels = take_int(pos, nw);
    a.coloured_list = take_int(pos, ncol);
    for (int i = 1; i <= nsa; ++i) {
      const FixtureSet& set = sets[i - 1];
      int_pool[a.nlr + i - 1] = tot_entries + static_cast<int>(set.params.size());
      for (size_t q = 0; q < set.params.size(); ++q) {
        int_pool[a.param_index + (i - 1) * a.param_index_ld + static_cast<int>(q)] = set.params[q];
      }
      int_pool[a.first_abs + i - 1] = first_column_;
    }
    for (int j = 1; j <= nw; ++j) int_pool[a.labels + j - 1] = label(j);
    for (int k = 1; k <= ncol; ++k) int_pool[a.coloured_list + k - 1] = 10 + k;

    int points = 0, derivatives = 0;
    for (const FixtureSet& set : sets) {
      if (set.sdabs > 0.0) {
        points += set.points;
        derivatives += set.points * static_cast<int>(set.params.size()) * ncol;
      }
    }
    int rpos = real_used + 2;
    a.names = take_real(rpos, 2 * species_count);
    a.eps = take_real(rpos, nw * ncol);
    a.sdabs = take_real(rpos, nsa);
    a.estabs = take_real(rpos, nw * nsa);
    a.conc_count = points * ncol;
    a.conc = take_real(rpos, a.conc_count);
    a.derivative_count = derivatives;
    a.derivatives = take_real(rpos, derivatives);
    a.s = take_real(rpos, nu * nu);
    a.diag = take_real(rpos, nu);
    a.rhs = take_real(rpos, nu);
    a.rpar = take_real(rpos, nu * np);
    a.vec = take_real(rpos, np);
    a.h = take_real(rpos, np * np);
    a.g = take_real(rpos, np);
    a.sdeps = take_real(rpos, nw * nu);
    a.mc = take_real(rpos, nw * nu);
    for (int s = 1; s <= species_count; ++s) {
      char word[16];
      std::snprintf(word, sizeof word, "S%03d", s);
      real_pool[a.names + 2 * (s - 1)] = text_real_word(text_word(word));
      real_pool[a.names + 2 * (s - 1) + 1] = text_real_word(text_word("AQ"));
    }
    for (int i = 1; i <= nsa; ++i) real_pool[a.sdabs + i - 1] = sets[i - 1].sdabs;
  }

  static int label(int j) { return 400 + 10 * j; }

  // --- Elements -------------------------------------------------------------
  double& eps(int j, int k) { return real_pool[a.eps + (k - 1) * wavelength_count + j - 1]; }
  double& sdeps(int j, int k) { return real_pool[a.sdeps + (k - 1) * wavelength_count + j - 1]; }
  double& mc(int j, int k) { return real_pool[a.mc + (k - 1) * wavelength_count + j - 1]; }
  double& estabs(int j, int i) { return real_pool[a.estabs + (i - 1) * wavelength_count + j - 1]; }
  double& h(int r, int c) { return real_pool[a.h + (c - 1) * refined_count + r - 1]; }
  double& g(int l) { return real_pool[a.g + l - 1]; }
  // Absorbance of set i, point p, used wavelength j.
  double& absorbance(int i, int p, int j) {
    const int start = int_pool[headers_[i - 1] + set_point_start];
    return real_pool[start + (p - 1) * columns_ + first_column_ - 1 + j - 1];
  }
  // Concentration column of point p of set i (sets with SD(ABS) > 0 only).
  int column(int i, int p) const {
    int before = 0;
    for (int m = 1; m < i; ++m) {
      if (sets_[m - 1].sdabs > 0.0) before += sets_[m - 1].points;
    }
    return before + p;
  }
  double& conc(int k, int point) { return real_pool[a.conc + (point - 1) * coloured_count + k - 1]; }
  // Store value for set i, point p, the set's q-th parameter, species k.
  double& derivative(int i, int p, int q, int k) {
    int before = 0;
    for (int m = 1; m < i; ++m) {
      const FixtureSet& set = sets_[m - 1];
      if (set.sdabs > 0.0) before += set.points * static_cast<int>(set.params.size()) * coloured_count;
    }
    const int np = static_cast<int>(sets_[i - 1].params.size());
    return real_pool[a.derivatives + before + ((p - 1) * np + (q - 1)) * coloured_count + k - 1];
  }

  bool guards_intact() const {
    for (int pos : guards_) {
      if (real_pool[pos] != guard_value) return false;
    }
    return true;
  }

  // The records written so far (terminators removed); the report then
  // starts again on a fresh file.
  std::vector<std::string> report_lines() {
    std::vector<std::string> lines = report_.records();
    report_.open();
    return lines;
  }

  // A reproducible value in [low, high).
  double next_value(double low, double high) {
    seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
    const double unit = static_cast<double>(seed_ >> 11) / 9007199254740992.0;
    return low + (high - low) * unit;
  }

  AbsorptivityArrays a{};
  std::vector<FixtureSet> sets_;

 private:
  static int take_int(int& pos, int length) {
    const int start = pos;
    pos += length;
    return start;
  }
  int take_real(int& pos, int length) {
    const int start = pos;
    pos += length;
    real_pool[pos] = guard_value;
    guards_.push_back(pos);
    ++pos;
    return start;
  }

  int columns_ = 0;
  int first_column_ = 0;
  std::vector<int> headers_;
  std::vector<int> guards_;
  ReportCapture report_;
  unsigned long long seed_ = 88172645463325252ULL;
};

// --- Dense reference algebra (row-major, test side only) ---------------------

using Matrix = std::vector<std::vector<double>>;

inline Matrix inverse(Matrix m) {
  const size_t n = m.size();
  Matrix inv(n, std::vector<double>(n, 0.0));
  for (size_t i = 0; i < n; ++i) inv[i][i] = 1.0;
  for (size_t c = 0; c < n; ++c) {
    size_t pivot = c;
    for (size_t r = c + 1; r < n; ++r) {
      if (std::abs(m[r][c]) > std::abs(m[pivot][c])) pivot = r;
    }
    std::swap(m[c], m[pivot]);
    std::swap(inv[c], inv[pivot]);
    const double p = m[c][c];
    for (size_t k = 0; k < n; ++k) {
      m[c][k] /= p;
      inv[c][k] /= p;
    }
    for (size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = m[r][c];
      for (size_t k = 0; k < n; ++k) {
        m[r][k] -= f * m[c][k];
        inv[r][k] -= f * inv[c][k];
      }
    }
  }
  return inv;
}

inline std::vector<double> multiply(const Matrix& m, const std::vector<double>& v) {
  std::vector<double> out(m.size(), 0.0);
  for (size_t r = 0; r < m.size(); ++r) {
    for (size_t c = 0; c < v.size(); ++c) out[r] += m[r][c] * v[c];
  }
  return out;
}

}  // namespace zeltran::testing
