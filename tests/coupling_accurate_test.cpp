// Checks the graded rule of the metal-dielectric coupling (the accurate fill) against an
// independent high-order quadrature of every triangle-tetrahedron and triangle-face pair, and that
// its result does not depend on the thread count. Fails on a band pair lost, doubled, given to a
// table pair, or integrated with a wrong rule, sign or vertex, and on any thread-dependent sum.
#include "coupling_band.hpp"
#include "dielectric_geom.hpp"
#include "dielectric_mesh.hpp"
#include "green_reference.hpp"
#include "tet_quadrature.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace {

using namespace testmesh;
using P3 = std::array<double, 3>;

constexpr double kOmegaRe = 2 * 3.14159 * 2.5e9;
constexpr double kOmegaIm = 1.5e8;

// Averaging rule on the triangle (a, b, c): Gauss-Legendre on the collapsed square.
std::vector<std::pair<P3, double>> triangleRule(const P3& a, const P3& b, const P3& c, int n) {
  std::vector<double> x, w;
  hyb::test::gaussLegendre01(n, x, w);
  std::vector<std::pair<P3, double>> out;
  for (std::size_t i = 0; i < x.size(); ++i)
    for (std::size_t j = 0; j < x.size(); ++j) {
      const double u = x[i], v = (1 - x[i]) * x[j];
      P3 p;
      for (std::size_t d = 0; d < 3; ++d)
        p[d] = a[d] + u * (b[d] - a[d]) + v * (c[d] - a[d]);
      out.push_back({p, 2.0 * w[i] * w[j] * (1 - u)});
    }
  return out;
}

struct Filled {
  hyb::MetalGeom metal;
  hyb::DielectricGeom geom;
  hyb::FrequencyConstants freq;
  hyb::MomentMatrix z;
};

void fill(const DielectricMesh& d, const MetalMesh& m, bool accurate, Filled& out) {
  hyb::Status st = hyb::buildMetalGeom(m.input(), out.metal);
  ASSERT_TRUE(st.isOk()) << st.message();
  st = hyb::buildDielectricGeom(d.input(), true, out.metal.triangleCount, out.geom);
  ASSERT_TRUE(st.isOk()) << st.message();
  out.freq = hyb::computeFrequencyConstants(d.medium(kEps0, kMu0, kC0), kOmegaRe, kOmegaIm);
  const std::size_t nm = static_cast<std::size_t>(out.metal.edgeCount);
  ASSERT_TRUE(out.z.allocate(nm + static_cast<std::size_t>(out.geom.unknownCount)).isOk());
  if (accurate)
    hyb::fillCouplingBlocksAccurate(out.metal, out.geom, out.freq, nm, out.z);
  else
    hyb::fillCouplingBlocks(out.metal, out.geom, out.freq, nm, out.z);
}

// Corners of the fixtures' elements, recovered from their rule points (tetrahedron points
// a v_q + b sum of the others, face points 2/3 v_q + 1/6 the others).
P3 tetCorner(const DielectricMesh& d, int t, int q) {
  const double a = 0.5854101966249685, b = 0.1381966011250105;
  P3 v;
  for (std::size_t k = 0; k < 3; ++k)
    v[k] = (d.pointsT[12 * static_cast<std::size_t>(t) + 3 * static_cast<std::size_t>(q) + k] -
            4 * b * d.centerT[3 * static_cast<std::size_t>(t) + k]) /
           (a - b);
  return v;
}
P3 faceCorner(const DielectricMesh& d, int f, int q) {
  P3 v;
  for (std::size_t k = 0; k < 3; ++k)
    v[k] = (d.pointsF[9 * static_cast<std::size_t>(f) + 3 * static_cast<std::size_t>(q) + k] -
            0.5 * d.centerF[3 * static_cast<std::size_t>(f) + k]) /
           0.5;
  return v;
}
P3 triCorner(const MetalMesh& m, int c, int v) {
  P3 p;
  for (std::size_t k = 0; k < 3; ++k)
    p[k] = m.pointsFC[3 * static_cast<std::size_t>(c) + k] -
           m.pointsFCRho[9 * static_cast<std::size_t>(c) + 3 * static_cast<std::size_t>(v) + k];
  return p;
}

// Every pair by the high-order rules: per (c, t) the means of G rho_v (3 x 3), per (c, f) the
// mean of G; with `tableWithin` > 0 the pairs whose centroids are closer than it are listed in
// d's coupling tables with their static means (of rho_v / R and 1 / R) by the same rules.
struct PairValues {
  std::vector<cd> tet;  // 9 per (c, t), at 9 (c T + t) + 3 v + k
  std::vector<cd> face; // per (c, f)
};
PairValues highOrderPairs(DielectricMesh& d, const MetalMesh& m, double kRe, double kIm,
                          double tableWithin) {
  const int nc = static_cast<int>(m.trianglesTotal), nt = d.tets(), nf = d.faces();
  const auto tetRule = hyb::test::collapsedGaussRule(4);
  PairValues out;
  out.tet.assign(9 * static_cast<std::size_t>(nc * nt), cd(0));
  out.face.assign(static_cast<std::size_t>(nc * nf), cd(0));
  for (int c = 0; c < nc; ++c) {
    const P3 tc[3] = {triCorner(m, c, 0), triCorner(m, c, 1), triCorner(m, c, 2)};
    const auto tri = triangleRule(tc[0], tc[1], tc[2], 5);
    for (int t = 0; t < nt; ++t) {
      const hyb::test::Tet tet{tetCorner(d, t, 0), tetCorner(d, t, 1), tetCorner(d, t, 2),
                               tetCorner(d, t, 3)};
      cd* g = out.tet.data() + 9 * static_cast<std::size_t>(c * nt + t);
      double rs[9] = {};
      for (const auto& [x, wx] : tri)
        for (std::size_t q = 0; q < tetRule.size(); ++q) {
          const P3 y = tet.at(&tetRule.coeff[4 * q]);
          const double r = dist(x.data(), y.data());
          const double w = wx * tetRule.weight[q];
          const cd v = w * hyb::testing::fullG(r, kRe, kIm);
          for (std::size_t j = 0; j < 3; ++j)
            for (std::size_t k = 0; k < 3; ++k) {
              g[3 * j + k] += v * (x[k] - tc[j][k]);
              rs[3 * j + k] += w / r * (x[k] - tc[j][k]);
            }
        }
      if (tableWithin > 0 && dist(&m.pointsFC[3 * static_cast<std::size_t>(c)],
                                  &d.centerT[3 * static_cast<std::size_t>(t)]) < tableWithin) {
        d.triTetIS.push_back(c);
        d.triTetJS.push_back(t);
        d.triTetRS.insert(d.triTetRS.end(), rs, rs + 9);
      }
    }
    for (int f = 0; f < nf; ++f) {
      const auto face =
          triangleRule(faceCorner(d, f, 0), faceCorner(d, f, 1), faceCorner(d, f, 2), 5);
      cd g = 0;
      double s = 0;
      for (const auto& [x, wx] : tri)
        for (const auto& [y, wy] : face) {
          const double r = dist(x.data(), y.data());
          g += wx * wy * hyb::testing::fullG(r, kRe, kIm);
          s += wx * wy / r;
        }
      out.face[static_cast<std::size_t>(c * nf + f)] = g;
      if (tableWithin > 0 && dist(&m.pointsFC[3 * static_cast<std::size_t>(c)],
                                  &d.centerF[3 * static_cast<std::size_t>(f)]) < tableWithin) {
        d.triFaceIS.push_back(c);
        d.triFaceJS.push_back(f);
        d.triFaceSS.push_back(s);
      }
    }
  }
  return out;
}

// The coupling entries (q, e), at q + Nd e, from the pair values: every edge's two triangles with
// every tetrahedron slot and face slot.
std::vector<cd> assemble(const DielectricMesh& d, const MetalMesh& m, const PairValues& v,
                         const hyb::FrequencyConstants& fr) {
  const int nd = static_cast<int>(d.edgesTotal), ne = static_cast<int>(m.edgesTotal);
  const int nt = d.tets(), nf = d.faces();
  const cd cVolume(fr.cVolume.re, fr.cVolume.im);
  std::vector<cd> out(static_cast<std::size_t>(nd * ne));
  for (int e = 0; e < ne; ++e) {
    const double len = m.edgeLength[static_cast<std::size_t>(e)];
    for (int side = 0; side < 2; ++side) {
      const double sign = side == 0 ? 1.0 : -1.0;
      const int c =
          static_cast<int>((side == 0 ? m.triP : m.triM)[static_cast<std::size_t>(e)]) - 1;
      const int vx =
          static_cast<int>((side == 0 ? m.verP : m.verM)[static_cast<std::size_t>(e)]) - 1;
      for (int t = 0; t < nt; ++t) {
        const std::size_t st = static_cast<std::size_t>(t);
        const cd y = cVolume * 0.5 * cd(d.contrastReal[st], d.contrastImag[st]) * d.volumeT[st];
        const cd* g = v.tet.data() + 9 * static_cast<std::size_t>(c * nt + t) + 3 * vx;
        for (int b = 0; b < static_cast<int>(d.edgesTNI[st]); ++b) {
          const int q = static_cast<int>(d.edgesTN[6 * st + static_cast<std::size_t>(b)]) - 1;
          const double* tc = &d.basisTC[18 * st + 3 * static_cast<std::size_t>(b)];
          out[static_cast<std::size_t>(q + nd * e)] +=
              sign * len * y * (g[0] * tc[0] + g[1] * tc[1] + g[2] * tc[2]);
        }
      }
      for (int f = 0; f < nf; ++f) {
        const cd g = v.face[static_cast<std::size_t>(c * nf + f)];
        for (int s = 0; s < static_cast<int>(d.edgesFNI[static_cast<std::size_t>(f)]); ++s) {
          const std::size_t at = static_cast<std::size_t>(6 * f + s);
          const int q = static_cast<int>(d.edgesFN[at]) - 1;
          out[static_cast<std::size_t>(q + nd * e)] +=
              sign * len * fr.cStatic * g * cd(d.diffContrastReal[at], d.diffContrastImag[at]);
        }
      }
    }
  }
  return out;
}

double largestError(hyb::MomentMatrix& z, std::size_t nm, const std::vector<cd>& ref) {
  const std::size_t nd = z.order() - nm;
  double err = 0;
  for (std::size_t e = 0; e < nm; ++e)
    for (std::size_t q = 0; q < nd; ++q)
      err = std::max(err, std::abs(cd(z.re(nm + q, e), z.im(nm + q, e)) - ref[q + nd * e]));
  return err;
}

[[maybe_unused]] bool sameBits(hyb::MomentMatrix& a, hyb::MomentMatrix& b) {
  const std::size_t n = a.order();
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t r = 0; r < n; ++r)
      if (std::memcmp(&a.re(r, c), &b.re(r, c), sizeof(double)) != 0 ||
          std::memcmp(&a.im(r, c), &b.im(r, c), sizeof(double)) != 0)
        return false;
  return true;
}

// Largest error of the one-point and the graded fill against the high-order sum, relative to the
// largest entry, with the pairs closer than tableWithin listed in the tables.
struct Errors {
  double onePoint, graded;
  int bandPairs;
};
Errors fillErrors(DielectricMesh d, const MetalMesh& m, double tableWithin) {
  Filled plain, graded;
  fill(d, m, false, plain); // for the wavenumber
  const PairValues values = highOrderPairs(d, m, plain.freq.kRe, plain.freq.kIm, tableWithin);
  const std::vector<cd> ref = assemble(d, m, values, plain.freq);
  double big = 0;
  for (const cd& x : ref)
    big = std::max(big, std::abs(x));
  fill(d, m, false, plain);
  fill(d, m, true, graded);
  const std::size_t nm = static_cast<std::size_t>(plain.metal.edgeCount);
  hyb::CouplingBand band;
  hyb::findCouplingBand(graded.metal, graded.geom, band);
  return {largestError(plain.z, nm, ref) / big, largestError(graded.z, nm, ref) / big,
          band.tet.length + band.face.length};
}

// A cube of 10 mm cells (k h about 0.5) with a plate 6 mm below it (the pairs closer than 12 mm in
// the tables, static parts by the reference rules; the band's pairs by the point rules; the rest
// by the moment expansion), and a plate 60 mm below it (every pair by the moment expansion). The
// one-point rule errs by a few percent at every distance.
TEST(CouplingAccurate, PairsBeyondTablesMatchHighOrderQuadrature) {
  struct Case {
    const char* name;
    MetalMesh plate;
    double tableWithin;
    bool bandEmpty;
    double gain; // graded error below gain x the one-point error
  };
  const Case cases[] = {{"near", plate(0.06, -0.006, 6), 0.012, false, 0.1},
                        {"far", plate(0.03, -0.06, 4), 0.0, true, 0.05}};
  for (const Case& k : cases) {
    const Errors e = fillErrors(cube(3, 0.03, 40, 5), k.plate, k.tableWithin);
    std::printf("%s: %d band pairs; largest error / largest entry: one-point %.3e, graded %.3e\n",
                k.name, e.bandPairs, e.onePoint, e.graded);
    EXPECT_EQ(e.bandPairs == 0, k.bandEmpty) << k.name;
    EXPECT_GT(e.onePoint, 1e-2) << k.name;
    EXPECT_LT(e.graded, k.gain * e.onePoint) << k.name;
  }
}

// Large enough (Nm Nd > 2^20) for the fill to use threads.
TEST(CouplingAccurate, BitIdenticalForEveryThreadCount) {
#ifdef HYB_HAVE_OPENMP
  DielectricMesh d = cube(6, 0.06, 1100, 7);
  const MetalMesh m = plate(0.06, -0.004, 24);
  const int saved = omp_get_max_threads();
  Filled base;
  omp_set_num_threads(1);
  fill(d, m, true, base);
  ASSERT_GE(static_cast<double>(base.metal.edgeCount) * base.geom.unknownCount, 1 << 20);
  for (int threads : {3, 4}) {
    omp_set_num_threads(threads);
    Filled other;
    fill(d, m, true, other);
    EXPECT_TRUE(sameBits(base.z, other.z)) << threads << " threads";
  }
  omp_set_num_threads(saved);
#else
  GTEST_SKIP() << "built without OpenMP";
#endif
}

} // namespace
