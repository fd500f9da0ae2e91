// Checks the metal-dielectric coupling against an independent closed-form sum over triangles,
// tetrahedra and faces, and the change that one listed triangle-face pair makes. Fails when an
// entry departs from its expectation or a write lands outside the coupling rows and columns.
#include "dielectric_geom.hpp"
#include "dielectric_mesh.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace testmesh;
using hyb::FrequencyConstants;
using hyb::MomentMatrix;

constexpr double kOmegaRe = 2 * 3.14159 * 2.5e9;
constexpr double kOmegaIm = 1.5e8;

struct Mixed {
  DielectricMesh d;
  MetalMesh metal;
};

// The plate below the cube, with listed triangle-tetrahedron and triangle-face pairs (one of them
// twice) and arbitrary static parts.
Mixed mixedMesh() {
  Mixed x{cube(2, 0.03, 20, 21), plate(0.03, -0.004)};
  listCouplingPairs(x.d, x.metal);
  return x;
}

struct Filled {
  hyb::MetalGeom metal;
  hyb::DielectricGeom geom;
  FrequencyConstants freq;
  MomentMatrix z;
};

void fill(const Mixed& x, Filled& out, double omegaIm = kOmegaIm) {
  hyb::Status st = hyb::buildMetalGeom(x.metal.input(), out.metal);
  ASSERT_TRUE(st.isOk()) << st.message();
  st = hyb::buildDielectricGeom(x.d.input(), true, out.metal.triangleCount, out.geom);
  ASSERT_TRUE(st.isOk()) << st.message();
  out.freq = hyb::computeFrequencyConstants(x.d.medium(kEps0, kMu0, kC0), kOmegaRe, omegaIm);
  ASSERT_TRUE(
      out.z.allocate(static_cast<std::size_t>(out.metal.edgeCount + out.geom.unknownCount)).isOk());
  hyb::fillCouplingBlocks(out.metal, out.geom, out.freq,
                          static_cast<std::size_t>(out.metal.edgeCount), out.z);
}

// Closed form: for each edge e and each of its triangles c (sign +1 and free vertex VerP on the
// plus triangle, -1 and VerM on the minus one), the vector part over all tetrahedra and the scalar
// part over all faces. Result (q, e) at q + nd e.
std::vector<cd> reference(const Mixed& x, const FrequencyConstants& fr) {
  const DielectricMesh& d = x.d;
  const MetalMesh& mm = x.metal;
  const int nd = static_cast<int>(d.edgesTotal), ne = static_cast<int>(mm.edgesTotal);
  const double kRe = fr.kRe, kIm = fr.kIm;
  const bool ex = fr.attenuation == hyb::Attenuation::Exact;
  const cd cVolume(fr.cVolume.re, fr.cVolume.im);
  std::vector<cd> out(static_cast<std::size_t>(nd * ne));
  // Corrections of listed pairs: tetrahedron pairs per (c, t, slot, vertex); face pairs per (c, f).
  std::map<std::array<int, 4>, cd> tetCorr;
  std::map<std::pair<int, int>, cd> faceCorr;
  const auto rhoFC = [&](int c, int v) {
    return &mm.pointsFCRho[static_cast<std::size_t>(9 * c + 3 * v)];
  };
  const auto tc = [&](int t, int b) {
    return &d.basisTC[static_cast<std::size_t>(18 * t + 3 * b)];
  };
  for (std::size_t s = 0; s < d.triTetIS.size(); ++s) {
    const int c = static_cast<int>(d.triTetIS[s]), t = static_cast<int>(d.triTetJS[s]);
    const cd one = green(&mm.pointsFC[3 * c], &d.centerT[3 * t], kRe, kIm, false, ex);
    for (int b = 0; b < static_cast<int>(d.edgesTNI[static_cast<std::size_t>(t)]); ++b)
      for (int v = 0; v < 3; ++v) {
        cd q = 0;
        for (int k = 0; k < 3; ++k)
          for (int m = 0; m < 4; ++m) {
            const double* pk = &mm.pointsM[static_cast<std::size_t>(9 * c + 3 * k)];
            const double* pm = &d.pointsT[static_cast<std::size_t>(12 * t + 3 * m)];
            const double* rho = &mm.pointsMRho[static_cast<std::size_t>(27 * c + 9 * v + 3 * k)];
            q += mm.wM[static_cast<std::size_t>(k)] * d.wT[static_cast<std::size_t>(m)] *
                 smooth(dist(pk, pm), kRe, kIm, ex) * dot(tc(t, b), rho);
          }
        q += dot(&d.triTetRS[9 * s + 3 * static_cast<std::size_t>(v)], tc(t, b));
        tetCorr[{c, t, b, v}] += q - one * dot(tc(t, b), rhoFC(c, v));
      }
  }
  for (std::size_t s = 0; s < d.triFaceIS.size(); ++s) {
    const int c = static_cast<int>(d.triFaceIS[s]), f = static_cast<int>(d.triFaceJS[s]);
    const cd one = green(&mm.pointsFC[3 * c], &d.centerF[3 * f], kRe, kIm, true, ex);
    faceCorr[{c, f}] += quadrature(&mm.pointsM[static_cast<std::size_t>(9 * c)], 3, mm.wM.data(),
                                   &d.pointsF[static_cast<std::size_t>(9 * f)], 3, d.wF.data(), kRe,
                                   kIm, 1e-32, ex) +
                        d.triFaceSS[s] - one;
  }
  for (int e = 0; e < ne; ++e) {
    const double len = mm.edgeLength[static_cast<std::size_t>(e)];
    for (int side = 0; side < 2; ++side) {
      const double sign = side == 0 ? 1.0 : -1.0;
      const int c =
          static_cast<int>((side == 0 ? mm.triP : mm.triM)[static_cast<std::size_t>(e)]) - 1;
      const int v =
          static_cast<int>((side == 0 ? mm.verP : mm.verM)[static_cast<std::size_t>(e)]) - 1;
      for (int t = 0; t < d.tets(); ++t) {
        const cd g = green(&mm.pointsFC[3 * c], &d.centerT[3 * t], kRe, kIm, false, ex);
        const cd y = cVolume * 0.5 *
                     cd(d.contrastReal[static_cast<std::size_t>(t)],
                        d.contrastImag[static_cast<std::size_t>(t)]) *
                     d.volumeT[static_cast<std::size_t>(t)];
        for (int b = 0; b < static_cast<int>(d.edgesTNI[static_cast<std::size_t>(t)]); ++b) {
          const int q = static_cast<int>(d.edgesTN[static_cast<std::size_t>(6 * t + b)]) - 1;
          cd sbar = g * dot(tc(t, b), rhoFC(c, v));
          auto it = tetCorr.find({c, t, b, v});
          if (it != tetCorr.end())
            sbar += it->second;
          out[static_cast<std::size_t>(q + nd * e)] += sign * len * y * sbar;
        }
      }
      for (int f = 0; f < d.faces(); ++f) {
        cd g = green(&mm.pointsFC[3 * c], &d.centerF[3 * f], kRe, kIm, true, ex);
        auto it = faceCorr.find({c, f});
        if (it != faceCorr.end())
          g += it->second;
        for (int m = 0; m < static_cast<int>(d.edgesFNI[static_cast<std::size_t>(f)]); ++m) {
          const std::size_t at = static_cast<std::size_t>(6 * f + m);
          const int q = static_cast<int>(d.edgesFN[at]) - 1;
          out[static_cast<std::size_t>(q + nd * e)] +=
              sign * len * fr.cStatic * g * cd(d.diffContrastReal[at], d.diffContrastImag[at]);
        }
      }
    }
  }
  return out;
}

// Compares rows Nm.. and columns ..Nm-1 with ref and checks every other entry is untouched.
void expectCoupling(MomentMatrix& z, std::size_t nm, const std::vector<cd>& ref, double tol) {
  const std::size_t n = z.order(), nd = n - nm;
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t r = 0; r < n; ++r) {
      const cd got(z.re(r, c), z.im(r, c));
      if (r >= nm && c < nm) {
        ASSERT_LE(std::abs(got - ref[(r - nm) + nd * c]), tol)
            << "entry (" << r << ", " << c << ")";
      } else {
        ASSERT_EQ(got, cd(0)) << "entry (" << r << ", " << c << ") outside the coupling block";
      }
    }
}

double maxAbs(const std::vector<cd>& v) {
  double m = 0;
  for (const cd& x : v)
    m = std::max(m, std::abs(x));
  return m;
}

// With the cubic attenuation series, and with the exponential up to kIm R = 5 between the parts.
TEST(CouplingBlock, MatchesClosedFormSum) {
  Mixed x = mixedMesh();
  for (const double omegaIm : {kOmegaIm, 2.4e10}) {
    for (const hyb::Attenuation att : {hyb::Attenuation::CubicSeries, hyb::Attenuation::Exact}) {
      x.d.attenuation = att;
      Filled f;
      fill(x, f, omegaIm);
      ASSERT_GT(f.metal.edgeCount, 0);
      SCOPED_TRACE(att == hyb::Attenuation::Exact ? "exact attenuation" : "cubic series");
      const std::vector<cd> ref = reference(x, f.freq);
      expectCoupling(f.z, static_cast<std::size_t>(f.metal.edgeCount), ref, 1e-12 * maxAbs(ref));
    }
  }
}

// One listed triangle-face pair changes the entries of the triangle's edges by
// sign EdgeLength cStatic (quadrature + tFSS - centroid value) DC(f, m), and nothing else.
TEST(CouplingBlock, ListedTriangleFacePairChangesItsEntries) {
  Mixed x = mixedMesh();
  x.d.triTetIS.clear();
  x.d.triTetJS.clear();
  x.d.triTetRS.clear();
  x.d.triFaceIS.clear();
  x.d.triFaceJS.clear();
  x.d.triFaceSS.clear();
  Filled before;
  fill(x, before);
  const int c = 3, face = 7; // face 7 has three used slots
  x.d.triFaceIS = {c};
  x.d.triFaceJS = {face};
  x.d.triFaceSS = {123.0};
  Filled after;
  fill(x, after);

  const double kRe = after.freq.kRe, kIm = after.freq.kIm;
  const cd delta = quadrature(&x.metal.pointsM[9 * c], 3, x.metal.wM.data(), &x.d.pointsF[9 * face],
                              3, x.d.wF.data(), kRe, kIm) +
                   123.0 - green(&x.metal.pointsFC[3 * c], &x.d.centerF[3 * face], kRe, kIm, true);
  const std::size_t nm = static_cast<std::size_t>(after.metal.edgeCount);
  const std::size_t n = after.z.order();
  std::vector<cd> change(n * n);
  for (std::size_t e = 0; e < nm; ++e) {
    double sign = 0;
    if (static_cast<int>(x.metal.triP[e]) - 1 == c)
      sign += 1;
    if (static_cast<int>(x.metal.triM[e]) - 1 == c)
      sign -= 1;
    for (int m = 0; m < 3; ++m) {
      const std::size_t at = static_cast<std::size_t>(6 * face + m);
      const std::size_t q = static_cast<std::size_t>(x.d.edgesFN[at]) - 1;
      change[nm + q + n * e] += sign * x.metal.edgeLength[e] * after.freq.cStatic * delta *
                                cd(x.d.diffContrastReal[at], x.d.diffContrastImag[at]);
    }
  }
  double scale = 0;
  for (std::size_t i = 0; i < n * n; ++i)
    scale = std::max(scale, std::hypot(after.z.data()[2 * i], after.z.data()[2 * i + 1]));
  int touched = 0;
  for (std::size_t col = 0; col < n; ++col)
    for (std::size_t r = 0; r < n; ++r) {
      const cd d =
          cd(after.z.re(r, col), after.z.im(r, col)) - cd(before.z.re(r, col), before.z.im(r, col));
      const cd want = change[r + n * col];
      if (want != cd(0))
        ++touched;
      EXPECT_LE(std::abs(d - want), 1e-12 * scale) << "entry (" << r << ", " << col << ")";
    }
  EXPECT_GT(touched, 0);
}

} // namespace
