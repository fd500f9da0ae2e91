// Checks the accurate fill of the triangle pairs beyond the near-pair table against an independent
// high-order quadrature of the same pairs. Fails on a wrong rule, sign, vertex order, a lost,
// doubled or misplaced correction, or a result that depends on the thread count.
#include "accurate_fill.hpp"
#include "metal_block.hpp"
#include "metal_mesh_fixture.hpp"

#include "green_reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace {

using cd = std::complex<double>;
using hyb::testing::MetalMesh;
using hyb::testing::sub;
using hyb::testing::Vec3;

const cd kOmega(6.0e9, 1.5e8);

// Free constants at a wavenumber that makes the plate's triangles about a tenth of a wavelength.
hyb::FrequencyConstants testConstants() {
  hyb::FrequencyConstants f;
  f.kRe = 125.0;
  f.kIm = 3.0;
  f.cVector = {-3.1e-4, 2.3e-2};
  f.cScalar = {4.0e1, -1.9e2};
  return f;
}

// Mean over triangle t of f(x, rho_v(x)) for every vertex v, by the six-point rule on each of the
// 4^levels congruent sub-triangles: the reference quadrature, independent of the fill's rules.
template <class F> void subdividedMean(const MetalMesh& mesh, int t, int levels, F&& f) {
  const auto six = hyb::testing::sixPointRule();
  const int n = 1 << levels;
  const Vec3 a = mesh.vertex(t, 0), b = mesh.vertex(t, 1), c = mesh.vertex(t, 2);
  const double w = 1.0 / (n * n);
  auto at = [&](double u, double v) {
    Vec3 x;
    for (int i = 0; i < 3; ++i)
      x[static_cast<std::size_t>(i)] = a[static_cast<std::size_t>(i)] +
                                       u * (b[static_cast<std::size_t>(i)] - a[static_cast<std::size_t>(i)]) +
                                       v * (c[static_cast<std::size_t>(i)] - a[static_cast<std::size_t>(i)]);
    return x;
  };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n - i; ++j) {
      for (int up = 0; up < (i + j < n - 1 ? 2 : 1); ++up) {
        // Sub-triangle corners in (u, v).
        const double u0 = up ? i + 1.0 : i, v0 = up ? j + 1.0 : j;
        const double du = up ? -1.0 : 1.0;
        for (std::size_t k = 0; k < six.weights.size(); ++k) {
          const Vec3& l = six.bary[k];
          const double u = (u0 + du * l[1]) / n, v = (v0 + du * l[2]) / n;
          f(at(u, v), w * six.weights[k]);
        }
      }
    }
  }
}

// g and T(i, j) = mean of G rho_B,i . rho_A,j of the pair (A, B), i a vertex of B.
void referencePair(const MetalMesh& mesh, int ta, int tb, const hyb::FrequencyConstants& f, cd& g,
                   cd t[9]) {
  g = 0;
  std::fill(t, t + 9, cd(0, 0));
  subdividedMean(mesh, ta, 2, [&](const Vec3& x, double wx) {
    subdividedMean(mesh, tb, 2, [&](const Vec3& y, double wy) {
      const cd v = wx * wy * hyb::testing::fullG(hyb::testing::norm(sub(x, y)), f.kRe, f.kIm);
      g += v;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          t[3 * i + j] += v * hyb::testing::dot(sub(y, mesh.vertex(tb, i)), sub(x, mesh.vertex(ta, j)));
    });
  });
}

void centroidPair(const MetalMesh& mesh, int ta, int tb, const hyb::FrequencyConstants& f, cd& g,
                  cd t[9]) {
  const Vec3 ca = mesh.centroid(ta), cb = mesh.centroid(tb);
  g = hyb::testing::fullG(hyb::testing::norm(sub(ca, cb)), f.kRe, f.kIm);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      t[3 * i + j] = g * hyb::testing::dot(sub(cb, mesh.vertex(tb, i)), sub(ca, mesh.vertex(ta, j)));
}

struct Filled {
  hyb::MomentMatrix plain, accurate, corrected; // corrected: plain + addAccurateMetalPairs
  hyb::AccurateBand band;
};

Filled fill(const MetalMesh& mesh) {
  Filled out;
  hyb::MetalGeom geom;
  EXPECT_TRUE(hyb::buildMetalGeom(mesh.input(), geom).isOk());
  const hyb::FrequencyConstants f = testConstants();
  const std::size_t n = static_cast<std::size_t>(mesh.edgeCount());
  EXPECT_TRUE(out.plain.allocate(n).isOk());
  EXPECT_TRUE(out.accurate.allocate(n).isOk());
  EXPECT_TRUE(out.corrected.allocate(n).isOk());
  hyb::fillMetalMetal(geom, f, kOmega.real(), kOmega.imag(), out.plain);
  hyb::fillMetalMetal(geom, f, kOmega.real(), kOmega.imag(), out.corrected);
  hyb::addAccurateMetalPairs(geom, f, kOmega.real(), kOmega.imag(), out.corrected);
  hyb::fillMetalMetalAccurate(geom, f, kOmega.real(), kOmega.imag(), out.accurate);
  hyb::findPointRuleBand(geom, out.band);
  return out;
}

// Edges of triangle t: (edge, free vertex, sign).
struct Support {
  int edge, vertex;
  double sign;
};
std::vector<Support> supports(const MetalMesh& mesh, int t) {
  std::vector<Support> s;
  for (std::size_t e = 0; e < mesh.triP.size(); ++e) {
    if (static_cast<int>(mesh.triP[e]) - 1 == t)
      s.push_back({static_cast<int>(e), static_cast<int>(mesh.verP[e]) - 1, 1.0});
    if (static_cast<int>(mesh.triM[e]) - 1 == t)
      s.push_back({static_cast<int>(e), static_cast<int>(mesh.verM[e]) - 1, -1.0});
  }
  return s;
}

// A warped plate with only touching neighbours in the table: pairs of the 6-point band and of the
// moment expansion, at distances up to 16 triangle sizes.
TEST(AccurateFill, PairsBeyondTableMatchHighOrderQuadrature) {
  constexpr double kTableRadius = 0.0125;
  MetalMesh mesh = hyb::testing::plate(16, 2, 0.19, 0.024, 2.5, hyb::testing::threePointRule());
  hyb::testing::addNearTable(mesh, kTableRadius);
  Filled got = fill(mesh);
  const hyb::FrequencyConstants f = testConstants();
  ASSERT_NE(std::count(got.band.points.begin(), got.band.points.end(), 6), 0);

  // The reference: the plain matrix with the centroid value of every pair outside the table
  // replaced by the high-order value, scattered to the edges of both triangles.
  const int nm = mesh.edgeCount();
  std::vector<cd> ref(static_cast<std::size_t>(nm * nm));
  for (int c = 0; c < nm; ++c)
    for (int r = c; r < nm; ++r)
      ref[static_cast<std::size_t>(r + nm * c)] =
          cd(got.plain.re(static_cast<std::size_t>(r), static_cast<std::size_t>(c)),
             got.plain.im(static_cast<std::size_t>(r), static_cast<std::size_t>(c)));
  const cd cv(f.cVector.re, f.cVector.im), cs(f.cScalar.re, f.cScalar.im);
  for (int a = 1; a < mesh.triangleCount(); ++a) {
    for (int b = 0; b < a; ++b) {
      if (hyb::testing::norm(sub(mesh.centroid(a), mesh.centroid(b))) < kTableRadius)
        continue; // a table pair
      cd g, t[9], gc, tc[9];
      referencePair(mesh, a, b, f, g, t);
      centroidPair(mesh, a, b, f, gc, tc);
      // Both orientations of the pair: Z(r, c) with r on b, c on a, and r on a, c on b.
      for (const Support& sb : supports(mesh, b)) {
        for (const Support& sa : supports(mesh, a)) {
          const int e = 3 * sb.vertex + sa.vertex;
          const cd delta = cd(0, 1) * kOmega * mesh.edgeLength[static_cast<std::size_t>(sb.edge)] *
                           mesh.edgeLength[static_cast<std::size_t>(sa.edge)] * sb.sign * sa.sign *
                           (cv * (t[e] - tc[e]) + cs * (g - gc));
          const int r = std::max(sb.edge, sa.edge), c = std::min(sb.edge, sa.edge);
          ref[static_cast<std::size_t>(r + nm * c)] += r == c ? 2.0 * delta : delta;
        }
      }
    }
  }
  double before = 0, after = 0, scale = 0, pairwise = 0;
  for (int c = 0; c < nm; ++c) {
    for (int r = c; r < nm; ++r) {
      const std::size_t sr = static_cast<std::size_t>(r), sc = static_cast<std::size_t>(c);
      const cd z = ref[sr + static_cast<std::size_t>(nm) * sc];
      before = std::max(before, std::abs(cd(got.plain.re(sr, sc), got.plain.im(sr, sc)) - z));
      after = std::max(after, std::abs(cd(got.accurate.re(sr, sc), got.accurate.im(sr, sc)) - z));
      pairwise = std::max(pairwise, std::abs(cd(got.corrected.re(sr, sc), got.corrected.im(sr, sc)) -
                                             cd(got.accurate.re(sr, sc), got.accurate.im(sr, sc))));
      scale = std::max(scale, std::abs(z));
    }
  }
  // The centroid rule errs by a few per cent of the largest entry here; the graded rule (second
  // order in the outer band) must take that error down by more than an order of magnitude.
  EXPECT_GT(before, 1e-3 * scale);
  EXPECT_LT(after, 0.05 * before);
  // The pair-by-pair correction of a centroid fill (the distributed fill's way) gives the same
  // matrix to rounding.
  EXPECT_LT(pairwise, 1e-12 * scale);
  std::printf("centroid error %.3g, graded %.3g of the largest entry\n", before / scale,
              after / scale);
}

#ifdef HYB_HAVE_OPENMP
TEST(AccurateFill, BitIdenticalForEveryThreadCount) {
  // Large enough (over 2^20 lower entries) for the fill to use its threads.
  MetalMesh mesh = hyb::testing::plate(24, 24, 0.288, 0.264, 0.5, hyb::testing::threePointRule());
  hyb::testing::addNearTable(mesh, 0.02);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  const Filled one = fill(mesh);
  const std::size_t n = one.accurate.order();
  ASSERT_GT(one.band.first.size(), 1024u); // enough band pairs to be spread over threads
  ASSERT_GT(0.5 * static_cast<double>(n * n), static_cast<double>(1 << 20));
  for (int threads : {3, 8}) {
    omp_set_num_threads(threads);
    const Filled z = fill(mesh);
    EXPECT_EQ(std::memcmp(z.accurate.data(), one.accurate.data(), 2 * n * n * sizeof(double)), 0)
        << threads;
  }
  omp_set_num_threads(saved);
}
#endif

} // namespace
