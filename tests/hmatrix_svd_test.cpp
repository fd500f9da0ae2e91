// Checks the blocks that the compressed matrix stores as the truncated SVD of their dense values
// (far blocks whose cross approximation gave up, and near blocks whose clusters do not touch) on a
// conducting sphere and an eps_r 4 ball: each such block within the tolerance of its own norm of
// the entries read afresh, fewer values than without them, the product and the hierarchical
// factor's solve against the dense matrix, and the same bits for every thread count. Fails on a
// wrong truncation, a block stored in the wrong orientation or a rank kept that holds more values
// than the block.
#include "compressed_solve.hpp"
#include "hfactor.hpp"
#include "hmatrix.hpp"
#include "moment_bodies.hpp"
#include "moment_entries.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace {

using hyb::hmat::HBlock;
using hyb::hmat::HMatrix;
using hyb::hmat::Scalar;

double relativeError(const std::vector<Scalar>& x, const std::vector<Scalar>& reference) {
  double num = 0, den = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    num += std::norm(x[i] - reference[i]);
    den += std::norm(reference[i]);
  }
  return std::sqrt(num / den);
}

void buildWithThreads(int threads, const hyb::hmat::ClusterTree& tree,
                      const hyb::hmat::BlockOpener& open, const hyb::hmat::HOptions& options,
                      HMatrix& h) {
#ifdef HYB_HAVE_OPENMP
  const int before = omp_get_max_threads();
  omp_set_num_threads(threads);
#else
  (void)threads;
#endif
  ASSERT_TRUE(HMatrix::build(tree, open, options, h).isOk());
#ifdef HYB_HAVE_OPENMP
  omp_set_num_threads(before);
#endif
}

TEST(HMatrixSvd, DenseBlocksStoredLowRankHoldTheTolerance) {
  struct Case {
    const char* name;
    bool metal;
    bool near;
  };
  // Near blocks whose clusters do not touch are found on the sphere (the ball's neighbours all
  // touch).
  for (const Case& c : {Case{"PEC sphere, k a = 5, far blocks", true, false},
                        Case{"PEC sphere, k a = 5, near blocks too", true, true},
                        Case{"eps_r 4 ball, k0 a = 1, far blocks", false, false}}) {
    SCOPED_TRACE(c.name);
    hyb::testing::MomentBody problem;
    ASSERT_TRUE(
        (c.metal ? problem.sphere(10, 5.0) : problem.dielectricBall(6, 0.05, 4.0, 0.0)).isOk());
    hyb::MetalGeom* m = problem.metal();
    const hyb::DielectricGeom* d = problem.dielectric();
    const hyb::FrequencyConstants freq =
        hyb::computeFrequencyConstants(problem.medium, problem.omega, 0);
    hyb::hmat::MomentEntries entries;
    ASSERT_TRUE(entries.prepare(m, d, problem.medium, freq, problem.omega, 0, true).isOk());
    const std::size_t n = entries.order();
    hyb::hmat::HOptions options;
    options.leafSize = 32;
    const auto tree =
        hyb::hmat::ClusterTree::build(hyb::hmat::supportBoxes(m, d), options.leafSize);
    options.svdFar = false;
    options.svdNear = false;
    HMatrix plain;
    buildWithThreads(4, tree, entries.opener(), options, plain);
    options.svdFar = true;
    options.svdNear = c.near;
    HMatrix h, serial;
    buildWithThreads(4, tree, entries.opener(), options, h);
    buildWithThreads(1, tree, entries.opener(), options, serial);

    // The whole matrix from the entries, in the tree's order (the entries equal the dense fill).
    const std::vector<std::size_t>& order = h.permutation();
    std::vector<Scalar> z(n * n);
    entries.function()(order.data(), n, order.data(), n, z.data());
    const auto at = [&](std::size_t i, std::size_t j) { return z[i + j * n]; };

    // Every block the SVD made low-rank against its entries.
    ASSERT_EQ(h.blocks().size(), plain.blocks().size());
    const std::vector<HBlock> partition = hyb::hmat::partitionBlocks(tree, options);
    std::size_t svd = 0, near = 0;
    double worst = 0;
    for (std::size_t q = 0; q < h.blocks().size(); ++q) {
      const HBlock& b = h.blocks()[q];
      if (!b.lowRank || plain.blocks()[q].lowRank)
        continue;
      ++svd;
      near += partition[q].lowRank ? 0 : 1;
      EXPECT_LT(b.factors.values(), b.rows * b.cols);
      double err = 0, size = 0;
      for (std::size_t j = 0; j < b.cols; ++j) {
        for (std::size_t i = 0; i < b.rows; ++i) {
          Scalar s = 0;
          for (std::size_t l = 0; l < b.factors.rank; ++l)
            s += b.factors.u[i + l * b.rows] * b.factors.v[j + l * b.cols];
          const Scalar e = at(b.row0 + i, b.col0 + j);
          err += std::norm(s - e);
          size += std::norm(e);
        }
      }
      worst = std::max(worst, std::sqrt(err / size));
    }
    EXPECT_EQ(svd, h.stats().svdBlocks);
    EXPECT_EQ(near, h.stats().svdNearBlocks);
    EXPECT_GT(h.stats().svdBlocks, 0u);
    EXPECT_EQ(h.stats().svdNearBlocks > 0, c.near);
    EXPECT_LE(worst, options.tolerance * (1 + 1e-8));
    EXPECT_LT(h.stats().storedValues, plain.stats().storedValues);

    // The product (in the original numbering) against the dense one.
    std::vector<Scalar> x(n), y(n), ySerial(n), reference(n, 0);
    std::mt19937 rng(7);
    std::normal_distribution<double> normal;
    for (auto& v : x)
      v = Scalar(normal(rng), normal(rng));
    h.multiply(x.data(), y.data());
    serial.multiply(x.data(), ySerial.data());
    EXPECT_EQ(y, ySerial);
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t i = 0; i < n; ++i)
        reference[order[i]] += at(i, j) * x[order[j]];
    }
    const double productError = relativeError(y, reference);
    EXPECT_LT(productError, 3 * options.tolerance);

    // The factor's solve of the dense right-hand side returns x (once: the factor is the cost).
    double solveError = 0;
    if (c.metal && !c.near) {
      hyb::hmat::HFactor f;
      ASSERT_TRUE(f.factor(tree, h, 1e-6).isOk());
      std::vector<Scalar> solved(n);
      f.solve(reference.data(), solved.data());
      solveError = relativeError(solved, x);
      EXPECT_LT(solveError, 30 * options.tolerance);
    }
    std::printf("N %zu: %zu blocks by SVD (%zu near), worst block error %.2e, %.1f against %.1f "
                "kB per unknown, product error %.2e, solve error %.2e\n",
                n, svd, near, worst,
                16e-3 * static_cast<double>(h.stats().storedValues) / static_cast<double>(n),
                16e-3 * static_cast<double>(plain.stats().storedValues) / static_cast<double>(n),
                productError, solveError);
  }
}

} // namespace
