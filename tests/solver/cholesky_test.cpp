// Cholesky kernels: lower triangle in, upper triangle out, trailing blocks,
// failing column, in-place solve.
#include "solver/cholesky.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zeltran {
namespace {

// Column-major element (r, s), 1-based.
double& at(std::vector<double>& a, int ld, int r, int s) { return a[(s - 1) * ld + (r - 1)]; }

TEST(CholeskyTest, EmptyAndOneByOne) {
  double nothing = 7.0;
  EXPECT_EQ(cholesky_factor(&nothing, 1, 0), 0);
  EXPECT_EQ(nothing, 7.0);

  double a = 4.0;
  ASSERT_EQ(cholesky_factor(&a, 1, 1), 0);
  EXPECT_EQ(a, 2.0);
  double b = 8.0, x = 0.0;
  cholesky_solve(&a, 1, 1, &x, &b);
  EXPECT_EQ(x, 2.0);
}

// A 3 x 3 SPD matrix given only by its lower triangle; the strict upper
// triangle holds rubbish that must be ignored, the lower triangle must survive.
TEST(CholeskyTest, ReadsLowerWritesUpperAndSolves) {
  const double m[3][3] = {{4, 2, -2}, {2, 10, 4}, {-2, 4, 9}};
  std::vector<double> a(9);
  for (int r = 1; r <= 3; ++r) {
    for (int s = 1; s <= 3; ++s) at(a, 3, r, s) = r >= s ? m[r - 1][s - 1] : 1e6 * (r + s);
  }
  ASSERT_EQ(cholesky_factor(a.data(), 3, 3), 0);
  // U^T U reproduces the matrix.
  for (int r = 1; r <= 3; ++r) {
    for (int s = 1; s <= 3; ++s) {
      double sum = 0.0;
      for (int k = 1; k <= std::min(r, s); ++k) sum += at(a, 3, k, r) * at(a, 3, k, s);
      EXPECT_NEAR(sum, m[r - 1][s - 1], 1e-12) << r << "," << s;
    }
  }
  EXPECT_EQ(at(a, 3, 2, 1), 2.0);
  EXPECT_EQ(at(a, 3, 3, 1), -2.0);
  EXPECT_EQ(at(a, 3, 3, 2), 4.0);

  // Solve with separate arrays and in place: the same answer, and M x = b.
  const double b[3] = {2, 16, 11};
  double x[3];
  cholesky_solve(a.data(), 3, 3, x, b);
  double y[3] = {2, 16, 11};
  cholesky_solve(a.data(), 3, 3, y, y);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(x[i], y[i]);
    double mx = 0.0;
    for (int j = 0; j < 3; ++j) mx += m[i][j] * x[j];
    EXPECT_NEAR(mx, b[i], 1e-12);
  }

  // Refactorising after restoring only the diagonal gives the same factor.
  std::vector<double> again = a;
  for (int i = 1; i <= 3; ++i) at(again, 3, i, i) = m[i - 1][i - 1];
  ASSERT_EQ(cholesky_factor(again.data(), 3, 3), 0);
  EXPECT_EQ(again, a);
}

struct FailureCase {
  const char* name;
  std::vector<double> matrix;  // 2 x 2 column-major
  int status;
  std::vector<double> after;
};

TEST(CholeskyTest, ReportsFailingColumn) {
  const FailureCase cases[] = {
      {"singular", {1, 1, 1, 1}, 2, {1, 1, 1, 1}},
      {"negative first pivot", {-1, 0.5, 3, 2}, 1, {-1, 0.5, 3, 2}},
      {"not a number", {NAN, 0, 0, 1}, 1, {}},
  };
  for (const FailureCase& c : cases) {
    std::vector<double> a = c.matrix;
    EXPECT_EQ(cholesky_factor(a.data(), 2, 2), c.status) << c.name;
    if (!c.after.empty()) {
      EXPECT_EQ(a, c.after) << c.name;
    }
  }
}

// Rows and columns 3..4 of a 4 x 4 array: nothing outside them is touched.
TEST(CholeskyTest, TrailingBlockThroughLeadingDimension) {
  std::vector<double> a(16, -5.0);
  at(a, 4, 3, 3) = 9.0;
  at(a, 4, 4, 3) = 3.0;
  at(a, 4, 4, 4) = 5.0;
  std::vector<double> before = a;
  ASSERT_EQ(cholesky_factor(&at(a, 4, 3, 3), 4, 2), 0);
  EXPECT_EQ(at(a, 4, 3, 3), 3.0);
  EXPECT_EQ(at(a, 4, 3, 4), 1.0);
  EXPECT_EQ(at(a, 4, 4, 4), 2.0);
  EXPECT_EQ(at(a, 4, 4, 3), 3.0);
  for (int r = 1; r <= 4; ++r) {
    for (int s = 1; s <= 4; ++s) {
      if (r >= 3 && s >= 3) continue;
      EXPECT_EQ(at(a, 4, r, s), at(before, 4, r, s)) << r << "," << s;
    }
  }
  double b[2] = {15.0, 13.0};  // [[9,3],[3,5]] x = b gives x = (1, 2)
  cholesky_solve(&at(a, 4, 3, 3), 4, 2, b, b);
  EXPECT_NEAR(b[0], 1.0, 1e-15);
  EXPECT_NEAR(b[1], 2.0, 1e-15);
}

}  // namespace
}  // namespace zeltran
