// Checks the recompression of low-rank factors against the singular values of the dense product,
// found by a brute-force Hermitian Jacobi eigensolver written here: the kept rank is the
// smallest the tolerance allows, the error is the optimal one of that rank, U is orthonormal.
// Fails on a wrong QR (panels, dependent columns, trusted orthonormal columns) or a wrong SVD.
#include "low_rank.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

using hyb::hmat::LowRank;
using hyb::hmat::Scalar;

// Column-major m x n product U V^T.
std::vector<Scalar> dense(const LowRank& a) {
  std::vector<Scalar> out(a.rows * a.cols, 0);
  for (std::size_t l = 0; l < a.rank; ++l) {
    for (std::size_t j = 0; j < a.cols; ++j) {
      for (std::size_t i = 0; i < a.rows; ++i)
        out[i + j * a.rows] += a.u[i + l * a.rows] * a.v[j + l * a.cols];
    }
  }
  return out;
}

double frobenius(const std::vector<Scalar>& x) {
  double s = 0;
  for (const Scalar& e : x)
    s += std::norm(e);
  return std::sqrt(s);
}

// Eigenvalues of the Hermitian n x n matrix h by cyclic two-sided Jacobi rotations, descending.
std::vector<double> hermitianEigenvalues(std::vector<Scalar> h, std::size_t n) {
  auto at = [&](std::size_t i, std::size_t j) -> Scalar& { return h[i + j * n]; };
  for (int sweep = 0; sweep < 30; ++sweep) {
    double off = 0, diag = 0;
    for (std::size_t j = 0; j < n; ++j) {
      diag += std::norm(at(j, j));
      for (std::size_t i = 0; i < n; ++i)
        off += i == j ? 0 : std::norm(at(i, j));
    }
    if (off <= 1e-30 * diag)
      break;
    for (std::size_t p = 0; p + 1 < n; ++p) {
      for (std::size_t q = p + 1; q < n; ++q) {
        const Scalar hpq = at(p, q);
        const double g = std::abs(hpq);
        if (g == 0)
          continue;
        // Zero h(p, q) by the unitary rotation [c, -s e; s conj(e), c] on rows and columns p, q.
        const Scalar e = hpq / g;
        const double theta = 0.5 * std::atan2(2 * g, std::real(at(q, q)) - std::real(at(p, p)));
        const double c = std::cos(theta), s = std::sin(theta);
        for (std::size_t k = 0; k < n; ++k) { // columns: H J
          const Scalar x = at(k, p), y = at(k, q);
          at(k, p) = c * x - s * std::conj(e) * y;
          at(k, q) = s * e * x + c * y;
        }
        for (std::size_t k = 0; k < n; ++k) { // rows: J^H H
          const Scalar x = at(p, k), y = at(q, k);
          at(p, k) = c * x - s * e * y;
          at(q, k) = s * std::conj(e) * x + c * y;
        }
      }
    }
  }
  std::vector<double> ev(n);
  for (std::size_t j = 0; j < n; ++j)
    ev[j] = std::real(at(j, j));
  std::sort(ev.rbegin(), ev.rend());
  return ev;
}

// Singular values of the m x n matrix a, descending: the positive eigenvalues of the Hermitian
// [0 A; A^H 0], which a two-sided Jacobi finds to rounding of |A| (A^H A would lose the small
// ones).
std::vector<double> singularValues(const std::vector<Scalar>& a, std::size_t m, std::size_t n) {
  const std::size_t order = m + n;
  std::vector<Scalar> h(order * order, 0);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < m; ++i) {
      h[i + (m + j) * order] = a[i + j * m];
      h[(m + j) + i * order] = std::conj(a[i + j * m]);
    }
  }
  std::vector<double> s = hermitianEigenvalues(std::move(h), order);
  s.resize(std::min(m, n));
  return s;
}

struct Case {
  const char* name;
  std::size_t rows, cols, rank;
  std::size_t repeated; // columns that repeat earlier ones but for 1e-9: a nearly dependent sum
  double decay;         // singular values' ratio from one to the next
  double tolerance;
};

// Factors of a product with singular values near decay^l: random U, V of the given rank, the
// l-th pair scaled by decay^l, and `repeated` more columns that nearly duplicate the first ones.
LowRank makeFactors(const Case& c, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> normal;
  LowRank a;
  a.rows = c.rows;
  a.cols = c.cols;
  a.rank = c.rank + c.repeated;
  a.u.resize(a.rows * a.rank);
  a.v.resize(a.cols * a.rank);
  for (std::size_t l = 0; l < c.rank; ++l) {
    const double scale = std::pow(c.decay, static_cast<double>(l));
    for (std::size_t i = 0; i < a.rows; ++i)
      a.u[i + l * a.rows] = scale * Scalar(normal(gen), normal(gen));
    for (std::size_t j = 0; j < a.cols; ++j)
      a.v[j + l * a.cols] = Scalar(normal(gen), normal(gen));
  }
  for (std::size_t l = c.rank; l < a.rank; ++l) {
    const std::size_t src = (l - c.rank) % c.rank;
    for (std::size_t i = 0; i < a.rows; ++i)
      a.u[i + l * a.rows] = -0.5 * a.u[i + src * a.rows] + 1e-9 * Scalar(normal(gen), normal(gen));
    for (std::size_t j = 0; j < a.cols; ++j)
      a.v[j + l * a.cols] = a.v[j + src * a.cols];
  }
  return a;
}

// The smallest rank whose optimal error sqrt(sum of the rest of s^2) is within tol |A|_F, and that
// error.
std::pair<std::size_t, double> optimalTruncation(const std::vector<double>& s, double tol) {
  double total = 0;
  for (double x : s)
    total += x * x;
  std::size_t keep = s.size();
  double tail = 0;
  while (keep > 0 && tail + s[keep - 1] * s[keep - 1] <= tol * tol * total) {
    tail += s[keep - 1] * s[keep - 1];
    --keep;
  }
  return {keep, std::sqrt(tail)};
}

void expectOrthonormalColumns(const LowRank& a) {
  for (std::size_t p = 0; p < a.rank; ++p) {
    for (std::size_t q = 0; q < a.rank; ++q) {
      Scalar g = 0;
      for (std::size_t i = 0; i < a.rows; ++i)
        g += std::conj(a.u[i + p * a.rows]) * a.u[i + q * a.rows];
      EXPECT_NEAR(std::abs(g - Scalar(p == q ? 1.0 : 0.0)), 0.0, 1e-12) << p << ", " << q;
    }
  }
}

void expectOptimal(const LowRank& before, const LowRank& after, double tolerance) {
  const std::vector<Scalar> a = dense(before);
  const std::vector<double> s = singularValues(a, before.rows, before.cols);
  const auto [rank, best] = optimalTruncation(s, tolerance);
  EXPECT_EQ(after.rank, rank);
  std::vector<Scalar> diff = dense(after);
  for (std::size_t i = 0; i < diff.size(); ++i)
    diff[i] -= a[i];
  const double error = frobenius(diff);
  EXPECT_LE(error, tolerance * frobenius(a) * (1 + 1e-8));
  // Eckart-Young: no rank-r approximation does better than the tail of the singular values.
  EXPECT_NEAR(error, best, 1e-9 * frobenius(a) + 1e-6 * best);
  expectOrthonormalColumns(after);
}

class Recompression : public ::testing::TestWithParam<Case> {};

TEST_P(Recompression, KeepsTheOptimalRankAndError) {
  const Case& c = GetParam();
  const LowRank before = makeFactors(c, 11);
  LowRank after = before;
  hyb::hmat::recompress(after, c.tolerance);
  expectOptimal(before, after, c.tolerance);
}

// A recompressed block (U orthonormal) with more columns appended, its orthonormal columns
// trusted: the same rank and optimal error as without the hint.
TEST_P(Recompression, TrustsTheColumnsOfAnEarlierRecompression) {
  const Case& c = GetParam();
  LowRank first = makeFactors(c, 23);
  hyb::hmat::recompress(first, c.tolerance);
  const LowRank more = makeFactors(c, 37);
  LowRank sum = first;
  const std::size_t k0 = first.rank, add = std::min<std::size_t>(more.rank, 6);
  sum.rank = k0 + add;
  sum.u.resize(sum.rows * sum.rank);
  sum.v.resize(sum.cols * sum.rank);
  for (std::size_t l = 0; l < add; ++l) {
    std::copy(&more.u[l * c.rows], &more.u[(l + 1) * c.rows], &sum.u[(k0 + l) * c.rows]);
    std::copy(&more.v[l * c.cols], &more.v[(l + 1) * c.cols], &sum.v[(k0 + l) * c.cols]);
  }
  LowRank after = sum;
  hyb::hmat::recompress(after, c.tolerance, k0);
  expectOptimal(sum, after, c.tolerance);
}

// The dense product's truncated SVD, tall and wide (its transpose): the optimal rank and error;
// no factors when they would hold as many values as the block.
TEST_P(Recompression, TruncatedSvdOfTheDenseBlockIsOptimal) {
  const Case& c = GetParam();
  const LowRank product = makeFactors(c, 41);
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "transposed" : "as made");
    LowRank block;
    block.rows = wide ? c.cols : c.rows;
    block.cols = wide ? c.rows : c.cols;
    block.rank = product.rank;
    block.u = wide ? product.v : product.u;
    block.v = wide ? product.u : product.v;
    std::vector<Scalar> values = dense(block);
    LowRank out;
    const bool stored =
        hyb::hmat::truncatedSvd(values.data(), block.rows, block.cols, c.tolerance, out);
    const std::size_t rank =
        optimalTruncation(singularValues(values, block.rows, block.cols), c.tolerance).first;
    EXPECT_EQ(stored, rank * (block.rows + block.cols) < block.rows * block.cols);
    if (!stored)
      continue;
    // The long side's factor is orthonormal: U as made, V of the transposed block.
    EXPECT_EQ(out.rows, block.rows);
    EXPECT_EQ(out.cols, block.cols);
    if (wide) {
      std::swap(out.rows, out.cols);
      std::swap(out.u, out.v);
    }
    expectOptimal(product, out, c.tolerance);
  }
}

// Ranks below and above one panel of the block Gram-Schmidt (8 columns), sums of more columns
// than rows, duplicated columns, loose and tight tolerances.
INSTANTIATE_TEST_SUITE_P(Shapes, Recompression,
                         ::testing::Values(Case{"small", 20, 16, 6, 0, 0.5, 1e-3},
                                           Case{"panels", 40, 36, 29, 0, 0.7, 1e-4},
                                           Case{"dependent", 36, 30, 14, 11, 0.6, 1e-6},
                                           Case{"wider_than_tall", 16, 36, 24, 0, 0.8, 1e-2},
                                           Case{"tight", 34, 30, 20, 0, 0.3, 1e-10}),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           return std::string(p.param.name);
                         });

} // namespace
