// Checks the hierarchical LDL^T factorisation against the dense solver on the Helmholtz kernel of
// points on a sphere: the solution's error falls with the tolerance, log |det| and the condition
// estimate agree with the dense factor's, and every thread count gives the same bits. Fails on a
// wrong update, triangular solve, leaf factor or determinant.
#include "hfactor.hpp"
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
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    hyb::hmat::HFactor f;
    ASSERT_TRUE(f.factor(tree, h, 1e-4).isOk());
    solutions.emplace_back(b.size());
    f.solve(b.data(), solutions.back().data());
    logDets.push_back(f.logAbsDeterminant());
  }
  omp_set_num_threads(saved);
  EXPECT_EQ(solutions[0], solutions[1]);
  EXPECT_EQ(logDets[0], logDets[1]);
}
#endif

} // namespace
