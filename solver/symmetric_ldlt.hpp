// LDL^T factorisation of a complex symmetric matrix from its lower triangle, with Bunch-Kaufman
// pivoting, its solves and its reciprocal 1-norm condition estimate. Matrices are column-major,
// real and imaginary parts interleaved (std::complex<double> layout), leading dimension `lda`;
// only the lower triangle (row >= column) is read or written.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace hyb::solver {

// Pivot k (0-based) in the factor format of LAPACK's ?SYTRF on the lower triangle: ipiv[k] = p > 0
// is a 1 x 1 block with rows k and p - 1 interchanged; ipiv[k] = ipiv[k + 1] = -p < 0 is a 2 x 2
// block in rows k, k + 1 with rows k + 1 and p - 1 interchanged.
using Pivot = std::int64_t;

struct FactorOptions {
  std::size_t blockSize = 0; // panel width; 0 chooses it from the order
  int threads = 0;           // 0 chooses from the order (threadsForOrder)
  // The next panel is factored while the rest of the last one's update runs on other threads;
  // the factor is the same either way.
  bool lookAhead = true;
};

// A = L D L^T in place, in ?SYTRF's lower format (L below the diagonal, D on it and, for 2 x 2
// blocks, on the first subdiagonal). The same pivots for every thread count. Returns 0, or the
// 1-based index of the first column found exactly zero (D singular); the factor is complete then.
std::size_t factorLower(std::size_t n, double* a, std::size_t lda, Pivot* ipiv,
                        const FactorOptions& options = {});
// The same, with `progress` (may be empty) called on the calling thread after each panel with the
// share of the work done, 0..1: the update after column k costs (n - k)^2, so the share is
// 1 - (1 - k / n)^3.
std::size_t factorLower(std::size_t n, double* a, std::size_t lda, Pivot* ipiv,
                        const FactorOptions& options, const std::function<void(double)>& progress);

// The 1-norm (largest column sum of moduli) of the symmetric matrix held in the lower triangle.
double normOneLower(std::size_t n, const double* a, std::size_t lda, int threads = 0);

// The factor rearranged for blocked solves: every interchange applied to the earlier columns of L
// too, so that P^T A P = L D L^T with L unit lower triangular, and the subdiagonal of each 2 x 2
// block of D moved out of L into `offDiagonal` (0 elsewhere). Consumes the ?SYTRF-format factor.
struct StandardFactor {
  std::size_t n = 0;
  double* a = nullptr;
  std::size_t lda = 0;
  std::vector<Pivot> ipiv;
  std::vector<std::complex<double>> offDiagonal;
};
StandardFactor toStandardForm(std::size_t n, double* a, std::size_t lda, const Pivot* ipiv,
                              int threads = 0);

// Overwrites the n x columns right-hand sides B (leading dimension ldb) with A^-1 B. D must be
// nonsingular.
void solveFactored(const StandardFactor& f, double* b, std::size_t ldb, std::size_t columns,
                   int threads = 0);

// Reciprocal 1-norm condition estimate 1 / (||A||_1 ||A^-1||_1) by the iteration of LAPACK's
// ?SYCON (Higham's estimator); 0 when a 1 x 1 block of D is exactly zero or anorm is not positive.
double reciprocalCondition(const StandardFactor& f, double anorm, int threads = 0);

// C = alpha op(A) op(B) + beta C by the BLAS (Level 3), op 'N' or 'T'; arrays as above.
void gemm(char ta, char tb, std::size_t m, std::size_t n, std::size_t k, std::complex<double> alpha,
          const double* a, std::size_t lda, const double* b, std::size_t ldb,
          std::complex<double> beta, double* c, std::size_t ldc);

// Estimate of the 1-norm of a symmetric operator (Higham's estimator, the iteration above), from a
// routine that overwrites an n-vector x with Op x.
double estimateNormOne(std::size_t n, const std::function<void(std::complex<double>*)>& apply);

} // namespace hyb::solver
