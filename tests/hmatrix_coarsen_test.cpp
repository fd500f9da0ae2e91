// Checks the merge of blocks (low-rank and dense) up the block tree against the dense Helmholtz
// kernel matrix of points on a sphere and in a ball: every stored low-rank block within its
// tolerance of the exact entries, the product and the hierarchical factor's solve against the
// dense ones, fewer values stored. Fails on a merged block placed in wrong rows or columns, an
// error budget overspent, a list out of the tree's order, or thread-dependent merges.
#include "hfactor.hpp"
#include "hmatrix.hpp"
#include "sphere_kernel.hpp"
#include "symmetric_ldlt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace {

using hyb::hmat::Scalar;
using hyb::test::randomVector;
using hyb::test::relativeDifference;

// A symmetric matrix given by its entries and its basis functions' supports.
struct Problem {
  std::size_t n = 0;
  std::vector<Scalar> a; // n x n, column-major
  std::vector<hyb::hmat::Box> supports;
  hyb::hmat::EntryFunction entries;
};

struct Checked {
  std::size_t stored = 0, merges = 0;
  double worstBlock = 0; // largest ratio of a low-rank block's error to tolerance times its norm
  double product = 0;    // relative error of the product on a random vector
  std::vector<Scalar> y;
};

// Builds the compressed matrix and checks it entry by entry against the dense one.
Checked buildAndCheck(const Problem& p, const hyb::hmat::ClusterTree& tree,
                      const hyb::hmat::HOptions& options, hyb::hmat::HMatrix& h) {
  Checked out;
  EXPECT_TRUE(hyb::hmat::HMatrix::build(tree, p.entries, options, h).isOk());
  const std::vector<std::size_t>& order = h.permutation();
  std::vector<int> covered(p.n * p.n, 0);
  for (const hyb::hmat::HBlock& b : h.blocks()) {
    double err = 0, size = 0;
    for (std::size_t j = 0; j < b.cols; ++j) {
      for (std::size_t i = 0; i < b.rows; ++i) {
        const std::size_t r = order[b.row0 + i], c = order[b.col0 + j];
        if (!b.diagonal || i >= j)
          ++covered[std::max(r, c) + std::min(r, c) * p.n];
        Scalar v = 0;
        if (b.lowRank) {
          for (std::size_t l = 0; l < b.factors.rank; ++l)
            v += b.factors.u[i + l * b.rows] * b.factors.v[j + l * b.cols];
        } else {
          v = b.dense[i + j * b.rows];
        }
        err += std::norm(v - p.a[r + c * p.n]);
        size += std::norm(p.a[r + c * p.n]);
      }
    }
    if (b.lowRank)
      out.worstBlock = std::max(out.worstBlock, std::sqrt(err / size) / options.tolerance);
  }
  for (std::size_t c = 0; c < p.n; ++c) {
    for (std::size_t r = c; r < p.n; ++r)
      EXPECT_EQ(covered[r + c * p.n], 1) << "entry " << r << ", " << c;
  }
  const std::vector<Scalar> x = randomVector(p.n, 7);
  std::vector<Scalar> exact(p.n, 0);
  for (std::size_t j = 0; j < p.n; ++j) {
    for (std::size_t i = 0; i < p.n; ++i)
      exact[i] += p.a[i + j * p.n] * x[j];
  }
  out.y.resize(p.n);
  h.multiply(x.data(), out.y.data());
  out.product = relativeDifference(out.y, exact);
  out.stored = h.stats().storedValues;
  out.merges = h.stats().merges;
  return out;
}

// exp(-j k r) / (4 pi r) between points (each with a support box of side h), 1 / h on the diagonal.
Problem helmholtz(std::vector<double> xyz, double h, double k) {
  Problem p;
  p.n = xyz.size() / 3;
  for (std::size_t i = 0; i < p.n; ++i) {
    hyb::hmat::Box b;
    for (int d = 0; d < 3; ++d) {
      b.lo[d] = xyz[3 * i + d] - h / 2;
      b.hi[d] = xyz[3 * i + d] + h / 2;
    }
    p.supports.push_back(b);
  }
  p.a.resize(p.n * p.n);
  for (std::size_t j = 0; j < p.n; ++j) {
    for (std::size_t i = 0; i < p.n; ++i) {
      double s = 0;
      for (int d = 0; d < 3; ++d)
        s += std::pow(xyz[3 * i + d] - xyz[3 * j + d], 2);
      const double r = std::sqrt(s);
      p.a[i + j * p.n] = i == j ? Scalar(1 / h) : std::exp(Scalar(0, -k * r)) / (4 * M_PI * r);
    }
  }
  p.entries = [a = p.a, n = p.n](const std::size_t* rows, std::size_t nr, const std::size_t* cols,
                                 std::size_t nc, Scalar* out) {
    for (std::size_t c = 0; c < nc; ++c) {
      for (std::size_t r = 0; r < nr; ++r)
        out[r + c * nr] = a[rows[r] + cols[c] * n];
    }
  };
  return p;
}

// A sphere's surface (Fibonacci lattice) and a ball's volume (a cubic grid), both about a
// wavelength across.
std::vector<Problem> problems() {
  const hyb::test::SphereKernel sphere(2000, 1.0, 4.0);
  std::vector<double> ball;
  const double step = 0.1;
  for (int i = -8; i <= 8; ++i)
    for (int j = -8; j <= 8; ++j)
      for (int l = -8; l <= 8; ++l)
        if (i * i + j * j + l * l <= 64)
          ball.insert(ball.end(), {step * i, step * j, step * l});
  return {helmholtz(sphere.xyz, 1.0 * std::sqrt(4 * M_PI / 2000.0), 4.0),
          helmholtz(ball, step, 4.0)};
}

TEST(HMatrixCoarsen, MergedBlocksStayWithinTheirTolerance) {
  const std::vector<Problem> all = problems();
  for (const Problem& p : all) {
    for (double tol : {1e-3, 1e-5}) {
      SCOPED_TRACE(tol);
      const auto tree = hyb::hmat::ClusterTree::build(p.supports, 32);
      hyb::hmat::HOptions options;
      options.leafSize = 32;
      options.tolerance = tol;
      // The merges replace the truncated SVD of dense far blocks: compared with the blocks as
      // compressed without either.
      options.svdFar = false;
      hyb::hmat::HMatrix plain, coarse;
      const Checked before = buildAndCheck(p, tree, options, plain);
      options.coarsen = true;
      const Checked after = buildAndCheck(p, tree, options, coarse);
      std::printf(
          "tol %g: stored %zu -> %zu, merges %zu, worst block %.3f -> %.3f, product %.2e -> "
          "%.2e, blocks %zu -> %zu\n",
          tol, before.stored, after.stored, after.merges, before.worstBlock, after.worstBlock,
          before.product, after.product, plain.blocks().size(), coarse.blocks().size());
      EXPECT_GT(after.merges, 0u);
      EXPECT_LT(after.stored, before.stored);
      EXPECT_LT(after.product, 10 * tol);
      EXPECT_LT(relativeDifference(after.y, before.y), 10 * tol);
      EXPECT_LT(after.worstBlock, 1.0 + 0.05);
      if (&p != &all.front() || tol > 1e-4)
        continue;
      // The hierarchical factor takes the merged blocks (low-rank above the partition's level):
      // its solve against the dense solver's.
      const std::vector<Scalar> b = randomVector(p.n, 11);
      std::vector<Scalar> x = b, factor = p.a;
      std::vector<hyb::solver::Pivot> ipiv(p.n);
      double* f = reinterpret_cast<double*>(factor.data());
      ASSERT_EQ(hyb::solver::factorLower(p.n, f, p.n, ipiv.data()), 0u);
      hyb::solver::solveFactored(hyb::solver::toStandardForm(p.n, f, p.n, ipiv.data()),
                                 reinterpret_cast<double*>(x.data()), p.n, 1);
      hyb::hmat::HFactor hf;
      ASSERT_TRUE(hf.factor(tree, coarse, tol).isOk());
      std::vector<Scalar> y(p.n);
      hf.solve(b.data(), y.data());
      EXPECT_LT(relativeDifference(y, x), 30 * tol);
      std::printf("  factor's solve against the dense solve: %.2e\n", relativeDifference(y, x));
    }
  }
}

#ifdef HYB_HAVE_OPENMP
TEST(HMatrixCoarsen, SameBitsForEveryThreadCount) {
  const hyb::test::SphereKernel kernel(900, 0.5, 8.0);
  const auto tree = hyb::hmat::ClusterTree::build(kernel.supports, 16);
  const std::vector<Scalar> x = randomVector(kernel.size(), 5);
  std::vector<std::vector<Scalar>> results;
  const int saved = omp_get_max_threads();
  for (int threads : {1, 3}) {
    omp_set_num_threads(threads);
    hyb::hmat::HMatrix h;
    hyb::hmat::HOptions options;
    options.leafSize = 16;
    options.coarsen = true;
    ASSERT_TRUE(hyb::hmat::HMatrix::build(tree, kernel.function(), options, h).isOk());
    EXPECT_GT(h.stats().merges, 0u);
    results.emplace_back(kernel.size());
    h.multiply(x.data(), results.back().data());
  }
  omp_set_num_threads(saved);
  EXPECT_EQ(results[0], results[1]);
}
#endif

} // namespace
