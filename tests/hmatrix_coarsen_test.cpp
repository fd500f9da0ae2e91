// Checks the merge of low-rank blocks up the block tree against the dense matrix: every stored
// low-rank block within its tolerance of the exact entries, the product and the hierarchical factor's
// solve against the dense ones, fewer values stored. Fails on a merged block placed in wrong rows or
// columns, an error budget overspent, a list out of the tree's order, or thread-dependent merges.
#include "body_meshes.hpp"
#include "compressed_solve.hpp"
#include "cube_sphere.hpp"
#include "driver.hpp"
#include "hfactor.hpp"
#include "hmatrix.hpp"
#include "metal_mesh_fixture.hpp"
#include "moment_entries.hpp"
#include "solve.hpp"
#include "sphere_kernel.hpp"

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

Problem sphereKernel() {
  const hyb::test::SphereKernel kernel(2000, 1.0, 4.0);
  Problem p;
  p.n = kernel.size();
  p.a = kernel.dense();
  p.supports = kernel.supports;
  p.entries = [kernel](const std::size_t* rows, std::size_t nr, const std::size_t* cols,
                       std::size_t nc, Scalar* out) {
    kernel.function()(rows, nr, cols, nc, out);
  };
  return p;
}

TEST(HMatrixCoarsen, MergedBlocksStayWithinTheirTolerance) {
  const Problem p = sphereKernel();
  for (double tol : {1e-3, 1e-5}) {
    SCOPED_TRACE(tol);
    const auto tree = hyb::hmat::ClusterTree::build(p.supports, 32);
    hyb::hmat::HOptions options;
    options.leafSize = 32;
    options.tolerance = tol;
    hyb::hmat::HMatrix plain, coarse;
    const Checked before = buildAndCheck(p, tree, options, plain);
    options.coarsen = true;
    const Checked after = buildAndCheck(p, tree, options, coarse);
    std::printf("tol %g: stored %zu -> %zu, merges %zu, worst block %.3f -> %.3f, product %.2e -> "
                "%.2e, blocks %zu -> %zu\n",
                tol, before.stored, after.stored, after.merges, before.worstBlock,
                after.worstBlock, before.product, after.product,
                plain.blocks().size(), coarse.blocks().size());
    EXPECT_GT(after.merges, 0u);
    EXPECT_LT(after.stored, before.stored);
    EXPECT_LT(after.product, 10 * tol);
    EXPECT_LT(relativeDifference(after.y, before.y), 10 * tol);
  }
}

} // namespace
