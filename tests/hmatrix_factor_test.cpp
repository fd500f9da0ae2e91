// Checks the hierarchical LDL^T factorisation against the dense solver on the Helmholtz kernel of
// points on a sphere and on the moment matrices of a PEC sphere and a lossy ball: the solution's
// error falls with the tolerance, log |det| and the condition estimate agree with the dense
// factor's, and every thread count gives the same bits. Fails on a wrong update, triangular solve,
// leaf factor or determinant.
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

// The moment matrices of a closed conducting sphere (k a = 2, 1152 edges) and of a lossy eps_r 4
// ball (k0 a = 1, 900 unknowns): the compressed matrix's factor solves the scaled system with an
// error against the dense solve that falls with the tolerance.
TEST(HFactor, MomentMatricesAgainstTheDenseSolve) {
  struct Case {
    const char* name;
    bool metal;
  };
  for (const Case& c : {Case{"PEC sphere", true}, Case{"eps_r 4 ball", false}}) {
    SCOPED_TRACE(c.name);
    hyb::testing::MomentBody problem;
    ASSERT_TRUE(
        (c.metal ? problem.sphere(8, 2.0) : problem.dielectricBall(5, 0.1, 4.0, 0.2)).isOk());
    const hyb::MediumConstants& medium = problem.medium;
    const double omega = problem.omega;
    hyb::MetalGeom* m = problem.metal();
    const hyb::DielectricGeom* d = problem.dielectric();
    hyb::MomentMatrix z;
    hyb::FrequencyConstants freq;
    std::vector<double> scale;
    ASSERT_TRUE(hyb::assembleMomentMatrix(m, d, medium, omega, 0, z, freq).isOk());
    const std::size_t n = z.order();
    const std::size_t nm = c.metal ? n : 0;
    ASSERT_TRUE(hyb::applyDiagonalScale(z, scale, nm).isOk());
    std::vector<double> vRe(n), vIm(n), xRe(n), xIm(n);
    for (std::size_t i = 0; i < n; ++i) {
      vRe[i] = std::cos(0.05 * static_cast<double>(i));
      vIm[i] = std::sin(0.03 * static_cast<double>(i));
    }
    ASSERT_TRUE(
        hyb::solveScaled(z, scale, vRe.data(), vIm.data(), xRe.data(), xIm.data(), nm).isOk());
    hyb::hmat::MomentEntries entries;
    ASSERT_TRUE(entries.prepare(m, d, medium, freq, omega, 0, true).isOk());
    const auto tree = hyb::hmat::ClusterTree::build(hyb::hmat::supportBoxes(m, d), 32);
    hyb::hmat::HOptions options;
    options.leafSize = 32;
    options.tolerance = 1e-5;
    hyb::hmat::HMatrix h;
    ASSERT_TRUE(hyb::hmat::HMatrix::build(tree, entries.function(), options, h).isOk());
    // The ball's unknowns have supports of two tetrahedra: at this size every pair of its clusters
    // touches, so its blocks stay dense and the factor's own truncation is what is checked.
    if (c.metal) {
      EXPECT_GT(h.stats().lowRankBlocks, 0u);
    }
    std::vector<Scalar> b(n), y(n);
    for (std::size_t i = 0; i < n; ++i)
      b[i] = entries.scale()[i] * Scalar(vRe[i], vIm[i]);
    double previous = 1;
    for (double tol : {1e-2, 1e-4}) {
      hyb::hmat::HFactor f;
      ASSERT_TRUE(f.factor(tree, h, tol).isOk());
      f.solve(b.data(), y.data());
      double err = 0, size = 0;
      for (std::size_t i = 0; i < n; ++i) {
        err += std::norm(entries.scale()[i] * y[i] - Scalar(xRe[i], xIm[i]));
        size += xRe[i] * xRe[i] + xIm[i] * xIm[i];
      }
      err = std::sqrt(err / size);
      EXPECT_LT(err, 100 * tol) << "tolerance " << tol;
      EXPECT_LT(err, 0.3 * previous) << "tolerance " << tol;
      previous = err;
    }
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
