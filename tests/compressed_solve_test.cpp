// Checks the compressed solve against the dense solve of the same records (a metal plate above a
// lossy dielectric cube, two right-hand sides), its refusals and its reports; fails on a wrong
// scaling, column layout or support box, a silent non-convergence or a memory check that reads
// entries first.
#include "compressed_solve.hpp"
#include "coupling_band.hpp"
#include "cube_sphere.hpp"
#include "golden_section.hpp"
#include "mixed_problem.hpp"

#include <gtest/gtest.h>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using hyb::testing::MixedProblem;

struct Rhs {
  std::size_t n, columns, ldv;
  std::vector<double> re, im;
  // Smooth waves across the unknowns, stored with a leading dimension n + 3.
  Rhs(std::size_t order, std::size_t k) : n(order), columns(k), ldv(order + 3) {
    re.assign(ldv * k, 7.0);
    im.assign(ldv * k, 7.0);
    for (std::size_t c = 0; c < k; ++c) {
      for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i), phase = static_cast<double>(c);
        re[c * ldv + i] = std::cos(0.05 * t + phase);
        im[c * ldv + i] = std::sin(0.03 * t + 2 * phase);
      }
    }
  }
};

double relativeError(const std::vector<double>& aRe, const std::vector<double>& aIm,
                     const std::vector<double>& bRe, const std::vector<double>& bIm,
                     std::size_t first, std::size_t count) {
  double num = 0, den = 0;
  for (std::size_t i = first; i < first + count; ++i) {
    num += std::pow(aRe[i] - bRe[i], 2) + std::pow(aIm[i] - bIm[i], 2);
    den += bRe[i] * bRe[i] + bIm[i] * bIm[i];
  }
  return std::sqrt(num / den);
}

TEST(CompressedSolve, MatchesTheDenseSolveAndImprovesWithTheTolerance) {
  MixedProblem p(false, 18, 14);
  const std::size_t n = p.z.order();
  Rhs v(n, 2);
  hyb::HybmatResult dense;
  ASSERT_TRUE(hyb::runHybmat(&p.metal, &p.dielectric, p.medium, p.omegaRe, p.omegaIm,
                             hyb::HybmatMode::Solve, v.re.data(), v.im.data(), dense, v.columns,
                             v.ldv)
                  .isOk());
  // Every solver and preconditioner; the hierarchical LU preconditioned GMRES and the direct solve
  // at two tolerances each (the error falls).
  using hyb::hmat::PreconditionerKind;
  using hyb::hmat::SolverKind;
  struct Case {
    double tolerance;
    SolverKind solver;
    PreconditionerKind preconditioner;
    bool falls; // compared with the case before it
  };
  const Case cases[] = {{1e-3, SolverKind::Gmres, PreconditionerKind::HierarchicalLU, false},
                        {1e-4, SolverKind::Gmres, PreconditionerKind::HierarchicalLU, true},
                        {1e-4, SolverKind::Gmres, PreconditionerKind::BlockJacobi, false},
                        {1e-4, SolverKind::Cocg, PreconditionerKind::BlockJacobi, false},
                        {1e-4, SolverKind::Cocg, PreconditionerKind::HierarchicalLU, false},
                        {1e-3, SolverKind::Direct, PreconditionerKind::BlockJacobi, false},
                        {1e-4, SolverKind::Direct, PreconditionerKind::BlockJacobi, true}};
  double previous = 1;
  for (const Case& k : cases) {
    const double tolerance = k.tolerance;
    const bool direct = k.solver == SolverKind::Direct;
    SCOPED_TRACE("tolerance " + std::to_string(tolerance) + ", " + hyb::hmat::solverName(k.solver) +
                 ", " + hyb::hmat::preconditionerName(k.preconditioner));
    hyb::hmat::CompressedOptions options;
    options.matrix.tolerance = tolerance;
    options.solver = k.solver;
    options.preconditioner = k.preconditioner;
    options.matrix.leafSize = 16;
    std::vector<std::string> stages;
    std::size_t lastDone = 0, lastTotal = 0;
    options.progress = [&](const hyb::hmat::ProgressEvent& e) {
      if (stages.empty() || stages.back() != e.stage)
        stages.push_back(e.stage);
      lastDone = e.done;
      lastTotal = e.total;
    };
    std::vector<double> xRe, xIm;
    hyb::hmat::CompressedReport report;
    const hyb::Status s = hyb::hmat::compressedSolve(&p.metal, &p.dielectric, p.medium, p.omegaRe,
                                                     p.omegaIm, v.re.data(), v.im.data(), v.columns,
                                                     v.ldv, options, xRe, xIm, report);
    ASSERT_TRUE(s.isOk()) << s.message();
    EXPECT_GT(report.stats.lowRankBlocks, 0u);
    EXPECT_EQ(stages,
              (std::vector<std::string>{"supports", "compression",
                                        direct ? "factorisation" : "preconditioner", "solve"}));
    EXPECT_EQ(lastDone, 2u);
    EXPECT_EQ(lastTotal, 2u);
    ASSERT_EQ(report.columns.size(), 2u);
    double worst = 0;
    for (std::size_t c = 0; c < 2; ++c) {
      // The direct solve may need no refinement at all.
      EXPECT_GE(report.columns[c].iterations, direct ? 0 : 1);
      EXPECT_LE(report.columns[c].residual, 0.1 * tolerance);
      const double e = relativeError(xRe, xIm, dense.xRe, dense.xIm, c * n, n);
      EXPECT_LT(e, 10 * tolerance) << "column " << c;
      worst = std::max(worst, e);
    }
    if (k.falls) {
      EXPECT_LT(worst, previous);
    }
    previous = worst;
  }
}

TEST(CompressedSolve, RefusesBeforeReadingAnyEntryAndReportsNonConvergence) {
  MixedProblem p(false, 10, 8);
  const std::size_t n = p.z.order();
  Rhs v(n, 1);
  std::vector<double> xRe, xIm;
  hyb::hmat::CompressedReport report;
  std::vector<std::string> stages;
  hyb::hmat::CompressedOptions options;
  options.progress = [&](const hyb::hmat::ProgressEvent& e) { stages.push_back(e.stage); };

  // A budget below the estimate: refused after the tree, before the compression starts.
  options.matrix.memoryBudget = 1e5;
  hyb::Status s =
      hyb::hmat::compressedSolve(&p.metal, &p.dielectric, p.medium, p.omegaRe, p.omegaIm,
                                 v.re.data(), v.im.data(), 1, v.ldv, options, xRe, xIm, report);
  ASSERT_FALSE(s.isOk());
  EXPECT_NE(s.message().find("memory budget of 9.31e-05 GiB"), std::string::npos) << s.message();
  EXPECT_NE(s.message().find("would need about"), std::string::npos) << s.message();
  EXPECT_GT(report.estimatedBytes, 1e5);
  EXPECT_EQ(stages, std::vector<std::string>{"supports"});
  // With the accurate fill the estimate counts the coupling rule's band too (named), about what
  // the rule holds once built.
  {
    hyb::MediumConstants accurate = p.medium;
    accurate.accurateFill = true;
    hyb::hmat::CompressedReport withRule;
    s = hyb::hmat::compressedSolve(&p.metal, &p.dielectric, accurate, p.omegaRe, p.omegaIm,
                                   v.re.data(), v.im.data(), 1, v.ldv, options, xRe, xIm, withRule);
    ASSERT_FALSE(s.isOk());
    EXPECT_NE(s.message().find("the coupling's graded rule"), std::string::npos) << s.message();
    const double ruleBytes = withRule.estimatedBytes - report.estimatedBytes;
    const hyb::CouplingRule rule(p.metal, p.dielectric, p.freq,
                                 static_cast<std::size_t>(p.metal.edgeCount));
    EXPECT_EQ(ruleBytes,
              static_cast<double>(hyb::CouplingRule::estimateBytes(p.metal, p.dielectric)));
    EXPECT_GT(ruleBytes, 0.8 * static_cast<double>(rule.bytes()));
    EXPECT_LT(ruleBytes, 1.5 * static_cast<double>(rule.bytes()));
  }

  // Two iterations cannot reach the tolerance: an error with the figures, the best iterate kept.
  options.matrix.memoryBudget = 0;
  options.maxIterations = 2;
  s = hyb::hmat::compressedSolve(&p.metal, &p.dielectric, p.medium, p.omegaRe, p.omegaIm,
                                 v.re.data(), v.im.data(), 1, v.ldv, options, xRe, xIm, report);
  ASSERT_FALSE(s.isOk());
  EXPECT_NE(s.message().find("column 1 of 1"), std::string::npos) << s.message();
  EXPECT_NE(s.message().find("2 iterations"), std::string::npos) << s.message();
  ASSERT_EQ(report.columns.size(), 1u);
  EXPECT_EQ(report.columns[0].iterations, 2);
  EXPECT_GT(report.columns[0].residual, 1e-5);
  double size = 0;
  for (std::size_t i = 0; i < n; ++i)
    size += std::abs(xRe[i]) + std::abs(xIm[i]);
  EXPECT_GT(size, 0);

  // Options out of range are refused, naming them.
  struct Bad {
    const char* name;
    void (*set)(hyb::hmat::CompressedOptions&);
  };
  const Bad cases[] = {
      {"compression tolerance", [](hyb::hmat::CompressedOptions& o) { o.matrix.tolerance = 1; }},
      {"compression tolerance", [](hyb::hmat::CompressedOptions& o) { o.matrix.tolerance = NAN; }},
      {"memory budget", [](hyb::hmat::CompressedOptions& o) { o.matrix.memoryBudget = -1; }},
      {"GMRES tolerance", [](hyb::hmat::CompressedOptions& o) { o.solveTolerance = 2; }},
      {"leaf size", [](hyb::hmat::CompressedOptions& o) { o.matrix.leafSize = 0; }},
  };
  for (const Bad& c : cases) {
    hyb::hmat::CompressedOptions bad;
    c.set(bad);
    s = hyb::hmat::checkCompressedOptions(bad);
    EXPECT_NE(s.message().find(c.name), std::string::npos) << s.message();
  }
}

// The condition estimate from the hierarchical factorisation against the true reciprocal condition
// number of the same scaled matrix (its inverse by the dense solve).
TEST(CompressedSolve, ConditionEstimateBoundsTheTrueOne) {
  MixedProblem p(false, 14, 12);
  hyb::hmat::CompressedOptions options;
  options.matrix.leafSize = 16;
  options.matrix.tolerance = 1e-4;
  std::vector<std::string> stages;
  options.progress = [&](const hyb::hmat::ProgressEvent& e) {
    if (stages.empty() || stages.back() != e.stage)
      stages.push_back(e.stage);
  };
  hyb::hmat::CompressedReport report;
  const hyb::Status s = hyb::hmat::compressedCondition(&p.metal, &p.dielectric, p.medium, p.omegaRe,
                                                       p.omegaIm, options, report);
  ASSERT_TRUE(s.isOk()) << s.message();
  EXPECT_GT(report.stats.lowRankBlocks, 0u);
  EXPECT_EQ(stages, (std::vector<std::string>{"supports", "compression", "factorisation"}));
  // The true 1 / (||Z'||_1 ||Z'^-1||_1), the inverse by the dense solve of the N unit columns.
  const std::size_t n = p.z.order();
  const auto entry = [&](std::size_t r, std::size_t c) { return std::abs(p.dense(r, c)); };
  double norm = 0;
  for (std::size_t c = 0; c < n; ++c) {
    double column = 0;
    for (std::size_t r = 0; r < n; ++r)
      column += entry(r, c);
    norm = std::max(norm, column);
  }
  std::vector<double> eye(n * n, 0.0), ones(n, 1.0), invRe(n * n), invIm(n * n);
  for (std::size_t i = 0; i < n; ++i)
    eye[i + i * n] = 1;
  ASSERT_TRUE(
      hyb::solveScaled(p.z, ones, eye.data(), nullptr, invRe.data(), invIm.data(), n, n).isOk());
  double inverseNorm = 0;
  for (std::size_t c = 0; c < n; ++c) {
    double column = 0;
    for (std::size_t r = 0; r < n; ++r)
      column += std::hypot(invRe[r + c * n], invIm[r + c * n]);
    inverseNorm = std::max(inverseNorm, column);
  }
  const double rcond = 1 / (norm * inverseNorm);
  // Both norms are estimated from below (products with the matrix and with its factor's solve),
  // so the estimate is at least the true value, to the compression tolerance; measured 1.25 x.
  EXPECT_GE(report.rcond, rcond * (1 - 1e-3));
  EXPECT_LE(report.rcond, 3 * rcond);
  EXPECT_TRUE(std::isfinite(report.logAbsDet));

  // A solve that estimates the condition too gives the same estimate from its one compression.
  options.estimateCondition = true;
  stages.clear();
  Rhs v(n, 1);
  std::vector<double> xRe, xIm;
  hyb::hmat::CompressedReport solved;
  ASSERT_TRUE(hyb::hmat::compressedSolve(&p.metal, &p.dielectric, p.medium, p.omegaRe, p.omegaIm,
                                         v.re.data(), v.im.data(), 1, v.ldv, options, xRe, xIm,
                                         solved)
                  .isOk());
  EXPECT_EQ(solved.rcond, report.rcond);
  EXPECT_EQ(solved.logAbsDet, report.logAbsDet);
  EXPECT_EQ(stages, (std::vector<std::string>{"supports", "compression", "factorisation",
                                              "preconditioner", "solve"}));
}

// A PEC sphere of radius 1 m from the cube's six faces, n x n cells each.
struct PecSphere {
  hyb::testing::MetalMesh surface;
  hyb::MetalGeom metal;
  hyb::MediumConstants medium;
  explicit PecSphere(int n) {
    const hyb::testing::CubeSphere cs = hyb::testing::cubeSphereSurface(n);
    for (const auto& v : cs.vertices)
      surface.vertices.push_back({v[0], v[1], v[2]});
    for (const auto& t : cs.triangles)
      surface.triangles.push_back({t[0], t[1], t[2]});
    hyb::testing::completeMesh(surface, hyb::testing::sixPointRule());
    hyb::testing::addNearTable(surface, 2.0 * 2.0 / n);
    if (!hyb::buildMetalGeom(surface.input(), metal))
      std::abort();
    medium.epsilon = 8.854187817e-12;
    medium.mu = 4e-7 * M_PI;
    medium.c = 299792458;
  }
};

// At complex frequencies where the kernel grows (Im k > 0) the compressed matrix must keep the
// dense one's natural resonance: the TE1 pole of the PEC sphere (k a = 1.14 j on this mesh, j on
// the exact sphere), the smallest condition estimate along the imaginary axis, found on the dense
// matrix; the compressed estimate, a unimodal function there, must be lower at that pole than
// 1e-3 to either side, so its own minimum lies within 1e-3 of the dense one. And a solve at
// k a = 3 + 0.7 j against the dense solve.
TEST(CompressedSolve, GrowingComplexFrequencies) {
  PecSphere sphere(8);
  const hyb::MediumConstants& medium = sphere.medium;
  const std::size_t n = static_cast<std::size_t>(sphere.metal.edgeCount);
  hyb::hmat::CompressedOptions options;
  options.matrix.tolerance = 1e-4;
  options.matrix.leafSize = 32;
  const auto dense = [&](double w) {
    hyb::HybmatResult r;
    EXPECT_TRUE(hyb::runHybmat(&sphere.metal, nullptr, medium, 0, w * medium.c,
                               hyb::HybmatMode::Condition, nullptr, nullptr, r)
                    .isOk());
    return r.rcond;
  };
  std::size_t lowRank = 0;
  const auto compressed = [&](double w) {
    hyb::hmat::CompressedReport report;
    EXPECT_TRUE(hyb::hmat::compressedCondition(&sphere.metal, nullptr, medium, 0, w * medium.c,
                                               options, report)
                    .isOk());
    lowRank = report.stats.lowRankBlocks;
    return report.rcond;
  };
  const double pole = hyb::testing::argMin(dense, 1.12, 1.16, 1e-5);
  EXPECT_NEAR(pole, 1.14, 0.01);
  const double atPole = compressed(pole);
  EXPECT_GT(lowRank, 0u);
  EXPECT_LT(atPole, compressed(pole * (1 - 1e-3)));
  EXPECT_LT(atPole, compressed(pole * (1 + 1e-3)));

  Rhs v(n, 1);
  hyb::HybmatResult reference;
  ASSERT_TRUE(hyb::runHybmat(&sphere.metal, nullptr, medium, 3 * medium.c, 0.7 * medium.c,
                             hyb::HybmatMode::Solve, v.re.data(), v.im.data(), reference, 1, v.ldv)
                  .isOk());
  options.preconditioner = hyb::hmat::PreconditionerKind::HierarchicalLU;
  std::vector<double> xRe, xIm;
  hyb::hmat::CompressedReport report;
  ASSERT_TRUE(hyb::hmat::compressedSolve(&sphere.metal, nullptr, medium, 3 * medium.c,
                                         0.7 * medium.c, v.re.data(), v.im.data(), 1, v.ldv,
                                         options, xRe, xIm, report)
                  .isOk());
  EXPECT_GT(report.stats.lowRankBlocks, 0u);
  // Measured 1.3e-5 (3.2e-5 with one tolerance for every block).
  EXPECT_LT(relativeError(xRe, xIm, reference.xRe, reference.xIm, 0, n), 1e-4);
}

// The automatic choice for metal alone with one right-hand side is block-Jacobi GMRES; when that
// stalls (its iteration allowance spent) the solve goes on from its iterate with the hierarchical
// factor and converges, and the report names the factor. With the allowance unspent the result is
// block-Jacobi's own.
TEST(CompressedSolve, StalledBlockJacobiHandsOverToTheFactor) {
  PecSphere sphere(8);
  const hyb::MediumConstants& medium = sphere.medium;
  const std::size_t n = static_cast<std::size_t>(sphere.metal.edgeCount);
  const double omega = 2.0 * medium.c; // k a = 2
  Rhs v(n, 1);
  hyb::HybmatResult reference;
  ASSERT_TRUE(hyb::runHybmat(&sphere.metal, nullptr, medium, omega, 0, hyb::HybmatMode::Solve,
                             v.re.data(), v.im.data(), reference, 1, v.ldv)
                  .isOk());
  using hyb::hmat::PreconditionerKind;
  const auto solve = [&](PreconditionerKind kind, int allowance, std::vector<double>& xRe,
                         std::vector<double>& xIm, hyb::hmat::CompressedReport& report,
                         std::vector<std::string>& notes) {
    hyb::hmat::CompressedOptions options;
    options.matrix.tolerance = 1e-4;
    options.matrix.leafSize = 32;
    options.preconditioner = kind;
    options.jacobiIterations = allowance;
    options.progress = [&](const hyb::hmat::ProgressEvent& e) {
      if (!e.detail.empty())
        notes.push_back(e.stage + ": " + e.detail);
    };
    return hyb::hmat::compressedSolve(&sphere.metal, nullptr, medium, omega, 0, v.re.data(),
                                      v.im.data(), 1, v.ldv, options, xRe, xIm, report);
  };
  std::vector<double> aRe, aIm, jRe, jIm, hRe, hIm;
  hyb::hmat::CompressedReport automatic, jacobi, handedOver;
  std::vector<std::string> notes, ignored;
  ASSERT_TRUE(solve(PreconditionerKind::Automatic, 1500, aRe, aIm, automatic, ignored).isOk());
  ASSERT_TRUE(solve(PreconditionerKind::BlockJacobi, 4, jRe, jIm, jacobi, ignored).isOk());
  EXPECT_EQ(automatic.preconditioner, PreconditionerKind::BlockJacobi);
  EXPECT_EQ(aRe, jRe);
  EXPECT_EQ(aIm, jIm);
  ASSERT_GT(automatic.columns[0].iterations, 8);

  ASSERT_TRUE(solve(PreconditionerKind::Automatic, 4, hRe, hIm, handedOver, notes).isOk());
  EXPECT_EQ(handedOver.preconditioner, PreconditionerKind::HierarchicalLU);
  const bool said = std::any_of(notes.begin(), notes.end(), [](const std::string& s) {
    return s.find("the hierarchical factor takes over") != std::string::npos;
  });
  EXPECT_TRUE(said);
  // Four block-Jacobi iterations, then a few on the factor.
  EXPECT_GT(handedOver.columns[0].iterations, 4);
  EXPECT_LT(handedOver.columns[0].iterations, automatic.columns[0].iterations);
  EXPECT_LE(handedOver.columns[0].residual, 1e-5);
  EXPECT_LT(relativeError(hRe, hIm, reference.xRe, reference.xIm, 0, n), 1e-3);
}

#ifdef HYB_HAVE_OPENMP
// The entries, the blocks, the preconditioner and GMRES in any thread count: the same bits of X.
TEST(CompressedSolve, SameBitsForEveryThreadCount) {
  MixedProblem p(false, 14, 12);
  Rhs v(p.z.order(), 1);
  hyb::hmat::CompressedOptions options;
  options.matrix.leafSize = 16;
  options.matrix.tolerance = 1e-3;
  std::vector<std::vector<double>> results;
  const int saved = omp_get_max_threads();
  for (int threads : {1, 3}) {
    omp_set_num_threads(threads);
    std::vector<double> xRe, xIm;
    hyb::hmat::CompressedReport report;
    ASSERT_TRUE(hyb::hmat::compressedSolve(&p.metal, &p.dielectric, p.medium, p.omegaRe, p.omegaIm,
                                           v.re.data(), v.im.data(), 1, v.ldv, options, xRe, xIm,
                                           report)
                    .isOk());
    EXPECT_GT(report.stats.lowRankBlocks, 0u);
    // With a dielectric body the default preconditioner is the hierarchical factor.
    EXPECT_EQ(report.preconditioner, hyb::hmat::PreconditionerKind::HierarchicalLU);
    xRe.insert(xRe.end(), xIm.begin(), xIm.end());
    results.push_back(xRe);
  }
  omp_set_num_threads(saved);
  EXPECT_EQ(results[0], results[1]);
}
#endif

} // namespace
