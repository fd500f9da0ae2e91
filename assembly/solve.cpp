#include "solve.hpp"

#include "lapack.hpp"

#include <cfloat>
#include <cmath>
#include <limits>
#include <sstream>

namespace hyb {

namespace {

bool isFiniteValue(double v) { return std::abs(v) <= DBL_MAX; }

std::string format(double v) {
  std::ostringstream s;
  s.precision(6);
  s << v;
  return s.str();
}

Status checkOrder(std::size_t n, lapack_int& order) {
  if (n > static_cast<std::size_t>(std::numeric_limits<lapack_int>::max())) {
    return Status::error("N = " + std::to_string(n) +
                         " unknowns exceeds the integer range of this LAPACK build");
  }
  order = static_cast<lapack_int>(n);
  return Status::ok();
}

// LAPACK's optimal workspace size, as the real part of the query cell, truncated toward zero.
lapack_int workspaceFromQuery(const double cell[2]) {
  const double v = std::trunc(cell[0]);
  return v >= 1 ? static_cast<lapack_int>(v) : 1;
}

} // namespace

Status applyDiagonalScale(MomentMatrix& z, std::vector<double>& scale, std::size_t metalCount) {
  const std::size_t n = z.order();
  scale.assign(n, 0.0);
  // Every diagonal entry is read before any entry is scaled.
  for (std::size_t i = 0; i < n; ++i) {
    const double re = z.re(i, i);
    const double im = z.im(i, i);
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
    const double d = std::pow(x, 0.25);
    if (!(d > 0) || !isFiniteValue(d)) {
      return Status::error("the diagonal entry of " + describeUnknown(i, metalCount) +
                           " has modulus " + format(std::hypot(re, im)) +
                           ", too large or too small to scale in double precision (check the "
                           "units of the mesh and of const)");
    }
    scale[i] = d;
  }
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
      while (isFiniteValue(col[2 * (r - c)]) && isFiniteValue(col[2 * (r - c) + 1])) ++r;
      return Status::error("the moment matrix entry between " + describeUnknown(r, metalCount) +
                           " and " + describeUnknown(c, metalCount) +
                           " is not finite (likely cause: coincident centroids or quadrature "
                           "points of distinct elements)");
    }
  }
  return Status::ok();
}

Status estimateCondition(MomentMatrix& z, double& rcond) {
  lapack_int n = 0;
  HYB_RETURN_IF_ERROR(checkOrder(z.order(), n));
  if (n == 0) {
    rcond = 1.0;
    z.release();
    return Status::ok();
  }
  const char* one = "1";
  const char* lower = "L";
  double anorm = 0;
  {
    std::vector<double> work(static_cast<std::size_t>(n));
    anorm = zlansy_(one, lower, &n, z.data(), &n, work.data(), 1, 1);
  }
  std::vector<lapack_int> ipiv(static_cast<std::size_t>(n));
  lapack_int info = 0;
  {
    double cell[2] = {0, 0};
    lapack_int query = -1;
    zsytrf_(lower, &n, z.data(), &n, ipiv.data(), cell, &query, &info, 1);
    const lapack_int lwork = workspaceFromQuery(cell);
    std::vector<double> work(2 * static_cast<std::size_t>(lwork));
    info = 0;
    zsytrf_(lower, &n, z.data(), &n, ipiv.data(), work.data(), &lwork, &info, 1);
  }
  if (info < 0) {
    return Status::error("ZSYTRF rejected argument " + std::to_string(-info));
  }
  {
    std::vector<double> work(4 * static_cast<std::size_t>(n));
    info = 0;
    // An exactly singular D makes ZSYCON return rcond = 0: that is how singularity is reported.
    zsycon_(lower, &n, z.data(), &n, ipiv.data(), &anorm, &rcond, work.data(), &info, 1);
  }
  z.release();
  if (info < 0) {
    return Status::error("ZSYCON rejected argument " + std::to_string(-info));
  }
  return Status::ok();
}

Status solveScaled(MomentMatrix& z, const std::vector<double>& scale, const double* vRe,
                   const double* vIm, double* xRe, double* xIm, std::size_t metalCount,
                   std::size_t columns, std::size_t ldv) {
  lapack_int n = 0;
  HYB_RETURN_IF_ERROR(checkOrder(z.order(), n));
  const std::size_t nn = z.order();
  if (n == 0 || columns == 0) {
    z.release();
    return Status::ok();
  }
  if (ldv == 0) ldv = nn;
  lapack_int nrhs = 0;
  HYB_RETURN_IF_ERROR(checkOrder(columns, nrhs));
  std::vector<double> b(2 * nn * columns);
  for (std::size_t c = 0; c < columns; ++c) {
    const std::size_t from = c * ldv;
    double* to = b.data() + 2 * nn * c;
    for (std::size_t i = 0; i < nn; ++i) {
      to[2 * i] = vRe[from + i] * scale[i];
      to[2 * i + 1] = (vIm ? vIm[from + i] : 0.0) * scale[i];
    }
  }
  const char* lower = "L";
  std::vector<lapack_int> ipiv(nn);
  lapack_int info = 0;
  {
    double cell[2] = {0, 0};
    lapack_int query = -1;
    zsysv_(lower, &n, &nrhs, z.data(), &n, ipiv.data(), b.data(), &n, cell, &query, &info, 1);
    const lapack_int lwork = workspaceFromQuery(cell);
    std::vector<double> work(2 * static_cast<std::size_t>(lwork));
    info = 0;
    zsysv_(lower, &n, &nrhs, z.data(), &n, ipiv.data(), b.data(), &n, work.data(), &lwork, &info,
           1);
  }
  z.release();
  if (info < 0) {
    return Status::error("ZSYSV rejected argument " + std::to_string(-info));
  }
  if (info > 0) {
    return Status::error("the moment matrix is exactly singular at this frequency (zero pivot at " +
                         describeUnknown(static_cast<std::size_t>(info - 1), metalCount) +
                         "); there is no solution");
  }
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
