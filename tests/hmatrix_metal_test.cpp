// Checks the metal entries on demand against the dense fill (every entry of the scaled lower
// triangle) and the compressed metal matrix's product and GMRES solve against the dense matrix's;
// fails on a wrong entry, pair orientation, table correction or scaling.
#include "driver.hpp"
#include "hfactor.hpp"
#include "hmatrix.hpp"
#include "iterative.hpp"
#include "metal_mesh_fixture.hpp"
#include "moment_entries.hpp"
#include "solve.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

using hyb::hmat::Scalar;

struct PlateProblem {
  hyb::testing::MetalMesh mesh;
  hyb::MetalGeom geom;
  hyb::FrequencyConstants freq;
  hyb::MediumConstants medium;
  hyb::MomentMatrix z;
  std::vector<double> scale;
  double omegaRe = 2 * M_PI * 1.2e9, omegaIm = 3e7;

  PlateProblem(int nx, int ny, bool exact, bool accurate = false) {
    // 0.25 m x 0.2 m warped plate: about one wavelength across at 1.2 GHz.
    mesh = hyb::testing::plate(nx, ny, 0.25, 0.2, 0.8, hyb::testing::sixPointRule());
    hyb::testing::addNearTable(mesh, 0.25 / std::max(nx, ny) * 2.2);
    medium.accurateFill = accurate;
    EXPECT_TRUE(hyb::buildMetalGeom(mesh.input(), geom).isOk());
    medium.epsilon = 8.854187817e-12;
    medium.mu = 4e-7 * M_PI;
    medium.c = 299792458;
    if (exact)
      medium.attenuation = hyb::Attenuation::Exact;
    EXPECT_TRUE(
        hyb::assembleMomentMatrix(&geom, nullptr, medium, omegaRe, omegaIm, z, freq).isOk());
    EXPECT_TRUE(hyb::applyDiagonalScale(z, scale, geom.incidence.edgeCount).isOk());
  }
  // The boxes of each edge's two triangles.
  std::vector<hyb::hmat::Box> supports() const {
    const std::size_t n = z.order();
    std::vector<hyb::hmat::Box> out(n);
    const hyb::EdgeIncidence& inc = geom.incidence;
    for (std::size_t e = 0; e < n; ++e) {
      hyb::hmat::Box& b = out[e];
      for (int d = 0; d < 3; ++d) {
        b.lo[d] = 1e300;
        b.hi[d] = -1e300;
      }
      for (int t : {inc.plusTriangle[e], inc.minusTriangle[e]}) {
        for (int v = 0; v < 3; ++v) {
          const auto x = mesh.vertex(t, v);
          for (int d = 0; d < 3; ++d) {
            b.lo[d] = std::min(b.lo[d], x[static_cast<std::size_t>(d)]);
            b.hi[d] = std::max(b.hi[d], x[static_cast<std::size_t>(d)]);
          }
        }
      }
    }
    return out;
  }
  // A smooth wave on the edges, and the scaled right-hand side of the compressed matrix.
  std::vector<Scalar> wave(std::vector<double>& vRe, std::vector<double>& vIm) const {
    const std::size_t n = scale.size();
    vRe.resize(n);
    vIm.resize(n);
    std::vector<Scalar> b(n);
    for (std::size_t i = 0; i < n; ++i) {
      vRe[i] = std::cos(0.05 * static_cast<double>(i));
      vIm[i] = std::sin(0.03 * static_cast<double>(i));
      b[i] = scale[i] * Scalar(vRe[i], vIm[i]);
    }
    return b;
  }
  Scalar dense(std::size_t r, std::size_t c) const {
    if (r < c)
      std::swap(r, c);
    const std::size_t o = 2 * (r + c * z.order());
    return {z.data()[o], z.data()[o + 1]};
  }
};

// Every entry of the scaled matrix read alone against the dense fill, and the scaling.
void everyEntryAlone(const PlateProblem& p, const hyb::hmat::MomentEntries& entries, double& worst,
                     double& largest) {
  const std::size_t n = p.z.order();
  for (std::size_t c = 0; c < n; ++c) {
    EXPECT_NEAR(entries.scale()[c], p.scale[c], 1e-15 * p.scale[c]);
    for (std::size_t r = 0; r < n; ++r) {
      const Scalar d = p.dense(r, c);
      worst = std::max(worst, std::abs(entries.entry(r, c) - d));
      largest = std::max(largest, std::abs(d));
    }
  }
}

TEST(HMatrixMetal, EntriesOnDemandEqualTheDenseFill) {
  for (bool exact : {false, true}) {
    PlateProblem p(9, 7, exact);
    hyb::hmat::MomentEntries entries;
    ASSERT_TRUE(
        entries.prepare(&p.geom, nullptr, p.medium, p.freq, p.omegaRe, p.omegaIm, true).isOk());
    const std::size_t n = p.z.order();
    ASSERT_GT(n, 150u);
    double worst = 0, largest = 0;
    everyEntryAlone(p, entries, worst, largest);
    EXPECT_LT(worst, 1e-14 * largest) << (exact ? "exact attenuation" : "cubic series");
  }
}

// The accurate rule's blocks against the dense accurate fill, on a plate of regular triangles
// and on one of needles (aspect about 9), whose graded band is long: every entry alone, square
// blocks (near: overlapping, the diagonal in; band: the next ring; far: opposite corners),
// scattered lists with a repeated index, and a long row and a long column (the tables then run
// over the other side).
TEST(HMatrixMetal, AccurateBlocksEqualTheDenseAccurateFill) {
  for (const auto& shape : {std::pair<int, int>{9, 7}, std::pair<int, int>{36, 4}}) {
    PlateProblem p(shape.first, shape.second, false, true);
    hyb::hmat::MomentEntries entries;
    ASSERT_TRUE(
        entries.prepare(&p.geom, nullptr, p.medium, p.freq, p.omegaRe, p.omegaIm, true).isOk());
    const std::size_t n = p.z.order();
    ASSERT_GT(n, 150u);
    const std::vector<hyb::hmat::Box> box = p.supports();
    // The k edges nearest to a point, by their boxes' centres.
    auto nearest = [&](double x, double y, std::size_t k, std::size_t skip) {
      std::vector<std::pair<double, std::size_t>> d(n);
      for (std::size_t e = 0; e < n; ++e)
        d[e] = {std::hypot(0.5 * (box[e].lo[0] + box[e].hi[0]) - x,
                           0.5 * (box[e].lo[1] + box[e].hi[1]) - y),
                e};
      std::sort(d.begin(), d.end());
      std::vector<std::size_t> out;
      for (std::size_t i = skip; i < skip + k; ++i)
        out.push_back(d[i].second);
      return out;
    };
    std::vector<std::size_t> all(n), scattered, everyThird;
    for (std::size_t e = 0; e < n; ++e)
      all[e] = e;
    for (std::size_t e = 0; e < n; e += 7)
      scattered.push_back(e);
    scattered.push_back(scattered[2]); // a repeated index
    for (std::size_t e = 1; e < n; e += 3)
      everyThird.push_back(e);
    const std::vector<std::size_t> near = nearest(0.1, 0.1, 40, 0);
    const std::vector<std::size_t> ring = nearest(0.1, 0.1, 60, 40);
    const std::vector<std::size_t> corner = nearest(0.0, 0.0, 30, 0);
    const std::vector<std::size_t> opposite = nearest(0.25, 0.2, 30, 0);
    const std::vector<std::size_t> one = {n / 2};
    struct Case {
      const char* what;
      const std::vector<std::size_t>& rows;
      const std::vector<std::size_t>& cols;
    };
    const Case cases[] = {{"near", near, near},      {"band", near, ring},
                          {"far", corner, opposite}, {"scattered", scattered, everyThird},
                          {"long row", one, all},    {"long column", all, one},
                          {"few rows", corner, all}};
    for (const Case& c : cases) {
      std::vector<Scalar> out(c.rows.size() * c.cols.size());
      entries.block(c.rows.data(), c.rows.size(), c.cols.data(), c.cols.size(), out.data());
      double worst = 0, largest = 0;
      for (std::size_t j = 0; j < c.cols.size(); ++j) {
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
          const Scalar d = p.dense(c.rows[i], c.cols[j]);
          worst = std::max(worst, std::abs(out[i + j * c.rows.size()] - d));
          largest = std::max(largest, std::abs(d));
        }
      }
      EXPECT_LT(worst, 1e-14 * largest)
          << c.what << ", plate " << shape.first << " x " << shape.second;
    }
    double worst = 0, largest = 0;
    everyEntryAlone(p, entries, worst, largest);
    EXPECT_LT(worst, 1e-14 * largest) << "entries alone";
  }
}

TEST(HMatrixMetal, CompressedSolveMatchesTheDenseSolve) {
  PlateProblem p(24, 20, false);
  const std::size_t n = p.z.order();
  hyb::hmat::MomentEntries entries;
  ASSERT_TRUE(
      entries.prepare(&p.geom, nullptr, p.medium, p.freq, p.omegaRe, p.omegaIm, true).isOk());
  const std::vector<hyb::hmat::Box> supports = p.supports();
  const auto tree = hyb::hmat::ClusterTree::build(supports, 32);
  hyb::hmat::HOptions options;
  options.leafSize = 32;
  options.tolerance = 1e-6;
  hyb::hmat::HMatrix h;
  ASSERT_TRUE(hyb::hmat::HMatrix::build(tree, entries.function(), options, h).isOk());
  EXPECT_GT(h.stats().lowRankBlocks, 0u);
  // Right-hand side: a smooth wave on the edges; dense reference by the dense solver.
  std::vector<double> vRe, vIm, xRe(n), xIm(n);
  const std::vector<Scalar> b = p.wave(vRe, vIm);
  hyb::MomentMatrix z = std::move(p.z);
  std::vector<Scalar> product(n), reference(n, 0);
  h.multiply(b.data(), product.data());
  for (std::size_t c = 0; c < n; ++c) {
    for (std::size_t r = 0; r < n; ++r) {
      const std::size_t o = r >= c ? 2 * (r + c * n) : 2 * (c + r * n);
      reference[r] += Scalar(z.data()[o], z.data()[o + 1]) * b[c];
    }
  }
  double num = 0, den = 0;
  for (std::size_t i = 0; i < n; ++i) {
    num += std::norm(product[i] - reference[i]);
    den += std::norm(reference[i]);
  }
  EXPECT_LT(std::sqrt(num / den), 1e-5);
  ASSERT_TRUE(
      hyb::solveScaled(z, p.scale, vRe.data(), vIm.data(), xRe.data(), xIm.data(), n).isOk());
  hyb::hmat::BlockJacobi jacobi;
  ASSERT_TRUE(jacobi.factor(h).isOk());
  std::vector<Scalar> y(n, 0);
  hyb::hmat::IterativeResult result;
  ASSERT_TRUE(hyb::hmat::gmres(
                  n, [&](const Scalar* u, Scalar* w) { h.multiply(u, w); },
                  [&](const Scalar* u, Scalar* w) { jacobi.apply(u, w); }, b.data(), y.data(), 1e-8,
                  500, 1000, result)
                  .isOk())
      << result.iterations << " iterations, residual " << result.residual;
  double err = 0, size = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Scalar x = p.scale[i] * y[i];
    err += std::norm(x - Scalar(xRe[i], xIm[i]));
    size += xRe[i] * xRe[i] + xIm[i] * xIm[i];
  }
  EXPECT_LT(std::sqrt(err / size), 1e-4) << result.iterations << " iterations";
}

// The metal EFIE of the plate: the hierarchical factor as a direct solver (its error against the
// dense solve falling with the tolerance) and, loose, as the preconditioner that block-Jacobi is
// not (a few iterations against hundreds).
TEST(HMatrixMetal, FactorSolvesAndPreconditions) {
  PlateProblem p(24, 20, false);
  const std::size_t n = p.z.order();
  hyb::hmat::MomentEntries entries;
  ASSERT_TRUE(
      entries.prepare(&p.geom, nullptr, p.medium, p.freq, p.omegaRe, p.omegaIm, true).isOk());
  const auto tree = hyb::hmat::ClusterTree::build(p.supports(), 32);
  hyb::hmat::HOptions options;
  options.leafSize = 32;
  options.tolerance = 1e-7;
  hyb::hmat::HMatrix h;
  ASSERT_TRUE(hyb::hmat::HMatrix::build(tree, entries.function(), options, h).isOk());
  std::vector<double> vRe, vIm, xRe(n), xIm(n);
  const std::vector<Scalar> b = p.wave(vRe, vIm);
  ASSERT_TRUE(
      hyb::solveScaled(p.z, p.scale, vRe.data(), vIm.data(), xRe.data(), xIm.data(), n).isOk());
  const auto error = [&](const std::vector<Scalar>& y) {
    double err = 0, size = 0;
    for (std::size_t i = 0; i < n; ++i) {
      err += std::norm(p.scale[i] * y[i] - Scalar(xRe[i], xIm[i]));
      size += xRe[i] * xRe[i] + xIm[i] * xIm[i];
    }
    return std::sqrt(err / size);
  };
  double previous = 1;
  hyb::hmat::HFactor loose;
  for (double tol : {1e-2, 1e-4}) {
    hyb::hmat::HFactor f;
    ASSERT_TRUE(f.factor(tree, h, tol).isOk());
    std::vector<Scalar> y(n);
    f.solve(b.data(), y.data());
    const double err = error(y);
    EXPECT_LT(err, 0.3 * previous) << "tolerance " << tol;
    EXPECT_LT(err, 100 * tol) << "tolerance " << tol;
    previous = err;
    if (tol == 1e-2)
      loose = std::move(f);
  }
  const auto product = [&](const Scalar* u, Scalar* w) { h.multiply(u, w); };
  hyb::hmat::BlockJacobi jacobi;
  ASSERT_TRUE(jacobi.factor(h).isOk());
  hyb::hmat::IterativeResult byJacobi, byFactor;
  std::vector<Scalar> y(n, 0);
  ASSERT_TRUE(hyb::hmat::gmres(
                  n, product, [&](const Scalar* u, Scalar* w) { jacobi.apply(u, w); }, b.data(),
                  y.data(), 1e-8, 500, 1000, byJacobi)
                  .isOk());
  std::fill(y.begin(), y.end(), Scalar(0));
  ASSERT_TRUE(
      hyb::hmat::gmres(n, product, loose.inverse(), b.data(), y.data(), 1e-8, 100, 200, byFactor)
          .isOk());
  EXPECT_LT(error(y), 1e-5);
  EXPECT_LT(5 * byFactor.iterations, byJacobi.iterations)
      << byFactor.iterations << " against " << byJacobi.iterations;
  // COCG with the same (complex symmetric) preconditioner.
  hyb::hmat::IterativeResult byCocg;
  std::fill(y.begin(), y.end(), Scalar(0));
  ASSERT_TRUE(
      hyb::hmat::cocg(n, product, loose.inverse(), b.data(), y.data(), 1e-8, 200, byCocg).isOk());
  EXPECT_LT(error(y), 1e-5);
  EXPECT_LT(byCocg.iterations, 3 * byFactor.iterations);
}

} // namespace
