// Checks the hierarchical LDL^T factorisation against the dense solver on the Helmholtz kernel of
// points on a sphere and on the moment matrices of a PEC sphere and a lossy ball: the solution's
// error falls with the tolerance, log |det| and the condition estimate agree with the dense
// factor's, every thread count gives the same bits, and the matrix stored in single precision
// moves the product by no more than float rounding and still factors. Fails on a wrong update,
// triangular solve, leaf factor, determinant, or a single-precision block read wrongly.
#include "compressed_solve.hpp"
#include "driver.hpp"
#include "hfactor.hpp"
#include "moment_bodies.hpp"
#include "moment_entries.hpp"
#include "records.hpp"
#include "solve.hpp"
#include "sphere_kernel.hpp"
#include "symmetric_ldlt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace {

using hyb::hmat::Scalar;

// The dense reference: LDL^T of the whole matrix by the dense solver.
struct DenseReference {
  std::size_t n;
  std::vector<Scalar> a, factor;
  hyb::solver::StandardFactor f;
  double logAbsDet = 0, rcond = 0;
  explicit DenseReference(std::vector<Scalar> matrix)
      : n(static_cast<std::size_t>(std::sqrt(static_cast<double>(matrix.size())))),
        a(std::move(matrix)), factor(a) {
    std::vector<hyb::solver::Pivot> ipiv(n);
    double* p = reinterpret_cast<double*>(factor.data());
    const double anorm = hyb::solver::normOneLower(n, p, n);
    EXPECT_EQ(hyb::solver::factorLower(n, p, n, ipiv.data()), 0u);
    f = hyb::solver::toStandardForm(n, p, n, ipiv.data());
    rcond = hyb::solver::reciprocalCondition(f, anorm);
    for (std::size_t k = 0; k < n; ++k) {
      const Scalar d = factor[k + k * n];
      if (f.ipiv[k] > 0) {
        logAbsDet += std::log(std::abs(d));
      } else {
        logAbsDet += std::log(
            std::abs(d * factor[k + 1 + (k + 1) * n] - f.offDiagonal[k] * f.offDiagonal[k]));
        ++k;
      }
    }
  }
  std::vector<Scalar> solve(std::vector<Scalar> b) const {
    hyb::solver::solveFactored(f, reinterpret_cast<double*>(b.data()), n, 1);
    return b;
  }
};

using hyb::test::randomVector;
using hyb::test::relativeDifference;

TEST(HFactor, SphereKernelAgreesWithTheDenseFactor) {
  const hyb::test::SphereKernel kernel(1000, 1.0, 5.0);
  const DenseReference dense(kernel.dense());
  const auto tree = hyb::hmat::ClusterTree::build(kernel.supports, 32);
  const std::vector<Scalar> b = randomVector(kernel.size(), 1);
  const std::vector<Scalar> x = dense.solve(b);
  double previous = 1;
  for (double tol : {1e-3, 1e-5, 1e-7}) {
    SCOPED_TRACE(tol);
    hyb::hmat::HOptions options;
    options.leafSize = 32;
    options.tolerance = tol;
    hyb::hmat::HMatrix h;
    ASSERT_TRUE(hyb::hmat::HMatrix::build(tree, kernel.function(), options, h).isOk());
    hyb::hmat::HFactor f;
    ASSERT_TRUE(f.factor(tree, h, tol).isOk());
    std::vector<Scalar> y(b.size());
    f.solve(b.data(), y.data());
    const double err = relativeDifference(y, x);
    EXPECT_LT(err, 30 * tol);
    EXPECT_LT(err, 0.2 * previous);
    previous = err;
    EXPECT_NEAR(f.logAbsDeterminant(), dense.logAbsDet, 10 * tol);
    EXPECT_NEAR(hyb::hmat::reciprocalCondition(h, f), dense.rcond, 0.02 * dense.rcond);
  }
}

// The scaled moment matrix of a closed conducting sphere (k a = 2, 1152 edges) or a lossy eps_r 4
// ball (k0 a = 1, 900 unknowns), its dense solve for a smooth right-hand side, and its entries on
// demand.
struct MomentCase {
  hyb::testing::MomentBody problem;
  hyb::MomentMatrix z; // consumed by the dense solve
  std::size_t n = 0;
  hyb::FrequencyConstants freq;
  std::vector<double> scale, vRe, vIm, xRe, xIm;
  hyb::hmat::MomentEntries entries;
  bool ready = false;

  explicit MomentCase(bool metal) {
    if (!(metal ? problem.sphere(8, 2.0) : problem.dielectricBall(5, 0.1, 4.0, 0.2)))
      return;
    hyb::MetalGeom* m = problem.metal();
    const hyb::DielectricGeom* d = problem.dielectric();
    if (!hyb::assembleMomentMatrix(m, d, problem.medium, problem.omega, 0, z, freq))
      return;
    n = z.order();
    const std::size_t nm = metal ? n : 0;
    vRe.resize(n);
    vIm.resize(n);
    xRe.resize(n);
    xIm.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      vRe[i] = std::cos(0.05 * static_cast<double>(i));
      vIm[i] = std::sin(0.03 * static_cast<double>(i));
    }
    ready = hyb::applyDiagonalScale(z, scale, nm) &&
            hyb::solveScaled(z, scale, vRe.data(), vIm.data(), xRe.data(), xIm.data(), nm) &&
            entries.prepare(m, d, problem.medium, freq, problem.omega, 0, true);
  }
  hyb::hmat::ClusterTree tree() {
    return hyb::hmat::ClusterTree::build(
        hyb::hmat::supportBoxes(problem.metal(), problem.dielectric()), 32);
  }
  // The right-hand side of the scaled system, and the relative error of its solution y.
  std::vector<Scalar> rightHandSide() const {
    std::vector<Scalar> b(n);
    for (std::size_t i = 0; i < n; ++i)
      b[i] = entries.scale()[i] * Scalar(vRe[i], vIm[i]);
    return b;
  }
  double solutionError(const std::vector<Scalar>& y) const {
    double err = 0, size = 0;
    for (std::size_t i = 0; i < n; ++i) {
      err += std::norm(entries.scale()[i] * y[i] - Scalar(xRe[i], xIm[i]));
      size += xRe[i] * xRe[i] + xIm[i] * xIm[i];
    }
    return std::sqrt(err / size);
  }
};

// The compressed matrix's factor solves the scaled system with an error against the dense solve
// that falls with the tolerance.
TEST(HFactor, MomentMatricesAgainstTheDenseSolve) {
  for (bool metal : {true, false}) {
    SCOPED_TRACE(metal ? "PEC sphere" : "eps_r 4 ball");
    MomentCase c(metal);
    ASSERT_TRUE(c.ready);
    const auto tree = c.tree();
    hyb::hmat::HOptions options;
    options.leafSize = 32;
    options.tolerance = 1e-5;
    hyb::hmat::HMatrix h;
    ASSERT_TRUE(hyb::hmat::HMatrix::build(tree, c.entries.function(), options, h).isOk());
    // The ball's unknowns have supports of two tetrahedra: at this size every pair of its clusters
    // touches, so its blocks stay dense and the factor's own truncation is what is checked.
    if (metal) {
      EXPECT_GT(h.stats().lowRankBlocks, 0u);
    }
    const std::vector<Scalar> b = c.rightHandSide();
    std::vector<Scalar> y(c.n);
    double previous = 1;
    for (double tol : {1e-2, 1e-4}) {
      hyb::hmat::HFactor f;
      ASSERT_TRUE(f.factor(tree, h, tol).isOk());
      f.solve(b.data(), y.data());
      const double err = c.solutionError(y);
      EXPECT_LT(err, 100 * tol) << "tolerance " << tol;
      EXPECT_LT(err, 0.3 * previous) << "tolerance " << tol;
      previous = err;
    }
  }
}

// Single storage rounds each stored value to float once (the low-rank factors always, the dense
// blocks from the tolerance 1e-4 up): the product may move by the rounding of the terms it sums
// (2^-23 of (|A| |x|)_i, |A| of a low-rank block taken as |U| |V|^T, plus the double sums' own
// rounding), the blocks and ranks stay the double build's, the rounded values' bytes halve in the
// matrix and in its estimate, and the factor of the single matrix solves to the double one's bound.
TEST(HMatrixPrecision, SingleStorageAgainstTheDoubleBuild) {
  struct Case {
    bool withMetal;
    double tolerance;
    bool denseRounded;
    bool coarsen; // blocks merged up the tree first: they are rounded after the merges
  };
  for (const Case& t : {Case{true, 1e-4, true, false}, Case{true, 1e-5, false, false},
                        Case{false, 1e-4, true, false}, Case{true, 1e-4, true, true}}) {
    const bool withMetal = t.withMetal;
    SCOPED_TRACE(std::string(withMetal ? "PEC sphere" : "lossy eps_r 4 ball") + ", tolerance " +
                 std::to_string(t.tolerance) + (t.coarsen ? ", merged" : ""));
    MomentCase c(withMetal);
    ASSERT_TRUE(c.ready);
    const std::size_t n = c.n;
    const auto tree = c.tree();
    hyb::hmat::HOptions options;
    options.leafSize = 32;
    options.tolerance = t.tolerance;
    options.coarsen = t.coarsen;
    hyb::hmat::HMatrix h, hs;
    ASSERT_TRUE(hyb::hmat::HMatrix::build(tree, c.entries.function(), options, h).isOk());
    options.precision = hyb::hmat::Precision::Single;
    ASSERT_TRUE(hyb::hmat::HMatrix::build(tree, c.entries.function(), options, hs).isOk());
    const auto partition = hyb::hmat::partitionBlocks(tree, options);
    const hyb::hmat::MemoryEstimate single = hyb::hmat::estimateMemory(partition, options);
    options.precision = hyb::hmat::Precision::Double;
    const hyb::hmat::MemoryEstimate full = hyb::hmat::estimateMemory(partition, options);
    const double roundedValues =
        static_cast<double>(t.denseRounded ? full.lowRankValues + full.denseValues
                                           : full.lowRankValues - full.wholeFarValues);
    EXPECT_EQ(single.bytes, full.bytes - 8 * roundedValues);
    EXPECT_EQ(hs.stats().storedValues, h.stats().storedValues);
    EXPECT_EQ(h.stats().storedBytes, 16 * h.stats().storedValues);
    ASSERT_EQ(hs.blocks().size(), h.blocks().size());
    std::size_t rounded = 0;
    for (std::size_t q = 0; q < h.blocks().size(); ++q) {
      const hyb::hmat::HBlock& b = h.blocks()[q];
      EXPECT_EQ(hs.blocks()[q].lowRank, b.lowRank) << "block " << q;
      EXPECT_EQ(hs.blocks()[q].factors.rank, b.factors.rank) << "block " << q;
      EXPECT_EQ(hs.blocks()[q].single, b.lowRank || t.denseRounded) << "block " << q;
      rounded += b.lowRank || t.denseRounded ? b.values() : 0;
    }
    EXPECT_EQ(hs.stats().storedBytes, h.stats().storedBytes - 8 * rounded);
    if (withMetal) {
      EXPECT_GT(h.stats().lowRankBlocks, 0u);
    }
    if (t.coarsen) {
      EXPECT_GT(h.stats().merges, 0u);
      EXPECT_EQ(hs.stats().merges, h.stats().merges);
    }

    std::mt19937 rng(11);
    std::normal_distribution<double> normal;
    std::vector<Scalar> x(n), y(n), ys(n);
    for (Scalar& v : x)
      v = Scalar(normal(rng), normal(rng));
    h.multiply(x.data(), y.data());
    hs.multiply(x.data(), ys.data());
    // (|A| |x|)_i from the double blocks, in the original numbering.
    const std::vector<std::size_t>& at = h.permutation();
    std::vector<double> bound(n, 0);
    for (const hyb::hmat::HBlock& b : h.blocks()) {
      const auto side = [&](std::size_t i0, std::size_t m, std::size_t j0, std::size_t k,
                            auto&& entry) {
        for (std::size_t i = 0; i < m; ++i) {
          for (std::size_t j = 0; j < k; ++j)
            bound[at[i0 + i]] += entry(i, j) * std::abs(x[at[j0 + j]]);
        }
      };
      const auto absolute = [&](std::size_t i, std::size_t j) {
        if (!b.lowRank)
          return std::abs(b.dense[i + j * b.rows]);
        double s = 0;
        for (std::size_t l = 0; l < b.factors.rank; ++l)
          s += std::abs(b.factors.u[i + l * b.rows]) * std::abs(b.factors.v[j + l * b.cols]);
        return s;
      };
      side(b.row0, b.rows, b.col0, b.cols, absolute);
      if (!b.diagonal)
        side(b.col0, b.cols, b.row0, b.rows,
             [&](std::size_t i, std::size_t j) { return absolute(j, i); });
    }
    double worst = 0, moved = 0, size = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double change = std::abs(ys[i] - y[i]);
      worst = std::max(worst, change / ((std::ldexp(1.0, -23) + 1e-12) * bound[i]));
      moved += change * change;
      size += std::norm(y[i]);
    }
    EXPECT_LE(worst, 1.0);
    EXPECT_GT(moved, 0.0) << "the single build holds the double values";
    EXPECT_LT(std::sqrt(moved / size), t.denseRounded ? 1e-6 : 1e-8);

    const std::vector<Scalar> rhs = c.rightHandSide();
    hyb::hmat::HFactor f;
    ASSERT_TRUE(f.factor(tree, hs, 1e-4).isOk());
    f.solve(rhs.data(), y.data());
    EXPECT_LT(c.solutionError(y), 100 * 1e-4);
  }
}

// A singular matrix (all ones: rank one) is an error naming the position, not a factor of
// infinities; a tree the matrix was not built on and a tolerance outside (0, 1) are refused.
TEST(HFactor, RefusesSingularMatricesAndWrongInputs) {
  const hyb::test::SphereKernel kernel(300, 1.0, 2.0);
  const auto tree = hyb::hmat::ClusterTree::build(kernel.supports, 32);
  hyb::hmat::HOptions options;
  options.leafSize = 32;
  hyb::hmat::HMatrix ones;
  ASSERT_TRUE(hyb::hmat::HMatrix::build(
                  tree,
                  [](const std::size_t*, std::size_t nr, const std::size_t*, std::size_t nc,
                     Scalar* out) { std::fill(out, out + nr * nc, Scalar(1)); },
                  options, ones)
                  .isOk());
  hyb::hmat::HFactor f;
  const hyb::Status singular = f.factor(tree, ones, 1e-6);
  EXPECT_FALSE(singular.isOk());
  EXPECT_NE(singular.message().find("singular"), std::string::npos) << singular.message();
  EXPECT_EQ(f.order(), 0u);
  const auto other = hyb::hmat::ClusterTree::build(kernel.supports, 16);
  EXPECT_FALSE(f.factor(other, ones, 1e-6).isOk());
  EXPECT_FALSE(f.factor(tree, ones, 0).isOk());
  EXPECT_FALSE(f.factor(tree, ones, 1).isOk());
}

#ifdef HYB_HAVE_OPENMP
TEST(HFactor, SameBitsForEveryThreadCount) {
  const hyb::test::SphereKernel kernel(700, 1.0, 5.0);
  const auto tree = hyb::hmat::ClusterTree::build(kernel.supports, 16);
  hyb::hmat::HOptions options;
  options.leafSize = 16;
  hyb::hmat::HMatrix h;
  ASSERT_TRUE(hyb::hmat::HMatrix::build(tree, kernel.function(), options, h).isOk());
  const std::vector<Scalar> b = randomVector(kernel.size(), 2);
  std::vector<std::vector<Scalar>> solutions;
  std::vector<double> logDets;
  const int saved = omp_get_max_threads();
  for (int threads : {1, 3, 4}) {
    omp_set_num_threads(threads);
    hyb::hmat::HFactor f;
    ASSERT_TRUE(f.factor(tree, h, 1e-4).isOk());
    solutions.emplace_back(b.size());
    f.solve(b.data(), solutions.back().data());
    logDets.push_back(f.logAbsDeterminant());
  }
  omp_set_num_threads(saved);
  for (std::size_t t = 1; t < solutions.size(); ++t) {
    EXPECT_EQ(solutions[0], solutions[t]);
    EXPECT_EQ(logDets[0], logDets[t]);
  }
}
#endif

} // namespace
