// Checks the conversion of a built H-matrix to nested cluster bases on the Helmholtz kernel
// between points on a sphere and in a ball: every far block against the H-matrix's, the product
// against the H-matrix's and the dense one, the same bits for every thread count. Fails on a
// basis that is not nested (a transfer in the wrong rows), a coupling not projected on both sides,
// a truncation that overspends the tolerance, or a product that misses a block or its transpose.
#include "nested_basis.hpp"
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
using hyb::test::SphereKernel;

// A ball of points on a cubic grid (step 0.1, radius 0.8).
SphereKernel ball(double k) {
  std::vector<double> xyz;
  for (int i = -8; i <= 8; ++i)
    for (int j = -8; j <= 8; ++j)
      for (int l = -8; l <= 8; ++l)
        if (i * i + j * j + l * l <= 64)
          xyz.insert(xyz.end(), {0.1 * i, 0.1 * j, 0.1 * l});
  return SphereKernel(xyz, 0.1, k);
}

struct Case {
  const char* name;
  double tolerance;
  double eta;
  bool single;     // bases, transfers and couplings in float (the H-matrix too)
  bool blockNorms; // each block within the tolerance (else each block row)
};

TEST(HMatrixNested, FarBlocksAndProductWithinTheTolerance) {
  const SphereKernel sphere(2000, 1.0, 4.0);
  const SphereKernel volume = ball(3.2);
  for (const SphereKernel* kernel : {&sphere, &volume}) {
    const std::size_t n = kernel->size();
    const std::vector<Scalar> a = kernel->dense();
    const std::vector<Scalar> x = randomVector(n, 3);
    std::vector<Scalar> exact(n, 0);
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t i = 0; i < n; ++i)
        exact[i] += a[i + j * n] * x[j];
    const auto tree = hyb::hmat::ClusterTree::build(kernel->supports, 32);
    for (const Case& c :
         {Case{"1e-3 eta 4", 1e-3, 4, false, true}, Case{"1e-5 eta 4", 1e-5, 4, false, true},
          Case{"1e-4 eta 8 single", 1e-4, 8, true, true},
          Case{"1e-4 eta 4 block rows", 1e-4, 4, false, false}}) {
      SCOPED_TRACE(c.name);
      hyb::hmat::HOptions options;
      options.leafSize = 32;
      options.eta = c.eta;
      options.tolerance = c.tolerance;
      const auto precision = c.single ? hyb::hmat::Precision::Single : hyb::hmat::Precision::Double;
      options.precision = precision;
      hyb::hmat::HMatrix h;
      ASSERT_TRUE(hyb::hmat::HMatrix::build(tree, kernel->function(), options, h).isOk());
      hyb::hmat::NestedOptions nestedOptions;
      nestedOptions.tolerance = c.tolerance;
      nestedOptions.eta = c.eta;
      nestedOptions.precision = precision;
      nestedOptions.blockNorms = c.blockNorms;
      hyb::hmat::NestedMatrix nested;
      ASSERT_TRUE(hyb::hmat::NestedMatrix::build(tree, h, nestedOptions, nested).isOk());
      const hyb::hmat::NestedStats& st = nested.stats();
      ASSERT_GT(st.farBlocks, 0u);
      // Every block against the H-matrix's: the near ones as stored, the far ones within the
      // tolerance of their norm.
      double worst = 0;
      for (std::size_t q = 0; q < h.blocks().size(); ++q) {
        const hyb::hmat::HBlock& b = h.blocks()[q];
        std::vector<Scalar> held(b.rows * b.cols);
        if (b.lowRank) {
          const hyb::hmat::LowRank f = b.factorsInDouble();
          for (std::size_t j = 0; j < b.cols; ++j)
            for (std::size_t i = 0; i < b.rows; ++i)
              for (std::size_t l = 0; l < f.rank; ++l)
                held[i + j * b.rows] += f.u[i + l * b.rows] * f.v[j + l * b.cols];
        } else {
          held = b.denseInDouble();
        }
        const std::vector<Scalar> got = nested.block(q);
        ASSERT_EQ(got.size(), held.size());
        worst = std::max(worst, relativeDifference(got, held));
      }
      std::vector<Scalar> yh(n), y(n);
      h.multiply(x.data(), yh.data());
      nested.multiply(x.data(), y.data());
      std::printf("%s, N %zu: far blocks %zu (%zu stored dense), H far %.1f kB/N, nested %.1f "
                  "kB/N, largest rank %zu, worst block %.2f tol, product %.2e against H, %.2e "
                  "against dense (H %.2e)\n",
                  c.name, n, st.farBlocks, st.farBlocksStoredDense,
                  1e-3 * static_cast<double>(st.farBytesInH) / static_cast<double>(n),
                  1e-3 * st.nestedBytes(c.single) / static_cast<double>(n), st.maxRank,
                  worst / c.tolerance, relativeDifference(y, yh), relativeDifference(y, exact),
                  relativeDifference(yh, exact));
      if (c.blockNorms) {
        EXPECT_LT(worst, c.tolerance);
      }
      EXPECT_LT(relativeDifference(y, yh), c.tolerance);
      EXPECT_LT(relativeDifference(y, exact), 10 * c.tolerance);
    }
  }
}

#ifdef HYB_HAVE_OPENMP
TEST(HMatrixNested, SameBitsForEveryThreadCount) {
  const SphereKernel volume = ball(3.2);
  const auto tree = hyb::hmat::ClusterTree::build(volume.supports, 16);
  hyb::hmat::HOptions options;
  options.leafSize = 16;
  hyb::hmat::HMatrix h;
  ASSERT_TRUE(hyb::hmat::HMatrix::build(tree, volume.function(), options, h).isOk());
  const std::vector<Scalar> x = randomVector(volume.size(), 5);
  std::vector<std::vector<Scalar>> results;
  const int saved = omp_get_max_threads();
  for (int threads : {1, 3}) {
    omp_set_num_threads(threads);
    hyb::hmat::NestedMatrix nested;
    ASSERT_TRUE(hyb::hmat::NestedMatrix::build(tree, h, {}, nested).isOk());
    results.emplace_back(volume.size());
    nested.multiply(x.data(), results.back().data());
  }
  omp_set_num_threads(saved);
  EXPECT_EQ(results[0], results[1]);
}
#endif

} // namespace
