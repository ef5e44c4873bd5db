// Refinement statistics: deviation factors and correlation coefficients
// against a directly inverted matrix, and the raw records of the constants
// page with its markers, the columns beside the constants and the blocks of
// 19.
#include "refine/refinement_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/report_capture.h"
#include "input/storage.h"
#include "solver/cholesky.h"

namespace zeltran {
namespace {

// Pool positions of the arrays handed over by the main iteration.
constexpr int rl_pos = 101, flag_pos = 201, a_pos = 1001, work_pos = 9001;
constexpr int h_pos = 1001, c_pos = 3001, diag_pos = 5001, dx_pos = 6001, lgb_pos = 7001,
              name_pos = 8001;

std::string sp(int n) { return std::string(n, ' '); }
std::string f52(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%5.2f", x);
  return buf;
}

const std::string banner = sp(2) + "* * " + "Z E L T R A N " + "* * * " + "Z E L T R A N " +
                           "* * * * " + "M A I N  I T E R A T I O N " + "* * * * " +
                           "Z E L T R A N " + "* * * " + "Z E L T R A N " + "* * ";
const std::vector<std::string> page_top = {"", "1", "", banner, ""};
const std::string standard_full = sp(15) + "STANDARD        " + sp(27) + " " + "CORRELATION COEFFICIENTS";
const std::string standard_short = sp(15) + "STANDARD        ";
const std::string columns_short = " NO. LG(BETA) DEVIATION FORMULA  COMPOSITION  ";
const std::string columns_full =
    columns_short + sp(12) + " " + "LOWER: TOTAL    *DIAGONAL: MULTIPLE    UPPER: PARTIAL";

double& h(int np, int i, int j) { return real_pool[h_pos + (j - 1) * np + i - 1]; }
double& c(int np, int i, int j) { return real_pool[c_pos + (j - 1) * np + i - 1]; }
double& diag(int k) { return real_pool[diag_pos + k - 1]; }
double& dx(int k) { return real_pool[dx_pos + k - 1]; }

class StatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_global_state(1); }

  // The normal matrix N (rows given in full) as the main iteration leaves
  // it: strict lower triangle and DIAG unfactorised, factor in the upper
  // triangle and diagonal.
  void normal_matrix(const std::vector<std::vector<double>>& n) {
    const int np = static_cast<int>(n.size());
    refined_count = np;
    for (int j = 1; j <= np; ++j) {
      for (int i = 1; i <= np; ++i) h(np, i, j) = i >= j ? n[i - 1][j - 1] : 0.0;
      diag(j) = n[j - 1][j - 1];
    }
    ASSERT_EQ(cholesky_factor(&real_pool[h_pos], np, np), 0);
  }
  // Band matrix: 4 on the diagonal, 1 beside it.
  void band_matrix(int np) {
    std::vector<std::vector<double>> n(np, std::vector<double>(np, 0.0));
    for (int i = 0; i < np; ++i) {
      n[i][i] = 4.0;
      if (i > 0) n[i][i - 1] = n[i - 1][i] = 1.0;
    }
    normal_matrix(n);
  }
  void species(int s, const char* name, int flag, double lgb, std::vector<int> comp) {
    real_pool[name_pos + 2 * (s - 1)] = text_real_word(text_word(name));
    real_pool[name_pos + 2 * (s - 1) + 1] = text_real_word(text_word(""));
    int_pool[flag_pos + s - 1] = flag;
    real_pool[lgb_pos + s - 1] = lgb;
    for (int k = 0; k < component_count; ++k) {
      int_pool[a_pos + (s - 1) * component_count + k] = k < static_cast<int>(comp.size()) ? comp[k] : 0;
    }
  }
  // Model of NC components and the given refined species list.
  void model(int nc, int ns, const std::vector<int>& refined) {
    component_count = nc;
    species_count = ns;
    for (int s = 1; s <= ns; ++s) int_pool[flag_pos + s - 1] = -1;
    for (std::size_t k = 0; k < refined.size(); ++k) int_pool[rl_pos + k] = refined[k];
  }

  std::vector<std::string> print(int suppress) {
    report_.open();
    print_refinement_statistics(rl_pos, flag_pos, a_pos, work_pos, component_count, suppress,
                                h_pos, c_pos, diag_pos, dx_pos, lgb_pos, name_pos);
    return report_.records();
  }

  testing::ReportCapture report_;
};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(StatisticsTest, CorrelationsAgreeWithTheDirectInverse) {
  const double n[3][3] = {{4, 2, 1}, {2, 5, 3}, {1, 3, 6}};
  normal_matrix({{4, 2, 1}, {2, 5, 3}, {1, 3, 6}});
  // Inverse by cofactors: det = 67.
  const double det = 67.0;
  const double inv[3][3] = {{21 / det, -9 / det, 1 / det},
                            {-9 / det, 23 / det, -10 / det},
                            {1 / det, -10 / det, 16 / det}};
  compute_correlations(3, h_pos, c_pos, diag_pos, dx_pos);
  for (int j = 1; j <= 3; ++j) {
    SCOPED_TRACE("j = " + std::to_string(j));
    double d = std::sqrt(inv[j - 1][j - 1]);
    EXPECT_NEAR(dx(j), d, 1e-15);
    EXPECT_DOUBLE_EQ(diag(j), std::sqrt(n[j - 1][j - 1]));
    EXPECT_NEAR(c(3, j, j), std::sqrt(1.0 - 1.0 / (n[j - 1][j - 1] * inv[j - 1][j - 1])), 1e-14);
    for (int i = 1; i < j; ++i) {
      double total = inv[i - 1][j - 1] / std::sqrt(inv[i - 1][i - 1] * inv[j - 1][j - 1]);
      double partial = -n[j - 1][i - 1] / std::sqrt(n[i - 1][i - 1] * n[j - 1][j - 1]);
      EXPECT_NEAR(c(3, j, i), total, 1e-14) << "total, i = " << i;
      EXPECT_NEAR(c(3, i, j), partial, 1e-14) << "partial, i = " << i;
      EXPECT_EQ(h(3, j, i), n[j - 1][i - 1]) << "the unfactorised sums stay";
    }
  }
  // Total and partial coefficients of a 3 x 3 system differ: the layout
  // cannot hide a swap of the triangles.
  EXPECT_GT(std::fabs(c(3, 3, 1) - c(3, 1, 3)), 0.1);
  // The deviation factor from the factor alone is the same number.
  const double d[3] = {dx(1), dx(2), dx(3)};
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(deviation_factor(3, k, h_pos, dx_pos), d[k - 1]);
}

TEST_F(StatisticsTest, UncorrelatedConstantsHaveZeroMultipleCorrelation) {
  // For these diagonals N(j,j) * (N^-1)(j,j) rounds to just below 1.
  normal_matrix({{2, 0}, {0, 5}});
  compute_correlations(2, h_pos, c_pos, diag_pos, dx_pos);
  EXPECT_EQ(c(2, 1, 1), 0.0);
  EXPECT_EQ(c(2, 2, 2), 0.0);
  EXPECT_EQ(c(2, 2, 1), 0.0);
  EXPECT_EQ(std::fabs(c(2, 1, 2)), 0.0);
}

TEST_F(StatisticsTest, OneRefinedConstantPrintsShortHeadings) {
  model(2, 4, {3});
  species(3, "HA", 1, 5.0, {1, 1});
  species(4, "OH", 0, -13.75, {0, -1});
  normal_matrix({{16}});
  fitting_sum = 1.5;  // SD = 1.5 / (ln 10 * 4) = 0.163
  std::vector<std::string> expected = joined(page_top, {
      standard_short,
      columns_short,
      "",
      "  3    5.0000  0.16     HA       (  1  1",
      "+" + sp(34) + "   " + "  )",
      "  4  -13.7500" + sp(11) + "OH       (  0 -1",
      "+" + sp(34) + "   " + "  )",
  });
  EXPECT_EQ(print(0), expected);
  EXPECT_EQ(dx(1), 0.25);
}

// N = [[4, 2], [2, 5]]: N^-1 = [[0.3125, -0.125], [-0.125, 0.25]], so the
// deviation factors are sqrt(0.3125) and 0.5 and every coefficient is
// +-sqrt(0.2).
class TwoConstantsTest : public StatisticsTest {
 protected:
  void SetUp() override {
    StatisticsTest::SetUp();
    model(3, 6, {4, 5});
    species(4, "HL", 1, 9.5, {1, 1, 0});
    species(5, "ML2", 2, 12.25, {0, 2, 1});
    species(6, "OH", 0, -3.5, {-1, 0, 0});
    normal_matrix({{4, 2}, {2, 5}});
    fitting_sum = 2.0;
  }
  const std::string row4 = "  4    9.5000  0.49     HL       (  1  1  0";
  const std::string row5 = "  5   12.2500  0.43     ML2      (  0  2  1";
  const std::string bracket3 = "+" + sp(34) + "   " + "   " + "  )";
  const std::vector<std::string> fixed = {"  6   -3.5000" + sp(11) + "OH       ( -1  0  0", bracket3};
};

TEST_F(TwoConstantsTest, MatrixStandsBesideTheConstants) {
  const std::string markers8 = bracket3 + sp(15);
  std::vector<std::string> expected = joined(page_top, {
      standard_full,
      columns_full,
      sp(57) + "     4     5",
      row4,
      markers8 + " 0.45*-0.45 ",
      row5,
      markers8 + "-0.45  0.45*",
  });
  EXPECT_EQ(print(0), joined(expected, fixed));
  EXPECT_NEAR(c(2, 1, 2), -std::sqrt(0.2), 1e-15);  // partial, upper triangle
  EXPECT_NEAR(c(2, 2, 1), -std::sqrt(0.2), 1e-15);  // total, lower triangle
}

TEST_F(TwoConstantsTest, SuppressedCorrelationsKeepTrueDeviations) {
  for (int k = 0; k < 4; ++k) real_pool[c_pos + k] = 99.0;
  std::vector<std::string> expected = joined(page_top, {
      standard_short,
      columns_short,
      "",
      row4,
      bracket3,
      row5,
      bracket3,
  });
  EXPECT_EQ(print(1), joined(expected, fixed));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(real_pool[c_pos + k], 99.0) << "C has no storage";
}

// Expected block of columns first..last: heading, then every row with the
// "*" behind the diagonal element of the rows inside the block.
std::vector<std::string> expected_block(int np, int first, int last) {
  std::string numbers = sp(5);
  for (int i = first; i <= last; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%6d", int_pool[rl_pos + i - 1]);
    numbers += buf;
  }
  std::vector<std::string> lines = {"", " NO.   CORRELATION COEFFICIENTS", numbers};
  for (int k = 1; k <= np; ++k) {
    char buf[16];
    std::snprintf(buf, sizeof buf, " %2d    ", int_pool[rl_pos + k - 1]);
    std::string row = buf;
    // The 1X behind the last value skips a position at the record's end.
    for (int i = first; i <= last; ++i) {
      if (i > first) row += ' ';
      row += f52(c(np, k, i));
    }
    lines.push_back(row);
    if (k < first || k > last) continue;
    std::string marks = "+" + sp(6);
    for (int i = 1; i <= 19; ++i) marks += sp(5) + (i == k - first + 1 ? "*" : " ");
    lines.push_back(marks);
  }
  return lines;
}

TEST_F(StatisticsTest, TwelveConstantsFillTenColumnsBesideAndOneBlock) {
  std::vector<int> refined;
  for (int s = 3; s <= 14; ++s) refined.push_back(s);
  model(2, 14, refined);
  for (int s = 3; s <= 14; ++s) species(s, "C", 1, s, {1, s - 2});
  band_matrix(12);
  fitting_sum = 1.0;
  std::vector<std::string> records = print(0);
  ASSERT_EQ(records.size(), 5 + 3 + 24 + 3 + 12 + 2u);
  EXPECT_EQ(records[5], standard_full);
  EXPECT_EQ(records[7], sp(57) + "     3     4     5     6     7     8     9    10    11    12");
  for (int k = 1; k <= 12; ++k) {
    SCOPED_TRACE("row " + std::to_string(k));
    std::string marks = sp(34) + "   " + "  )" + sp(18);
    marks.insert(marks.begin(), '+');
    // Rows 1..10 carry marker words (A1, always written); rows 11 and 12
    // only skips, which write nothing behind the last value.
    for (int i = 1; i <= 10; ++i) {
      marks += f52(c(12, k, i));
      if (k <= 10 || i < 10) marks += i == k ? "*" : " ";
    }
    EXPECT_EQ(records[8 + 2 * k - 1], marks);
  }
  std::vector<std::string> block(records.begin() + 32, records.end());
  EXPECT_EQ(block, expected_block(12, 11, 12));
}

TEST_F(StatisticsTest, LongCompositionsPrintTheMatrixInBlocksOf19) {
  // 58 coefficients fill the first record (29, then the group's 29 behind
  // 33 blanks); the rest follow on records indented by 33 columns.
  const int nc = 60, np = 21;
  std::vector<int> refined;
  for (int k = 1; k <= np; ++k) refined.push_back(nc + k);
  model(nc, nc + np + 1, refined);
  std::vector<int> comp(nc);
  for (int k = 0; k < nc; ++k) comp[k] = k + 1;
  for (int k = 1; k <= np; ++k) species(nc + k, "BIG", 1, 1.0, comp);
  species(nc + np + 1, "FIX", 0, -2.0, comp);
  band_matrix(np);
  fitting_sum = 1.0;
  int_pool[work_pos + 19] = 4711;  // the word behind the 19 marker words
  std::vector<std::string> records = print(0);

  std::string numbers58;
  for (int k = 1; k <= 58; ++k) {
    if (k == 30) numbers58 += sp(33);
    numbers58 += (k < 10 ? "  " : " ") + std::to_string(k);
  }
  const std::string more = sp(33) + " 59 60";
  ASSERT_GE(records.size(), 8u + 2 * np + 2);
  EXPECT_EQ(records[5], standard_short);
  EXPECT_EQ(records[6], columns_short);
  EXPECT_EQ(records[7], "");
  EXPECT_EQ(records[8].substr(0, 3), " 61");
  EXPECT_EQ(records[8].substr(25), "BIG      " + numbers58);
  EXPECT_EQ(records[9], more);
  EXPECT_EQ(records[8 + 2 * np], " 82   -2.0000" + sp(12) + "FIX      " + numbers58);
  EXPECT_EQ(records[9 + 2 * np], more);
  std::vector<std::string> blocks(records.begin() + 10 + 2 * np, records.end());
  EXPECT_EQ(blocks, joined(expected_block(np, 1, 19), expected_block(np, 20, 21)));
  EXPECT_EQ(int_pool[work_pos + 19], 4711);
}

}  // namespace
}  // namespace zeltran
