#include "solve.hpp"

#include "solver_threads.hpp"
#include "symmetric_ldlt.hpp"

#include <cfloat>
#include <cmath>
#include <sstream>

namespace hyb {

namespace {

bool isFiniteValue(double v) {
  return std::abs(v) <= DBL_MAX;
}

std::string format(double v) {
  std::ostringstream s;
  s.precision(6);
  s << v;
  return s.str();
}

} // namespace

Status diagonalScaleFactor(double re, double im, std::size_t i, std::size_t metalCount, double& d) {
  if (!isFiniteValue(re) || !isFiniteValue(im)) {
    return Status::error(
        "the diagonal entry of " + describeUnknown(i, metalCount) +
        " is not finite (likely causes: omega = 0, Epsilon_r = 0, or coincident centroids or "
        "quadrature points of distinct elements)");
  }
  if (re == 0 && im == 0) {
    return Status::error("the diagonal entry of " + describeUnknown(i, metalCount) +
                         " is zero (likely causes: an element of this unknown has no self pair "
                         "in its pair table, or the unknown is not attached to any element)");
  }
  const double x = 1.0 / (re * re + im * im);
  d = std::pow(x, 0.25);
  if (!(d > 0) || !isFiniteValue(d)) {
    return Status::error("the diagonal entry of " + describeUnknown(i, metalCount) +
                         " has modulus " + format(std::hypot(re, im)) +
                         ", too large or too small to scale in double precision (check the "
                         "units of the mesh and of const)");
  }
  return Status::ok();
}

Status applyDiagonalScale(MomentMatrix& z, std::vector<double>& scale, std::size_t metalCount) {
  const std::size_t n = z.order();
  scale.assign(n, 0.0);
  // Every diagonal entry is read before any entry is scaled.
  for (std::size_t i = 0; i < n; ++i)
    HYB_RETURN_IF_ERROR(diagonalScaleFactor(z.re(i, i), z.im(i, i), i, metalCount, scale[i]));
  double* a = z.data();
  for (std::size_t c = 0; c < n; ++c) {
    const double dc = scale[c];
    double* col = a + 2 * (c + c * n);
    bool bad = false;
    for (std::size_t r = c; r < n; ++r) {
      const double f = scale[r] * dc;
      double* p = col + 2 * (r - c);
      p[0] *= f;
      p[1] *= f;
      bad |= !(isFiniteValue(p[0]) && isFiniteValue(p[1]));
    }
    if (bad) {
      std::size_t r = c;
      while (isFiniteValue(col[2 * (r - c)]) && isFiniteValue(col[2 * (r - c) + 1]))
        ++r;
      return Status::error("the moment matrix entry between " + describeUnknown(r, metalCount) +
                           " and " + describeUnknown(c, metalCount) +
                           " is not finite (likely cause: coincident centroids or quadrature "
                           "points of distinct elements)");
    }
  }
  return Status::ok();
}

Status estimateCondition(MomentMatrix& z, double& rcond,
                         const std::function<void(double)>& progress) {
  const std::size_t n = z.order();
  if (n == 0) {
    rcond = 1.0;
    z.release();
    return Status::ok();
  }
  const int threads = solver::threadsForOrder(n);
  const double anorm = solver::normOneLower(n, z.data(), n, threads);
  std::vector<solver::Pivot> ipiv(n);
  // An exactly singular D gives rcond = 0: that is how singularity is reported here.
  (void)solver::factorLower(n, z.data(), n, ipiv.data(), {0, threads}, progress);
  const solver::StandardFactor f = solver::toStandardForm(n, z.data(), n, ipiv.data(), threads);
  rcond = solver::reciprocalCondition(f, anorm, threads);
  z.release();
  return Status::ok();
}

Status solveScaled(MomentMatrix& z, const std::vector<double>& scale, const double* vRe,
                   const double* vIm, double* xRe, double* xIm, std::size_t metalCount,
                   std::size_t columns, std::size_t ldv, double* rcond,
                   const std::function<void(double)>& progress) {
  const std::size_t nn = z.order();
  if (nn == 0 || columns == 0) {
    if (rcond)
      return estimateCondition(z, *rcond, progress);
    z.release();
    return Status::ok();
  }
  if (ldv == 0)
    ldv = nn;
  std::vector<double> b(2 * nn * columns);
  for (std::size_t c = 0; c < columns; ++c) {
    const std::size_t from = c * ldv;
    double* to = b.data() + 2 * nn * c;
    for (std::size_t i = 0; i < nn; ++i) {
      to[2 * i] = vRe[from + i] * scale[i];
      to[2 * i + 1] = (vIm ? vIm[from + i] : 0.0) * scale[i];
    }
  }
  const int threads = solver::threadsForOrder(nn);
  const double anorm = rcond ? solver::normOneLower(nn, z.data(), nn, threads) : 0.0;
  std::vector<solver::Pivot> ipiv(nn);
  const std::size_t zeroPivot =
      solver::factorLower(nn, z.data(), nn, ipiv.data(), {0, threads}, progress);
  if (rcond && zeroPivot > 0)
    *rcond = 0;
  if (zeroPivot > 0) {
    z.release();
    return Status::error("the moment matrix is exactly singular at this frequency (zero pivot at " +
                         describeUnknown(zeroPivot - 1, metalCount) + "); there is no solution");
  }
  const solver::StandardFactor f = solver::toStandardForm(nn, z.data(), nn, ipiv.data(), threads);
  if (rcond)
    *rcond = solver::reciprocalCondition(f, anorm, threads);
  solver::solveFactored(f, b.data(), nn, columns, threads);
  z.release();
  for (std::size_t c = 0; c < columns; ++c) {
    const double* from = b.data() + 2 * nn * c;
    for (std::size_t i = 0; i < nn; ++i) {
      xRe[c * nn + i] = scale[i] * from[2 * i];
      xIm[c * nn + i] = scale[i] * from[2 * i + 1];
    }
  }
  return Status::ok();
}

} // namespace hyb
