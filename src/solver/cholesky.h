// Linear-equation kernels: Cholesky factorisation and solve of a symmetric
// positive definite block, used for the Newton matrices of the free
// concentration solver, its derivative systems and the normal equations of
// the refinement.
//
// A block is n x n inside a larger column-major array of leading dimension
// `ld` (ld >= n): element (r, s) lies at a[(s - 1) * ld + (r - 1)].  A
// trailing diagonal block is passed as the address of its first element.
#pragma once

namespace zeltran {

// Factorises the symmetric matrix held in the diagonal and strict lower
// triangle of the block into U with U^T U = A, written into the diagonal and
// the strict upper triangle.  The strict upper triangle is never read and the
// strict lower triangle never written, so a retry needs only a new diagonal.
// Result: 0 when all n columns are factorised;
//         i > 0 when the pivot of column i was not positive: columns 1..i-1
//         of U are complete, diagonal element i still holds a_ii and the rest
//         of the block is as it was.
int cholesky_factor(double* a, int ld, int n);

// Solves U^T U x = b with a factor left by a successful cholesky_factor.
// `x` and `b` may be the same array (the solve then runs in place).  No checks.
void cholesky_solve(const double* u, int ld, int n, double* x, const double* b);

}  // namespace zeltran
