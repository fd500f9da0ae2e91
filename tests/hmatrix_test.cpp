// Checks the hierarchical matrix (cluster tree, block partition, cross approximation, product and
// preconditioned GMRES and COCG) against the dense Helmholtz kernel matrix of points on a sphere.
// Fails on a block partition with gaps or overlaps, a compression or product error above the
// tolerance, a thread-dependent result, or a wrong solution or convergence report.
#include "hmatrix.hpp"
#include "iterative.hpp"
#include "sphere_kernel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace {

using hyb::hmat::Scalar;
using hyb::test::SphereKernel;

using hyb::test::randomVector;
using hyb::test::relativeDifference;

TEST(HMatrix, PartitionCoversTheLowerTriangleOnce) {
  const SphereKernel kernel(700, 0.37, 9.0);
  const auto tree = hyb::hmat::ClusterTree::build(kernel.supports, 24);
  std::vector<std::size_t> seen(kernel.size(), 0);
  for (std::size_t p : tree.order())
    ++seen[p];
  for (std::size_t s : seen)
    ASSERT_EQ(s, 1u);
  for (const auto& c : tree.clusters()) {
    if (c.isLeaf()) {
      EXPECT_LE(c.size(), 24u);
    }
  }
  hyb::hmat::HOptions options;
  options.leafSize = 24;
  const auto blocks = hyb::hmat::partitionBlocks(tree, options);
  const std::size_t n = kernel.size();
  std::vector<int> cover(n * n, 0);
  bool anyLowRank = false;
  for (const auto& b : blocks) {
    anyLowRank = anyLowRank || b.lowRank;
    for (std::size_t j = b.col0; j < b.col0 + b.cols; ++j) {
      for (std::size_t i = b.row0; i < b.row0 + b.rows; ++i) {
        if (i >= j)
          ++cover[i + j * n];
      }
    }
  }
  EXPECT_TRUE(anyLowRank);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = j; i < n; ++i)
      ASSERT_EQ(cover[i + j * n], 1) << i << ", " << j;
  }
}

// The estimate counts every stored value of the partition (with a rank that stores every far block
// whole, N (N + 1) / 2 plus the upper halves of the diagonal leaves); a budget below the estimate
// is refused before any entry is read, and one that the built blocks pass (a rank model set too
// short) stops the build with an error.
TEST(HMatrix, MemoryEstimateAndBudget) {
  const SphereKernel kernel(700, 0.37, 9.0);
  const std::size_t n = kernel.size();
  const auto tree = hyb::hmat::ClusterTree::build(kernel.supports, 24);
  hyb::hmat::HOptions options;
  options.leafSize = 24;
  options.modelRank = n;
  const auto blocks = hyb::hmat::partitionBlocks(tree, options);
  std::size_t upperHalves = 0;
  for (const auto& c : tree.clusters()) {
    if (c.isLeaf())
      upperHalves += c.size() * (c.size() - 1) / 2;
  }
  const hyb::hmat::MemoryEstimate whole = hyb::hmat::estimateMemory(blocks, options);
  EXPECT_EQ(whole.denseValues + whole.lowRankValues, n * (n + 1) / 2 + upperHalves);
  EXPECT_EQ(whole.bytes, 16.0 * static_cast<double>(n * (n + 1) / 2 + upperHalves));

  options.modelRank = 0;
  hyb::hmat::HMatrix free;
  ASSERT_TRUE(hyb::hmat::HMatrix::build(tree, kernel.function(), options, free).isOk());
  const double used = 16.0 * static_cast<double>(free.stats().storedValues);
  const hyb::hmat::MemoryEstimate model = hyb::hmat::estimateMemory(blocks, options);
  EXPECT_GE(model.bytes, used); // an upper estimate
  EXPECT_LE(model.bytes, whole.bytes);
  std::printf("N %zu: estimated %.0f kB (rank %zu), stored %.0f kB, largest rank %zu\n", n,
              model.bytes / 1e3, model.rank, used / 1e3, free.stats().maxRank);

  std::size_t read = 0;
  const auto counting = [&](const std::size_t* r, std::size_t nr, const std::size_t* c,
                            std::size_t nc, Scalar* out) {
    read += nr * nc;
    kernel.function()(r, nr, c, nc, out);
  };
  hyb::hmat::HMatrix h;
  options.memoryBudget = 0.99 * model.bytes;
  hyb::Status st = hyb::hmat::HMatrix::build(tree, counting, options, h);
  ASSERT_FALSE(st.isOk());
  EXPECT_NE(st.message().find("more than its memory budget"), std::string::npos) << st.message();
  EXPECT_EQ(read, 0u);

  options.modelRank = 1;
  options.memoryBudget = 0.9 * used;
  st = hyb::hmat::HMatrix::build(tree, kernel.function(), options, h);
  ASSERT_FALSE(st.isOk());
  EXPECT_NE(st.message().find("passed its memory budget"), std::string::npos) << st.message();
  EXPECT_EQ(h.order(), 0u);

  options.memoryBudget = used;
  EXPECT_TRUE(hyb::hmat::HMatrix::build(tree, kernel.function(), options, h).isOk());
  EXPECT_EQ(h.stats().storedValues, free.stats().storedValues);
}

TEST(HMatrix, CrossApproximationFindsRowsBeyondVanishingOnes) {
  // A far block of the kernel whose rows are zero but for every third one: the first pivot row
  // (the middle one) vanishes, and the approximation must still find the rest.
  const SphereKernel kernel(400, 1.0, 3.0);
  std::vector<std::size_t> rows, cols;
  for (std::size_t i = 0; i < 60; ++i)
    rows.push_back(i);
  for (std::size_t j = 340; j < 400; ++j)
    cols.push_back(j);
  auto masked = [&](const std::size_t* r, std::size_t nr, const std::size_t* c, std::size_t nc,
                    Scalar* out) {
    for (std::size_t q = 0; q < nc; ++q) {
      for (std::size_t p = 0; p < nr; ++p) {
        out[p + q * nr] = r[p] % 3 == 1 ? kernel.entry(r[p], c[q]) : Scalar(0);
      }
    }
  };
  hyb::hmat::LowRank lr;
  hyb::hmat::AcaStats stats;
  ASSERT_TRUE(hyb::hmat::crossApproximation(masked, rows, cols, 1e-8, 30, 7, lr, stats));
  hyb::hmat::recompress(lr, 1e-8);
  std::vector<Scalar> exact(60 * 60), approx(60 * 60, 0);
  masked(rows.data(), 60, cols.data(), 60, exact.data());
  for (std::size_t l = 0; l < lr.rank; ++l) {
    for (std::size_t j = 0; j < 60; ++j) {
      for (std::size_t i = 0; i < 60; ++i)
        approx[i + j * 60] += lr.u[i + l * 60] * lr.v[j + l * 60];
    }
  }
  EXPECT_LT(relativeDifference(approx, exact), 1e-7);
  EXPECT_LT(lr.rank, 30u);
}

TEST(HMatrix, ProductMatchesTheDenseMatrixToTheTolerance) {
  const SphereKernel kernel(1800, 0.5, 2 * M_PI * 1.5); // a sphere 1.5 wavelengths across
  const std::vector<Scalar> a = kernel.dense();
  const std::size_t n = kernel.size();
  const auto tree = hyb::hmat::ClusterTree::build(kernel.supports, 32);
  const std::vector<Scalar> x = randomVector(n, 3);
  std::vector<Scalar> exact(n, 0);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < n; ++i)
      exact[i] += a[i + j * n] * x[j];
  }
  double previous = 1;
  for (double tol : {1e-3, 1e-5, 1e-7}) {
    hyb::hmat::HOptions options;
    options.leafSize = 32;
    options.tolerance = tol;
    hyb::hmat::HMatrix h;
    ASSERT_TRUE(hyb::hmat::HMatrix::build(tree, kernel.function(), options, h).isOk());
    std::vector<Scalar> y(n);
    h.multiply(x.data(), y.data());
    const double err = relativeDifference(y, exact);
    EXPECT_LT(err, 10 * tol) << "tolerance " << tol;
    EXPECT_LT(err, previous);
    previous = err;
    EXPECT_LT(h.stats().storedValues, n * n / 2) << "no compression at tolerance " << tol;
  }
}

#ifdef HYB_HAVE_OPENMP
TEST(HMatrix, SameBitsForEveryThreadCount) {
  const SphereKernel kernel(900, 0.5, 8.0);
  const auto tree = hyb::hmat::ClusterTree::build(kernel.supports, 32);
  const std::vector<Scalar> x = randomVector(kernel.size(), 5);
  std::vector<std::vector<Scalar>> results;
  const int saved = omp_get_max_threads();
  for (int threads : {1, 3, 8}) {
    omp_set_num_threads(threads);
    hyb::hmat::HMatrix h;
    hyb::hmat::HOptions options;
    options.leafSize = 32;
    ASSERT_TRUE(hyb::hmat::HMatrix::build(tree, kernel.function(), options, h).isOk());
    results.emplace_back(kernel.size());
    h.multiply(x.data(), results.back().data());
  }
  omp_set_num_threads(saved);
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

// GMRES's basis sums and block-Jacobi's blocks run on threads past a few thousand unknowns: the
// same bits for 1 and 3 threads on an order of 12,000 (a diagonal plus a rank-one coupling).
TEST(HMatrix, GmresSameBitsForEveryThreadCountAtLargeOrder) {
  const std::size_t n = 12000;
  const std::vector<Scalar> u = randomVector(n, 11), b = randomVector(n, 12);
  const hyb::hmat::LinearOperator a = [&](const Scalar* x, Scalar* y) {
    Scalar ux = 0;
    for (std::size_t i = 0; i < n; ++i)
      ux += u[i] * x[i];
    for (std::size_t i = 0; i < n; ++i)
      y[i] = (2.0 + std::sin(0.001 * static_cast<double>(i))) * x[i] + 1e-3 * u[i] * ux;
  };
  std::vector<std::vector<Scalar>> results;
  const int saved = omp_get_max_threads();
  for (int threads : {1, 3}) {
    omp_set_num_threads(threads);
    results.emplace_back(n, Scalar(0));
    hyb::hmat::IterativeResult r;
    ASSERT_TRUE(
        hyb::hmat::gmres(n, a, {}, b.data(), results.back().data(), 1e-10, 30, 200, r).isOk());
    EXPECT_GT(r.iterations, 3);
  }
  omp_set_num_threads(saved);
  EXPECT_EQ(results[0], results[1]);
}
#endif

// GMRES and COCG (the complex symmetric CG) on the same problem.
TEST(HMatrix, PreconditionedIterativeSolvesAndReportFailure) {
  const SphereKernel kernel(1200, 0.5, 6.0);
  const std::vector<Scalar> a = kernel.dense();
  const std::size_t n = kernel.size();
  const std::vector<Scalar> xTrue = randomVector(n, 11);
  std::vector<Scalar> b(n, 0);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < n; ++i)
      b[i] += a[i + j * n] * xTrue[j];
  }
  const auto tree = hyb::hmat::ClusterTree::build(kernel.supports, 40);
  hyb::hmat::HOptions options;
  options.leafSize = 40;
  options.tolerance = 1e-9;
  hyb::hmat::HMatrix h;
  ASSERT_TRUE(hyb::hmat::HMatrix::build(tree, kernel.function(), options, h).isOk());
  hyb::hmat::BlockJacobi jacobi;
  ASSERT_TRUE(jacobi.factor(h).isOk());
  const hyb::hmat::LinearOperator op = [&](const Scalar* x, Scalar* y) { h.multiply(x, y); };
  const hyb::hmat::LinearOperator pre = [&](const Scalar* x, Scalar* y) { jacobi.apply(x, y); };
  using Solver = std::function<hyb::Status(const hyb::hmat::LinearOperator&, Scalar*, int,
                                           hyb::hmat::IterativeResult&)>;
  const std::vector<std::pair<const char*, Solver>> solvers = {
      {"gmres",
       [&](const hyb::hmat::LinearOperator& m, Scalar* x, int iterations,
           hyb::hmat::IterativeResult& r) {
         return hyb::hmat::gmres(n, op, m, b.data(), x, 1e-10, 50, iterations, r);
       }},
      {"cocg", [&](const hyb::hmat::LinearOperator& m, Scalar* x, int iterations,
                   hyb::hmat::IterativeResult& r) {
         return hyb::hmat::cocg(n, op, m, b.data(), x, 1e-10, iterations, r);
       }}};
  for (const auto& [name, solve] : solvers) {
    SCOPED_TRACE(name);
    std::vector<Scalar> x(n, 0);
    hyb::hmat::IterativeResult result;
    ASSERT_TRUE(solve(pre, x.data(), 300, result).isOk());
    EXPECT_TRUE(result.converged);
    EXPECT_LE(result.residual, 1e-10);
    EXPECT_LT(relativeDifference(x, xTrue), 1e-7);
    // Two iterations cannot reach the tolerance: an error and a flagged result, not a success.
    std::vector<Scalar> x2(n, 0);
    const hyb::Status s = solve({}, x2.data(), 2, result);
    EXPECT_FALSE(s.isOk());
    EXPECT_FALSE(result.converged);
    EXPECT_EQ(result.iterations, 2);
    EXPECT_GT(result.residual, 1e-10);
    EXPECT_NE(s.message().find("did not converge"), std::string::npos);
  }
}

} // namespace
