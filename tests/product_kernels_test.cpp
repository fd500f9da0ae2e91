// Checks the compressed product's block kernels (dense A x, A^T x; low-rank U V^T x and its
// transpose; double and float storage) against sums in long double over every shape class the
// kernels split on: odd row counts, column groups with 1 to 3 columns left, rank 0, a single row.
// Fails when an output is wrong, is added to instead of written, or reads past its block.
#include "product_kernels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using hyb::hmat::Scalar;
using hyb::hmat::SingleScalar;
using Wide = std::complex<long double>;

template <class T> std::vector<T> randomValues(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-1, 1);
  std::vector<T> v(n);
  for (T& x : v)
    x = T(static_cast<typename T::value_type>(d(rng)), static_cast<typename T::value_type>(d(rng)));
  return v;
}

Wide widen(const Scalar& v) {
  return Wide(v.real(), v.imag());
}
Wide widen(const SingleScalar& v) {
  return Wide(v.real(), v.imag());
}

// The brute-force A x (rows) and A^T y (cols) of the column-major matrix `at(i, j)`, with the
// sums of |terms| that scale each output's rounding.
template <class At>
void bruteForce(std::size_t rows, std::size_t cols, At at, const std::vector<Scalar>& x,
                const std::vector<Scalar>& y, std::vector<Wide>& ax, std::vector<double>& axScale,
                std::vector<Wide>& aty, std::vector<double>& atyScale) {
  ax.assign(rows, 0);
  axScale.assign(rows, 0);
  aty.assign(cols, 0);
  atyScale.assign(cols, 0);
  for (std::size_t j = 0; j < cols; ++j)
    for (std::size_t i = 0; i < rows; ++i) {
      const Wide a = at(i, j);
      ax[i] += a * widen(x[j]);
      axScale[i] += static_cast<double>(std::abs(a) * std::abs(widen(x[j])));
      aty[j] += a * widen(y[i]);
      atyScale[j] += static_cast<double>(std::abs(a) * std::abs(widen(y[i])));
    }
}

// Each computed value within the rounding bound of a sum of `terms` complex products, (terms + 4)
// eps of the sum of the terms' sizes; entries past the outputs (the guard values) untouched.
void expectNear(const std::vector<Scalar>& got, std::size_t n, const std::vector<Wide>& want,
                const std::vector<double>& scale, std::size_t terms, const char* what) {
  const double eps = 1.12e-16;
  for (std::size_t i = 0; i < n; ++i) {
    const double err = static_cast<double>(std::abs(widen(got[i]) - want[i]));
    EXPECT_LE(err, static_cast<double>(terms + 4) * eps * scale[i]) << what << " at " << i;
  }
  for (std::size_t i = n; i < got.size(); ++i)
    EXPECT_EQ(got[i], Scalar(-7, 7)) << what << " guard " << i;
}

struct Shape {
  std::size_t rows, cols, rank; // rank 0 with lowRank false: dense
  bool lowRank;
};

// Named in the test's parameter (gtest would otherwise print the struct's bytes, padding too).
void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.rows << " x " << s.cols << (s.lowRank ? " rank " + std::to_string(s.rank) : " dense");
}

class ProductKernels : public ::testing::TestWithParam<Shape> {};

template <class T> void checkShape(const Shape& s) {
  const std::size_t rows = s.rows, cols = s.cols, rank = s.rank;
  const std::vector<T> a = randomValues<T>(s.lowRank ? 0 : rows * cols, 1);
  const std::vector<T> u = randomValues<T>(rows * rank, 2), v = randomValues<T>(cols * rank, 3);
  const std::vector<Scalar> x = randomValues<Scalar>(cols, 4), y = randomValues<Scalar>(rows, 5);
  const auto at = [&](std::size_t i, std::size_t j) {
    if (!s.lowRank)
      return widen(a[i + j * rows]);
    Wide sum = 0;
    for (std::size_t l = 0; l < rank; ++l)
      sum += widen(u[i + l * rows]) * widen(v[j + l * cols]);
    return sum;
  };
  std::vector<Wide> ax, aty;
  std::vector<double> axScale, atyScale;
  bruteForce(rows, cols, at, x, y, ax, axScale, aty, atyScale);
  if (s.lowRank) {
    // U V^T x sums rank terms of sums: its rounding scales with |U| |V^T| |x|.
    for (std::size_t i = 0; i < rows; ++i) {
      axScale[i] = 0;
      for (std::size_t j = 0; j < cols; ++j)
        for (std::size_t l = 0; l < rank; ++l)
          axScale[i] += std::abs(u[i + l * rows]) * std::abs(v[j + l * cols]) * std::abs(x[j]);
    }
    for (std::size_t j = 0; j < cols; ++j) {
      atyScale[j] = 0;
      for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t l = 0; l < rank; ++l)
          atyScale[j] += std::abs(u[i + l * rows]) * std::abs(v[j + l * cols]) * std::abs(y[i]);
    }
  }
  // Outputs start as garbage (they must be written, not added to) and carry guards past their
  // ends; both outputs, then each alone for the dense kernel.
  const Scalar guard(-7, 7);
  for (int outputs = 0; outputs < (s.lowRank ? 2 : 3); ++outputs) {
    const bool rowsOut = outputs != 2, colsOut = outputs != 1;
    std::vector<Scalar> rowOut(rows + 3, guard), colOut(cols + 3, guard);
    if (s.lowRank)
      hyb::hmat::lowRankProduct(u.data(), v.data(), rows, cols, rank, x.data(), y.data(),
                                rowOut.data(), colsOut ? colOut.data() : nullptr);
    else
      hyb::hmat::blockProduct(a.data(), rows, cols, x.data(), y.data(),
                              rowsOut ? rowOut.data() : nullptr, colsOut ? colOut.data() : nullptr);
    if (rowsOut)
      expectNear(rowOut, rows, ax, axScale, cols + rank, "A x");
    if (colsOut)
      expectNear(colOut, cols, aty, atyScale, rows + rank, "A^T y");
  }
}

TEST_P(ProductKernels, AgainstLongDoubleSums) {
  const Shape s = GetParam();
  {
    SCOPED_TRACE("double");
    checkShape<Scalar>(s);
  }
  {
    SCOPED_TRACE("float");
    checkShape<SingleScalar>(s);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ProductKernels,
                         ::testing::Values(Shape{1, 1, 0, false}, Shape{1, 6, 0, false},
                                           Shape{2, 3, 0, false}, Shape{3, 4, 0, false},
                                           Shape{5, 5, 0, false}, Shape{7, 10, 0, false},
                                           Shape{64, 64, 0, false}, Shape{65, 39, 0, false},
                                           Shape{6, 0, 0, false}, Shape{9, 7, 0, true},
                                           Shape{1, 5, 1, true}, Shape{40, 33, 4, true},
                                           Shape{33, 70, 7, true}, Shape{17, 3, 10, true},
                                           Shape{5, 4, 0, true}));

} // namespace
