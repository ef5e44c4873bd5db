// Cholesky kernels.  No pivoting, no scaling; the factor goes into the upper
// triangle so that the lower triangle keeps the matrix for damped retries.
#include "solver/cholesky.h"

#include <cmath>
#include <cstddef>

namespace zeltran {

int cholesky_factor(double* a, int ld, int n) {
  const std::ptrdiff_t l = ld;
  for (int i = 0; i < n; ++i) {
    double* col_i = a + i * l;  // column i: U(0..i-1, i) above the diagonal
    double s = col_i[i];
    for (int k = 0; k < i; ++k) s -= col_i[k] * col_i[k];
    // A pivot that is not positive stops the factorisation; so does one that
    // is not a number, which no damping of the diagonal can make positive.
    if (!(s > 0.0)) return i + 1;
    const double root = std::sqrt(s);
    col_i[i] = root;
    for (int j = i + 1; j < n; ++j) {
      double* col_j = a + j * l;
      double t = 0.0;
      for (int k = 0; k < i; ++k) t -= col_i[k] * col_j[k];
      col_j[i] = (col_i[j] + t) / root;  // a_ji from the lower triangle
    }
  }
  return 0;
}

void cholesky_solve(const double* u, int ld, int n, double* x, const double* b) {
  const std::ptrdiff_t l = ld;
  // Forward substitution with U^T: row i of U^T is column i of U.
  for (int i = 0; i < n; ++i) {
    const double* col_i = u + i * l;
    double y = b[i];
    for (int j = 0; j < i; ++j) y -= col_i[j] * x[j];
    x[i] = y / col_i[i];
  }
  // Back substitution with U: row i of U runs along the columns j > i.
  for (int i = n - 1; i >= 0; --i) {
    double y = x[i];
    for (int j = i + 1; j < n; ++j) y -= u[j * l + i] * x[j];
    x[i] = y / u[i * l + i];
  }
}

}  // namespace zeltran
