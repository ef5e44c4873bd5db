// Whole calculations through the built program: refinement back to known
// constants from data computed here, the message paths of a calculation and
// the end options of the key-10 card.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <cstdio>
#include <string>
#include <vector>

#include "../control/whole_run.h"

namespace zeltran::testing {
namespace {

// Converts lg beta to natural logarithms, and also serves as the Newton step limit of one decade
// in ln units.
const double ln10 = std::log(10.0);

// --- An independent equilibrium calculation ---------------------------------

struct Complex {
  double lg_beta;
  // Coefficients may be negative: OH is written {-1, 0}, one H removed.
  std::vector<int> composition;  // one coefficient per component
};

// Log free concentrations for the given totals: Newton's method on the mass
// balances in the logarithms, with the step limited to one decade.
std::vector<double> solve_free(const std::vector<double>& totals, const std::vector<Complex>& model,
                               std::vector<double> x) {
  const std::size_t nc = totals.size();
  // Without a start, each log is taken at about half its total, since exp(-0.7) is about 0.497.
  // The 1e-12 keeps the log finite for a zero total.
  if (x.empty()) {
    for (double t : totals) x.push_back(std::log(std::fabs(t) + 1e-12) - 0.7);
  }
  // The solver makes at most 300 Newton steps and returns the last x without reporting whether it
  // converged.
  for (int iteration = 0; iteration < 300; ++iteration) {
    std::vector<double> c(model.size());
    for (std::size_t e = 0; e < model.size(); ++e) {
      // The concentration of a complex is formed in logs: ln c_e = lg beta * ln10 + the sum over k
      // of a_ek * x_k.
      double ln_c = model[e].lg_beta * ln10;
      for (std::size_t k = 0; k < nc; ++k) ln_c += model[e].composition[k] * x[k];
      c[e] = std::exp(ln_c);
    }
    // r is the residual of each mass balance, total minus free minus bound. m is the derivative of
    // the model totals with respect to x, so solving m * step = r moves x toward the balance.
    std::vector<double> r(nc);
    std::vector<double> m(nc * nc, 0.0);
    for (std::size_t k = 0; k < nc; ++k) {
      r[k] = totals[k] - std::exp(x[k]);
      m[k * nc + k] = std::exp(x[k]);
      for (std::size_t e = 0; e < model.size(); ++e) {
        r[k] -= model[e].composition[k] * c[e];
        for (std::size_t j = 0; j < nc; ++j) {
          // The term a_ek * a_ej * c_e is d(a_ek * c_e)/dx_j, because c_e is an exponential of x.
          m[k * nc + j] += model[e].composition[k] * model[e].composition[j] * c[e];
        }
      }
    }
    // Gaussian elimination with partial pivoting.
    for (std::size_t col = 0; col < nc; ++col) {
      std::size_t pivot = col;
      for (std::size_t row = col + 1; row < nc; ++row) {
        if (std::fabs(m[row * nc + col]) > std::fabs(m[pivot * nc + col])) pivot = row;
      }
      for (std::size_t j = 0; j < nc; ++j) std::swap(m[col * nc + j], m[pivot * nc + j]);
      std::swap(r[col], r[pivot]);
      for (std::size_t row = col + 1; row < nc; ++row) {
        double f = m[row * nc + col] / m[col * nc + col];
        for (std::size_t j = col; j < nc; ++j) m[row * nc + j] -= f * m[col * nc + j];
        r[row] -= f * r[col];
      }
    }
    std::vector<double> step(nc);
    double largest = 0.0;
    // Back substitution runs from the last row up; the test k-- > 0 lets the unsigned index stop
    // after row 0.
    for (std::size_t k = nc; k-- > 0;) {
      double sum = r[k];
      for (std::size_t j = k + 1; j < nc; ++j) sum -= m[k * nc + j] * step[j];
      step[k] = sum / m[k * nc + k];
      largest = std::fmax(largest, std::fabs(step[k]));
    }
    // When the largest step exceeds one decade, every step is scaled by the same factor. For
    // example, a largest step of 4.6 is scaled by 0.5, which keeps the direction of the step.
    double scale = largest > ln10 ? ln10 / largest : 1.0;
    for (std::size_t k = 0; k < nc; ++k) x[k] += scale * step[k];
    // The step is applied before this check, so the returned x includes the final tiny correction.
    if (largest < 1e-14) break;
  }
  return x;
}

// --- Cards -------------------------------------------------------------------

// A key card under the default key format (I2,2A4,10I2,5F10.0).
std::string card(int key, const char* name, std::vector<int> integers = {},
                 std::vector<double> reals = {}) {
  char text[96];
  // The key takes two columns and the name is left-justified and cut to eight columns, so "SOLVER"
  // fills "92SOLVER  ".
  std::snprintf(text, sizeof text, "%2d%-8.8s", key, name);
  std::string line = text;
  // Each integer takes two columns, so {3, 1, 1, 1} becomes " 3 1 1 1".
  for (int v : integers) {
    std::snprintf(text, sizeof text, "%2d", v);
    line += text;
  }
  // Padding to 30 columns (2 + 8 + ten 2-column integers) makes the reals start at column 31
  // whatever the integer count; more than ten integers would be cut off.
  line.resize(30, ' ');
  for (double v : reals) {
    std::snprintf(text, sizeof text, "%10.4f", v);
    // Fixed format is kept unless it overflows ten columns or would hide a small nonzero value.
    // For example, 5e-4 becomes " 5.000E-04" instead of "    0.0005".
    if (std::string(text).size() > 10 || (v != 0.0 && std::fabs(v) < 1e-3)) {
      std::snprintf(text, sizeof text, "%10.3E", v);
    }
    line += text;
  }
  return line + "\n";
}

// Data values under (8F10.0), with as many decimals as the fields allow.
std::string data_cards(const std::vector<double>& values) {
  std::string out;
  for (std::size_t k = 0; k < values.size(); ++k) {
    char text[32];
    // Six decimals fit for values below 1000; for example, 257.15 gives "257.150000", exactly ten
    // characters. Wider values fall back to four decimals.
    std::snprintf(text, sizeof text, "%10.6f", values[k]);
    if (std::string(text).size() > 10) std::snprintf(text, sizeof text, "%10.4f", values[k]);
    // Nonzero values below 0.01 take exponent form, so 0.006 is written " 6.000E-03" and keeps its
    // digits.
    if (std::fabs(values[k]) < 0.01 && values[k] != 0.0) {
      std::snprintf(text, sizeof text, "%10.3E", values[k]);
    }
    out += text;
    // The records are ended after every eighth value and after the last one, so an empty list
    // writes nothing.
    if (k % 8 == 7 || k + 1 == values.size()) out += "\n";
  }
  return out;
}

// Tight mass balances, so that the fitted constants are limited by the data
// and not by the solver's tolerance.
std::string tight_solver() {
  return card(92, "SOLVER", {25, 75}, {1e-10, 5e-4, 2.0, 4.0, 3.0});
}

// --- Reading the report --------------------------------------------------------

// lg beta of species `s` in the last table of refined constants.
double final_constant(const std::string& report, int s) {
  // The search starts from the last table header, so the constants of the final refinement are
  // read.
  std::size_t table = report.rfind("NO. LG(BETA) DEVIATION");
  // NAN makes the EXPECT_NEAR checks fail when no table was written.
  if (table == std::string::npos) return NAN;
  std::size_t pos = report.find('\n', table);
  while (pos != std::string::npos && pos + 1 < report.size()) {
    std::size_t end = report.find('\n', pos + 1);
    std::string line = report.substr(pos + 1, end - pos - 1);
    // "(1X,I2,F10.4,...)": the species number in columns 2-3, lg beta in 4-13.
    if (line.size() >= 13 && line[2] != ' ' && line[8] == '.' &&
        std::atoi(line.substr(0, 3).c_str()) == s) {
      // Returns the first matching row after the header. If no row matches before the report ends,
      // the loop stops and the function gives NAN.
      return std::atof(line.substr(3, 10).c_str());
    }
    pos = end;
  }
  return NAN;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  // Each search restarts one character past the last hit, so overlapping occurrences are counted
  // too.
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
    ++n;
  }
  return n;
}

// Counting these boxes tells how many calculations a run finished.
const std::string end_of_task = "  E N D    O F      T A S K     ";
const std::string end_of_run = "  E N D    O F    Z E L T R A N ";

// --- Refinement from perturbed constants ----------------------------------------

// A diprotic ligand H2L+ titrated with hydroxide; the potentials of the glass
// electrode are computed here from the true constants.
std::string potentiometric_task(double start_hl, double start_h2l) {
  // The true model: HL and H2L formed from H and L, and OH as H removed, with lg Kw -13.78.
  const std::vector<Complex> truth = {{9.60, {1, 1}}, {11.95, {2, 1}}, {-13.78, {-1, 0}}};
  // Initial volume, total H and total L; the burette adds -0.1 of H, which is hydroxide. The
  // electrode reads E = add + mult * lg[H].
  const double v0 = 25.0, th = 0.006, tl = 0.002, burette = -0.1, add = 405.0, mult = 59.16;
  std::string task = tight_solver() + card(10, "", {1}) + "Diprotic ligand, noise-free\n" +
                     card(1, "", {1, 0}) + card(2, "TOT", {1, 0, 2, 0}, {burette, 0.0}) +
                     card(3, "VOL") + card(4, "POT", {1, 0}) + card(10, "", {0, 0}) +
                     data_cards({v0, th, tl});
  std::vector<double> x;
  // The 31 additions run from 0 to 1.5 in steps of 0.05, and each solve starts from the previous
  // point's logs.
  for (int k = 0; k <= 30; ++k) {
    double v = 0.05 * k;
    // Totals after dilution: at v = 0.5, total H is (0.15 - 0.05) / 25.5 = 0.003922 and total L is
    // 0.05 / 25.5 = 0.001961.
    x = solve_free({(v0 * th + v * burette) / (v0 + v), v0 * tl / (v0 + v)}, truth, x);
    // x[0] is ln[H], so dividing by ln10 gives the decimal log used by the electrode.
    task += data_cards({v, add + mult * x[0] / ln10});
  }
  task += data_cards({-1.0}) + card(10, "", {0, 0});
  // The second integer of the key-12 cards for HL and H2L is 1, and both start from the given
  // perturbed values. OH is held at its true value.
  task += card(11, "", {2, 5, 30, 0}) + card(12, "H", {1}) + card(12, "L", {2}) +
          card(12, "HL", {3, 1, 1, 1}, {start_hl}) + card(12, "H2L", {4, 1, 2, 1}, {start_h2l}) +
          card(12, "OH", {5, 0, -1, 0}, {-13.78}) + card(15, "SD", {1, 0}, {0.0, 0.0, 0.1}) +
          card(17, "ADD", {1, 0}, {add}) + card(18, "MULT", {1, 0}, {mult}) +
          card(10, "", {0, 0}) + card(0, "END");
  return task;
}

// A pH series of the ligand at fixed pH (exact electrode), absorbances at
// four wavelengths; L and HL absorb with spectra the program must estimate.
std::string photometric_task(double start_hl) {
  const std::vector<Complex> truth = {{9.60, {1, 1}}, {11.95, {2, 1}}, {-13.78, {-1, 0}}};
  const double eps_l[4] = {850.0, 1420.0, 1980.0, 2210.0};
  const double eps_hl[4] = {1510.0, 1190.0, 760.0, 420.0};
  const double tl = 0.0005, add = 400.0, mult = 59.16;
  std::string task = tight_solver() + card(10, "", {1}) + "pH series, noise-free absorbances\n" +
                     card(1, "", {14, 0}) + card(2, "TOT", {1, 2}) + card(4, "POT", {1, 0}) +
                     card(5, "ABS", {1, 4}) + card(10, "", {0, 0});
  // The series has 14 points from pH 8.0 to 11.25 in steps of 0.25.
  for (int k = 0; k < 14; ++k) {
    double ph = 8.0 + 0.25 * k;
    double e = add - mult * ph;
    // The free concentration of H is fixed by the electrode; L follows from
    // its mass balance in closed form.
    double h = std::pow(10.0, -ph);
    // OH contains no L, so the balance of L has a closed form. At pH 9.6 the HL term is 1 and the
    // H2L term is about 5.6e-8, so free L is about 0.00025.
    double l = tl / (1.0 + std::pow(10.0, 9.60) * h + std::pow(10.0, 11.95) * h * h);
    double hl = std::pow(10.0, 9.60) * h * l;
    std::vector<double> values = {0.001, tl, e};
    // Only L and HL absorb in the generated data; H2L contributes nothing.
    for (int w = 0; w < 4; ++w) values.push_back(eps_l[w] * l + eps_hl[w] * hl);
    task += data_cards(values);
  }
  task += card(10, "", {0, 0});
  // H2L has 0 as its second integer, so it stays at 11.95, and HL alone is refined here.
  task += card(11, "", {2, 5, 30, 0, 0, 0, 2, 2, 1, 4}) + card(12, "H", {1}) + card(12, "L", {2}) +
          card(12, "HL", {3, 1, 1, 1}, {start_hl}) + card(12, "H2L", {4, 0, 2, 1}, {11.95}) +
          card(12, "OH", {5, 0, -1, 0}, {-13.78}) +
          card(15, "SD", {1, 0}, {-1.0, 0.0, 0.0, 0.0, 0.001}) + card(17, "ADD", {1, 0}, {add}) +
          card(18, "MULT", {1, 0}, {mult}) + card(10, "", {0, 0}) + card(0, "", {2, 3}) +
          card(0, "END");
  return task;
}

TEST(Refinement, PotentiometricReturnsTheTrueConstants) {
  auto dir = fresh_folder("driver-pot");
  testing::FolderCleanup cleanup{dir};
  RunResult r = run_task(dir, potentiometric_task(9.30, 11.60));
  // The status is checked first, so a failing run shows its error output instead of a list of
  // missing texts.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.report.find("MINIMUM"), std::string::npos);
  // The data are noise-free, so a tolerance of 1e-4 leaves room only for rounding in the cards and
  // in the report.
  EXPECT_NEAR(final_constant(r.report, 3), 9.60, 1e-4);
  EXPECT_NEAR(final_constant(r.report, 4), 11.95, 1e-4);
  // Exactly one box shows that the calculation finished once.
  EXPECT_EQ(count_of(r.report, end_of_task), 1);
}

TEST(Refinement, PhotometricReturnsTheTrueConstant) {
  auto dir = fresh_folder("driver-abs");
  testing::FolderCleanup cleanup{dir};
  RunResult r = run_task(dir, photometric_task(9.20));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.report.find("MOLAR ABSORPTIVITIES OF COLOURED SPECIES"), std::string::npos);
  EXPECT_NEAR(final_constant(r.report, 3), 9.60, 1e-4);
  // 14 points at 4 wavelengths; 1 constant and 2 x 4 absorptivities.
  EXPECT_NE(r.report.find("NUMBER OF FITTED DATA=   56"), std::string::npos) << r.report;
  // There are 56 data and 9 parameters, so the degree of freedom is 56 - 9 = 47.
  EXPECT_NE(r.report.find("PARAMETERS=    9     DEGREE OF FREEDOM=    47."), std::string::npos);
}

// --- Message paths and end options ----------------------------------------------

// A small measured titration of the ligand for the message paths.
std::string ligand_task() {
  std::string task = card(10, "", {1}) + "Ligand for the message paths\n" + card(1, "", {1, 0}) +
                     card(2, "TOT", {1, 0, 2, 0}, {-0.1, 0.0}) + card(3, "VOL") +
                     card(4, "POT", {1, 0}) + card(10, "", {0, 0}) + data_cards({25.0, 0.006, 0.002});
  // The potentials fall as hydroxide is added, with eight points at volumes 0 to 0.35.
  const double potentials[] = {257.15, 255.72, 254.06, 252.46, 250.75, 248.79, 246.91, 244.82};
  for (int k = 0; k < 8; ++k) task += data_cards({0.05 * k, potentials[k]});
  return task + data_cards({-1.0}) + card(10, "", {0, 0});
}

// The model of the ligand with the given key-11 card; `deviations` is the
// key-15 card and `start` the key-10 card that starts the calculation.
std::string ligand_model(const std::string& key11, const std::string& deviations,
                         const std::string& start) {
  // Every constant in this model card set is at the value used for the generated data.
  return key11 + card(12, "H", {1}) + card(12, "L", {2}) + card(12, "HL", {3, 1, 1, 1}, {9.6}) +
         card(12, "H2L", {4, 1, 2, 1}, {11.95}) + card(12, "OH", {5, 0, -1, 0}, {-13.78}) +
         deviations + card(17, "ADD", {1, 0}, {405.0}) + card(18, "MULT", {1, 0}, {59.16}) + start;
}

std::string fitted_potentials() { return card(15, "SD", {1, 0}, {0.0, 0.0, 0.1}); }
// SD(VOL) > 0 needs an exact first electrode: a fitted one is senseless.
std::string senseless_weights() { return card(15, "SD", {1, 0}, {0.01, 0.0, 0.1}); }
// A calculation card with I1 = 0 keeps the model: a second calculation.
std::string second_calculation() {
  // The five on this key-11 card is the limit that the iteration cases vary as 10 and 0, and the
  // calculation starts from the last key-10 card.
  return card(11, "", {0, 0, 5, 0}) + card(15, "SD", {1, 0}, {0.0, 0.0, 0.1}) + card(10, "", {0, 0});
}

// Two volumetric sets of 792 generated points each, twelve coloured and
// refined species H(n)L: the derivative store of the absorbances alone
// (12 x 12 values per point) outgrows the free real space.
std::string oversized_task() {
  std::string task = card(10, "", {0});
  for (int set = 0; set < 2; ++set) {
    task += card(1, "", {8, -2}) + card(2, "TOT", {1, 2}, {-0.1, 0.0}) + card(3, "VOL") +
            card(4, "POT", {1, 0}) + card(5, "ABS", {1, 0}) +
            card(10, "", {0, 0, 99, 99, 99, 99, 99, 99, 99, 99});
    for (int curve = 0; curve < 8; ++curve) {
      task += data_cards({25.0, 0.01, 0.002}) + data_cards({0.0, 300.0, 0.5}) +
              data_cards({0.001, -0.5, 0.001});
    }
  }
  task += card(10, "", {0, 0});
  task += card(11, "", {2, 14, 10, 0, 0, 0, 12, 12, 1, 1}) + card(12, "H", {1}) + card(12, "L", {2});
  for (int n = 1; n <= 12; ++n) {
    std::string name = "H" + std::to_string(n) + "L";
    // The starting constants are lg beta = 9n - 0.4n^2, so H1L starts at 8.6 and H12L at 50.4.
    task += card(12, name.c_str(), {2 + n, 1, n, 1}, {9.0 * n - 0.4 * n * n});
  }
  task += card(15, "SD", {1, 2}, {0.0, 0.0, 0.1, 0.0, 0.01}) + card(10, "", {0, 0}) +
          card(0, "", {3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) + card(0, "", {13, 14}) + card(0, "END");
  return task;
}

struct PathCase {
  const char* name;
  std::string task;
  // in_order texts are searched one after another. A text listed twice must therefore occur twice.
  std::vector<std::string> in_order;  // texts that appear in this order
  int end_of_task_boxes;
  // absent texts must not occur anywhere in the report.
  std::vector<std::string> absent;
};

std::vector<PathCase> path_cases() {
  // Ten iterations are allowed here; no_iterations sets the same field to 0 for the
  // iteration-limit cases.
  std::string key11 = card(11, "", {2, 5, 10, 0});
  std::string no_iterations = card(11, "", {2, 5, 0, 0});
  // In these cases the text "  ,  REAL=" after the first box shows that another calculation
  // started, and its listing under absent shows that the run ended instead.
  return {
      {"key error among the model cards ends the run",
       ligand_task() + key11 + card(12, "H", {1}) + card(19, "BAD") + second_calculation() +
           card(0, "END"),
       {"****  ERROR  ON KEY(19) ", end_of_task, end_of_run},
       1,
       {"  ,  REAL="}},
      {"species out of range is an integer error",
       ligand_task() + key11 + card(12, "X", {9, 1, 1, 1}) + card(0, "END"),
       {" INTEGER  ERROR ON CARD KEY(12) ", end_of_task, end_of_run},
       1,
       {}},
      {"senseless weights with end option 0: the next calculation runs",
       ligand_task() + ligand_model(key11, senseless_weights(), card(10, "", {0, 0})) +
           second_calculation() + card(0, "END"),
       {"SENSELESS TASK", end_of_task, "  ,  REAL=", "ITERATION  0", end_of_task,
        end_of_run},
       2,
       {}},
      {"senseless weights with end option 1 end the run",
       ligand_task() +
           ligand_model(key11, senseless_weights(), card(10, "", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1})) +
           second_calculation() + card(0, "END"),
       {"SENSELESS TASK", end_of_task, end_of_run},
       1,
       {"  ,  REAL="}},
      {"fault in the concentrations with end option 0: the next card is read",
       card(92, "SOLVER", {1, 1}, {5e-4, 5e-4, 2.0, 4.0, 3.0}) + ligand_task() +
           ligand_model(key11, fitted_potentials(), card(10, "", {0, 0})) + card(0, "END"),
       {"***FAULT IN THE CALCULATION OF CONCENTRATIONS***", "  SET  1     POINT   1",
        "LN(C):", " MISCALCULATION", end_of_task, end_of_run},
       1,
       {"NUMBER OF FITTED DATA="}},
      {"work arrays beyond the free space with end option 0",
       oversized_task(),
       {"  ,  REAL=", "WANTING  STORAGE", end_of_task, " 0 END", end_of_run},
       1,
       {"ITERATION  0"}},
      {"a refined species no set contains leaves the normal matrix singular",
       ligand_task() + card(11, "", {3, 7, 10, 0}) + card(12, "H", {1}) + card(12, "L", {2}) +
           card(12, "M", {3}) + card(12, "HL", {4, 1, 1, 1, 0}, {9.6}) +
           card(12, "H2L", {5, 0, 2, 1, 0}, {11.95}) + card(12, "OH", {6, 0, -1, 0, 0}, {-13.78}) +
           card(12, "ML", {7, 1, 0, 1, 1}, {5.0}) + fitted_potentials() +
           card(17, "ADD", {1, 0}, {405.0}) + card(18, "MULT", {1, 0}, {59.16}) +
           card(10, "", {0, 2}) + second_calculation() + card(0, "END"),
       {"ITERATION  0", "NUMBER OF FITTED DATA=    8", "*    SET  1   *", " MISCALCULATION",
        end_of_task, "ITERATION  0", end_of_task, end_of_run},
       2,
       {}},
      {"a simulated coupled set keeps its weighting for the calculation after an admission",
       ligand_task() + card(11, "", {2, 6, 10, 1}) + card(12, "H", {1}) + card(12, "L", {2}) +
           card(12, "HL", {3, 1, 1, 1}, {9.6}) + card(12, "H2L", {4, 1, 2, 1}, {11.95}) +
           card(12, "OH", {5, 0, -1, 0}, {-13.78}) + card(12, "H3L", {6, -2, 3, 1}, {1.0}) +
           card(15, "SD", {1, 0}, {0.002, 0.01, 0.0}) + card(17, "ADD", {1, 0}, {405.0}) +
           card(18, "MULT", {1, 0}, {59.16}) + card(10, "", {0, 1, 0, 0, 0, 2}) + card(0, "END"),
       {"TO BE  ADMITTED", "*    SET  1   *", "S I M U L A T I O N", end_of_task,
        "WEIGHT=1/(SD*SD)", "ITERATION  0", end_of_task, end_of_run},
       2,
       {"SENSELESS TASK"}},
      {"iteration limit with end option 2 ends the run",
       ligand_task() +
           ligand_model(no_iterations, fitted_potentials(),
                        card(10, "", {0, 0, 0, 0, 0, 0, 0, 0, 0, 2})) +
           second_calculation() + card(0, "END"),
       {"NUMBER OF FITTED DATA=    8", end_of_task, end_of_run},
       1,
       {}},
      {"iteration limit with end option 1 goes on",
       ligand_task() +
           ligand_model(no_iterations, fitted_potentials(),
                        card(10, "", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1})) +
           second_calculation() + card(0, "END"),
       {end_of_task, "ITERATION  0", end_of_task, end_of_run},
       2,
       {}},
      {"report limit 1 drops the set reports of a refinement stopped by its limit",
       ligand_task() +
           ligand_model(no_iterations, fitted_potentials(), card(10, "", {0, 2, 1})) +
           card(0, "END"),
       {"NUMBER OF FITTED DATA=", end_of_task, end_of_run},
       1,
       {"*    SET  1   *"}},
      {"report limit 1 keeps the set reports of a refinement that reached MINIMUM",
       ligand_task() + ligand_model(key11, fitted_potentials(), card(10, "", {0, 2, 1})) +
           card(0, "END"),
       {"***** MINIMUM *****", "NUMBER OF FITTED DATA=", "*    SET  1   *", end_of_task,
        end_of_run},
       1,
       {}},
      {"report limit 2 admits the iteration limit",
       ligand_task() +
           ligand_model(no_iterations, fitted_potentials(), card(10, "", {0, 2, 2})) +
           card(0, "END"),
       {"NUMBER OF FITTED DATA=", "*    SET  1   *", "C O N C E N T R A T I O N S", end_of_task,
        end_of_run},
       1,
       {}},
  };
}

TEST(CalculationPaths, MessagesAndEndOptions) {
  int index = 0;
  for (const PathCase& c : path_cases()) {
    SCOPED_TRACE(c.name);
    // Each case gets a numbered folder of its own, which the cleanup object removes when the
    // iteration ends.
    auto dir = fresh_folder("driver-path-" + std::to_string(++index));
    testing::FolderCleanup cleanup{dir};
    RunResult r = run_task(dir, c.task);
    // Every path, including the error paths, is expected to end with status 0; the messages alone
    // tell the paths apart.
    ASSERT_EQ(r.status, 0) << r.err;
    std::size_t pos = 0;
    for (const std::string& text : c.in_order) {
      std::size_t found = r.report.find(text, pos);
      ASSERT_NE(found, std::string::npos) << "missing after position " << pos << ": " << text
                                          << "\n" << r.report;
      // The search resumes after the end of the last found text, which enforces the order and lets
      // repeated texts match separate occurrences.
      pos = found + text.size();
    }
    EXPECT_EQ(count_of(r.report, end_of_task), c.end_of_task_boxes);
    // Whatever path a run takes, it must close with exactly one end-of-run box.
    EXPECT_EQ(count_of(r.report, end_of_run), 1);
    for (const std::string& text : c.absent) EXPECT_EQ(r.report.find(text), std::string::npos) << text;
  }
}


// --- The example runs ------------------------------------------------------------

// Every example task of the project reproduces its report line for line.
TEST(Examples, ReportsAsKept) {
  // The examples folder is located through ZELTRAN_SOURCE_DIR, so the test does not depend on the
  // working directory.
  const std::filesystem::path examples = std::filesystem::path(ZELTRAN_SOURCE_DIR) / "examples";
  const char* names[] = {"diprotic_ligand", "metal_ligand_curves", "two_sets",
                         "photometric_unknown_spectra", "simulation_noise", "elimination"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    auto dir = fresh_folder(std::string("driver-example-") + name);
    testing::FolderCleanup cleanup{dir};
    RunResult r = run_task(dir, slurp(examples / (std::string(name) + ".dat")));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string kept = slurp(examples / (std::string(name) + ".report.txt"));
    std::istringstream got(r.report), want(kept);
    std::string a, b;
    int line = 0;
    // The kept report drives the loop, so a report that is too short fails at its first missing
    // line.
    while (std::getline(want, b)) {
      ++line;
      ASSERT_TRUE(std::getline(got, a)) << "report ends before line " << line;
      ASSERT_EQ(a, b) << "line " << line;
    }
    // Lines left over after the kept report also fail the example.
    EXPECT_FALSE(std::getline(got, a)) << "report goes on after line " << line;
  }
}

}  // namespace
}  // namespace zeltran::testing
