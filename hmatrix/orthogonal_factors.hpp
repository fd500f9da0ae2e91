// The dense kernels of recompression: a thin QR of a tall factor by block Gram-Schmidt on the
// BLAS's Level-3 product, and one-sided Jacobi orthogonalisation of the small square core.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace hyb::hmat {

using Scalar = std::complex<double>;

// |x|^2 of a complex n-vector.
inline double norm2(const Scalar* x, std::size_t n) {
  double s = 0;
  for (std::size_t i = 0; i < n; ++i)
    s += std::norm(x[i]);
  return s;
}

// x^H y
inline Scalar dotc(const Scalar* x, const Scalar* y, std::size_t n) {
  Scalar s = 0;
  for (std::size_t i = 0; i < n; ++i)
    s += std::conj(x[i]) * y[i];
  return s;
}

// a (m x k, column-major) becomes Q with orthonormal columns, r (k x k, upper, column-major)
// receives R, a = Q R. The first `known` columns of a must be orthonormal already (R is the
// identity there). Columns numerically dependent on those before them become zero in Q, with a
// zero diagonal in R. Panels of columns are projected by two passes of block Gram-Schmidt through
// ZGEMM; inside a panel by Gram-Schmidt with one reorthogonalisation.
void orthonormalise(Scalar* a, std::size_t m, std::size_t k, Scalar* r, std::size_t known = 0);

// One-sided Jacobi rotations on the columns of the k x k matrix a (in place) until every pair is
// orthogonal to rounding: afterwards a = M Z for the original M and a unitary Z (not formed), and
// column j's norm is a singular value of M. Columns whose squared norm is below
// floor |M|_F^2 are not rotated (their singular values are then only bounded by it). Returns the
// columns' norms.
std::vector<double> orthogonaliseColumns(Scalar* a, std::size_t k, double floor);

// C = alpha op(A) op(B) + beta C on complex arrays (op 'N', 'T' or 'C') by the BLAS's ZGEMM.
void zgemm(char ta, char tb, std::size_t m, std::size_t n, std::size_t k, Scalar alpha,
           const Scalar* a, std::size_t lda, const Scalar* b, std::size_t ldb, Scalar beta,
           Scalar* c, std::size_t ldc);

} // namespace hyb::hmat
