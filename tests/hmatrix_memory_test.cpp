// Checks the memory estimate of the compressed moment matrix, made from the partition alone before
// any entry is read, against what the built matrix stores: a closed conducting sphere and an
// eps_r 4 ball at the default leaf size and tolerance, at eta 4 and 8 (the default).
// Fails when the estimate is below the stored bytes (a budget refusal that comes too late) or far
// above them (a refusal of a matrix that would fit).
#include "compressed_solve.hpp"
#include "hmatrix.hpp"
#include "moment_bodies.hpp"
#include "moment_entries.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

TEST(HMatrixMemory, EstimateBoundsTheStoredMatrix) {
  struct Case {
    const char* name;
    bool metal;
    double eta;
  };
  for (const Case& c :
       {Case{"PEC sphere, k a = 5", true, 4}, Case{"eps_r 4 ball, k0 a = 1", false, 4},
        Case{"PEC sphere, k a = 5, eta 8", true, 8},
        Case{"eps_r 4 ball, k0 a = 1, eta 8", false, 8}}) {
    SCOPED_TRACE(c.name);
    hyb::testing::MomentBody problem;
    ASSERT_TRUE(
        (c.metal ? problem.sphere(12, 5.0) : problem.dielectricBall(7, 0.05, 4.0, 0.0)).isOk());
    const hyb::MediumConstants& medium = problem.medium;
    const double omega = problem.omega;
    hyb::MetalGeom* m = problem.metal();
    const hyb::DielectricGeom* d = problem.dielectric();
    const hyb::FrequencyConstants freq = hyb::computeFrequencyConstants(medium, omega, 0);
    hyb::hmat::MomentEntries entries;
    ASSERT_TRUE(entries.prepare(m, d, medium, freq, omega, 0, true).isOk());
    hyb::hmat::HOptions options;
    options.eta = c.eta;
    options.firstBodyUnknown = c.metal ? entries.order() : 0;
    const auto tree =
        hyb::hmat::ClusterTree::build(hyb::hmat::supportBoxes(m, d), options.leafSize);
    const hyb::hmat::MemoryEstimate estimate =
        hyb::hmat::estimateMemory(hyb::hmat::partitionBlocks(tree, options), options, tree.order());
    hyb::hmat::HMatrix h;
    ASSERT_TRUE(hyb::hmat::HMatrix::build(tree, entries.opener(), options, h).isOk());
    const double stored = 16.0 * static_cast<double>(h.stats().storedValues);
    std::printf("%s: N %zu, estimate %.0f kB (%s), stored %.0f kB (%zu low-rank blocks, largest "
                "rank %zu): %.2f\n",
                c.name, entries.order(), estimate.bytes / 1e3,
                hyb::hmat::describeRanks(estimate).c_str(), stored / 1e3, h.stats().lowRankBlocks,
                h.stats().maxRank, estimate.bytes / stored);
    EXPECT_GT(h.stats().lowRankBlocks, 0u);
    // Measured on gmsh balls and spheres of 3,000 to 22,000 unknowns: 0.99 to 1.17 of the stored
    // bytes (the smallest bodies, nearly all dense, at the low end); with the truncated SVD of the
    // far blocks the cross approximation gives up on, 1.09 to 1.22 at eta 8 and 1.11 to 1.14 at
    // eta 2 and 4 (head phantom N 13,380, PEC sphere N 18,270).
    EXPECT_GE(estimate.bytes, 0.98 * stored);
    EXPECT_LE(estimate.bytes, 1.25 * stored);
  }
}

// The metal's accurate rule holds tables beside the matrix: the solve's estimate counts them and
// refuses a budget that the matrix alone would meet.
TEST(HMatrixMemory, EstimateCountsTheAccurateRule) {
  hyb::testing::MomentBody problem;
  ASSERT_TRUE(problem.sphere(8, 5.0).isOk());
  problem.medium.accurateFill = true;
  hyb::MetalGeom* m = problem.metal();
  const hyb::FrequencyConstants freq =
      hyb::computeFrequencyConstants(problem.medium, problem.omega, 0);
  hyb::hmat::MomentEntries entries;
  ASSERT_TRUE(entries.prepare(m, nullptr, problem.medium, freq, problem.omega, 0, true).isOk());
  const double accurate = static_cast<double>(entries.metalAccurateBytes());
  ASSERT_GT(accurate, 0);
  const std::size_t n = entries.order();
  std::vector<double> vRe(n, 1.0), vIm(n, 0.0), xRe, xIm;
  hyb::hmat::CompressedOptions options;
  hyb::hmat::CompressedReport before, after;
  options.matrix.memoryBudget = 1e3; // refused at once: the estimate without the rule
  ASSERT_FALSE(hyb::hmat::compressedSolve(m, nullptr, problem.medium, problem.omega, 0, vRe.data(),
                                          vIm.data(), 1, n, options, xRe, xIm, before)
                   .isOk());
  options.matrix.memoryBudget = before.estimatedBytes + 0.5 * accurate;
  const hyb::Status s =
      hyb::hmat::compressedSolve(m, nullptr, problem.medium, problem.omega, 0, vRe.data(),
                                 vIm.data(), 1, n, options, xRe, xIm, after);
  ASSERT_FALSE(s.isOk());
  EXPECT_NE(s.message().find("the metal's accurate rule"), std::string::npos) << s.message();
  EXPECT_DOUBLE_EQ(after.estimatedBytes, before.estimatedBytes + accurate);
}

} // namespace
