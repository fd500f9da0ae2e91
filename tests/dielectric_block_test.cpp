// Checks the dielectric-dielectric block against hand-computed entries and against an independent
// closed-form sum over ordered element pairs. Fails when an entry departs from its expectation.
#include "dielectric_geom.hpp"
#include "dielectric_mesh.hpp"

#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <utility>

namespace {

using namespace testmesh;
using hyb::FrequencyConstants;
using hyb::MomentMatrix;

struct Filled {
  hyb::DielectricGeom geom;
  FrequencyConstants freq;
  MomentMatrix z;
};

Filled fill(const DielectricMesh& m, std::size_t nm, double omegaRe, double omegaIm,
            double epsilon = kEps0, double mu = kMu0, double c = kC0) {
  Filled out;
  const hyb::Status st = hyb::buildDielectricGeom(m.input(), false, 0, out.geom);
  EXPECT_TRUE(st.isOk()) << st.message();
  const hyb::MediumConstants medium = m.medium(epsilon, mu, c);
  out.freq = hyb::computeFrequencyConstants(medium, omegaRe, omegaIm);
  EXPECT_TRUE(out.z.allocate(nm + out.geom.unknownCount).isOk());
  hyb::fillDielectricBlock(out.geom, medium, out.freq, nm, out.z);
  return out;
}

cd entry(MomentMatrix& z, std::size_t r, std::size_t c) {
  return {z.re(r, c), z.im(r, c)};
}

cd cx(hyb::Complex v) {
  return {v.re, v.im};
}

// The used slots of element i: (slot, 0-based unknown).
std::vector<std::pair<int, int>> slots(const std::vector<double>& counts,
                                       const std::vector<double>& unknowns, int i) {
  std::vector<std::pair<int, int>> s;
  for (int a = 0; a < static_cast<int>(counts[static_cast<std::size_t>(i)]); ++a)
    s.push_back({a, static_cast<int>(unknowns[static_cast<std::size_t>(6 * i + a)]) - 1});
  return s;
}

// Mean interaction of every element pair: the centroid value for unlisted distinct pairs, plus
// (quadrature + static - centroid value) once per listing; self pairs only through listings.
struct PairMeans {
  std::map<std::pair<int, int>, cd> listed; // (larger, smaller) -> sum of corrections
  std::map<int, cd> self;

  // The mean of the ordered pair (a, b); false for an unlisted self pair.
  bool mean(int a, int b, const std::vector<double>& centers, double kRe, double kIm, bool ex,
            cd& g) const {
    if (a == b) {
      auto it = self.find(a);
      if (it == self.end())
        return false;
      g = it->second;
      return true;
    }
    g = green(&centers[static_cast<std::size_t>(3 * a)], &centers[static_cast<std::size_t>(3 * b)],
              kRe, kIm, true, ex);
    auto it = listed.find({std::max(a, b), std::min(a, b)});
    if (it != listed.end())
      g += it->second;
    return true;
  }
};

PairMeans pairMeans(const std::vector<double>& is, const std::vector<double>& js,
                    const std::vector<double>& ss, const std::vector<double>& centers,
                    const std::vector<double>& points, int order, const std::vector<double>& w,
                    double kRe, double kIm, bool ex) {
  PairMeans pm;
  for (std::size_t s = 0; s < is.size(); ++s) {
    const int a = static_cast<int>(is[s]);
    const int b = static_cast<int>(js[s]);
    const cd q = quadrature(&points[3 * order * a], order, w.data(), &points[3 * order * b], order,
                            w.data(), kRe, kIm, 1e-32, ex) +
                 ss[s];
    if (a == b) {
      pm.self[a] += q;
    } else {
      const cd one = green(&centers[3 * a], &centers[3 * b], kRe, kIm, true, ex);
      pm.listed[{std::max(a, b), std::min(a, b)}] += q - one;
    }
  }
  return pm;
}

// The closed form: Gram, volume and face sums over ordered pairs; result(q, p) at q + nd p, p <= q.
std::vector<cd> reference(const DielectricMesh& m, const FrequencyConstants& f) {
  const int nd = static_cast<int>(m.edgesTotal);
  std::vector<cd> out(static_cast<std::size_t>(nd * nd));
  const auto add = [&](int p, int q, cd v) {
    if (p <= q)
      out[static_cast<std::size_t>(q + nd * p)] += v;
  };
  const cd cVolume = cx(f.cVolume);
  const double cStatic = f.cStatic;
  const bool ex = f.attenuation == hyb::Attenuation::Exact;
  const int nt = m.tets();
  const PairMeans tp =
      pairMeans(m.tetIS, m.tetJS, m.tetSS, m.centerT, m.pointsT, 4, m.wT, f.kRe, f.kIm, ex);
  for (int t = 0; t < nt; ++t) {
    const cd kappa(m.contrastReal[static_cast<std::size_t>(t)],
                   m.contrastImag[static_cast<std::size_t>(t)]);
    const cd eps =
        m.epsilonR[static_cast<std::size_t>(t)] * cd(1, -m.tanDelta[static_cast<std::size_t>(t)]);
    const double vt = m.volumeT[static_cast<std::size_t>(t)];
    for (auto [a, p] : slots(m.edgesTNI, m.edgesTN, t))
      for (auto [b, q] : slots(m.edgesTNI, m.edgesTN, t))
        add(p, q,
            vt * (kappa / eps) * dot(&m.basisTCn[18 * t + 3 * a], &m.basisTC[18 * t + 3 * b]));
  }
  for (int t = 0; t < nt; ++t)
    for (int u = 0; u < nt; ++u) {
      cd g;
      if (!tp.mean(t, u, m.centerT, f.kRe, f.kIm, ex, g))
        continue;
      const cd kt = cd(m.contrastReal[static_cast<std::size_t>(t)],
                       m.contrastImag[static_cast<std::size_t>(t)]) *
                    m.volumeT[static_cast<std::size_t>(t)];
      const cd ku = cd(m.contrastReal[static_cast<std::size_t>(u)],
                       m.contrastImag[static_cast<std::size_t>(u)]) *
                    m.volumeT[static_cast<std::size_t>(u)];
      for (auto [a, p] : slots(m.edgesTNI, m.edgesTN, t))
        for (auto [b, q] : slots(m.edgesTNI, m.edgesTN, u))
          add(p, q,
              cVolume * kt * ku * g * dot(&m.basisTC[18 * t + 3 * a], &m.basisTC[18 * u + 3 * b]));
    }
  const int nf = m.faces();
  const PairMeans fp =
      pairMeans(m.faceIS, m.faceJS, m.faceSS, m.centerF, m.pointsF, 3, m.wF, f.kRe, f.kIm, ex);
  const auto dc = [&](int face, int slot) {
    const std::size_t i = static_cast<std::size_t>(6 * face + slot);
    return cd(m.diffContrastReal[i], m.diffContrastImag[i]);
  };
  for (int a = 0; a < nf; ++a)
    for (int b = 0; b < nf; ++b) {
      cd g;
      if (!fp.mean(a, b, m.centerF, f.kRe, f.kIm, ex, g))
        continue;
      for (auto [sa, p] : slots(m.edgesFNI, m.edgesFN, a))
        for (auto [sb, q] : slots(m.edgesFNI, m.edgesFN, b))
          add(p, q, -cStatic * g * dc(a, sa) * dc(b, sb));
    }
  return out;
}

double maxAbs(const std::vector<cd>& v) {
  double m = 0;
  for (const cd& x : v)
    m = std::max(m, std::abs(x));
  return m;
}

// Compares the dielectric part of z with ref (lower triangle) and checks that nothing else moved.
void expectBlock(MomentMatrix& z, std::size_t nm, const std::vector<cd>& ref, double relTol) {
  const std::size_t n = z.order();
  const std::size_t nd = n - nm;
  const double tol = relTol * maxAbs(ref);
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t r = 0; r < n; ++r) {
      const cd got = entry(z, r, c);
      if (r >= nm && c >= nm && r >= c) {
        const cd want = ref[(r - nm) + nd * (c - nm)];
        ASSERT_LE(std::abs(got - want), tol) << "entry (" << r << ", " << c << ")";
      } else {
        ASSERT_EQ(got, cd(0)) << "entry (" << r << ", " << c
                              << ") outside the lower dielectric block";
      }
    }
}

TEST(DielectricBlock, SingleTetrahedronGramEntry) {
  DielectricMesh m = singleTetrahedron(1);
  m.edgesTNI = {1};
  m.edgesTN[0] = 1;
  m.basisTC[0] = m.basisTCn[0] = 1;
  m.epsilonR = {2};
  m.tanDelta = {0.5};
  Filled f = fill(m, 2, 1e9, 2e8);
  // 1 / (2 (1 - 0.5 j)) = 1 / (2 - j) = 0.4 + 0.2 j, at row and column Nm.
  EXPECT_NEAR(f.z.re(2, 2), 0.4, 1e-16);
  EXPECT_NEAR(f.z.im(2, 2), 0.2, 1e-16);
  expectBlock(f.z, 2, {cd(f.z.re(2, 2), f.z.im(2, 2))}, 0);
}

TEST(DielectricBlock, TwoFacesOneApartGiveMinusCStatic) {
  DielectricMesh m = singleTetrahedron(2);
  m.facesNontrivial = 2;
  m.edgesFNI = {1, 1};
  m.edgesFN.assign(12, 0.0);
  m.edgesFN[0] = 1;
  m.edgesFN[6] = 2;
  m.diffContrastReal.assign(12, 0.0);
  m.diffContrastImag.assign(12, 0.0);
  m.diffContrastReal[0] = m.diffContrastReal[6] = 1;
  m.centerF = {0, 0, 0, 0, 1, 0};
  m.pointsF = m.centerF;
  Filled f = fill(m, 0, 0, 0, 1.0, 1.0, 1.0);
  EXPECT_DOUBLE_EQ(f.z.re(1, 0), 0.07957747154594749);
  EXPECT_EQ(f.z.im(1, 0), 0.0);
  EXPECT_EQ(entry(f.z, 0, 0), cd(0));
  EXPECT_EQ(entry(f.z, 1, 1), cd(0));
}

// Unknowns 3 and 5 (0-based) in slots 1 and 0 of one tetrahedron listed as a self pair: the Gram
// entry (5, 3) pairs the companion vector of the slot holding 3 with the basis vector of the slot
// holding 5, and each lower entry receives the self volume value once.
TEST(DielectricBlock, SelfPairOfTetrahedronWithUnknownsThreeAndFive) {
  DielectricMesh m = singleTetrahedron(6);
  m.edgesTNI = {2};
  m.edgesTN = {6, 4, 0, 0, 0, 0};
  const Vec3 tc5{1, 2, 0}, tc3{0, 1, 3}, tcn5{2, 0, 2}, tcn3{1, 1, 0};
  std::copy(tc5.begin(), tc5.end(), m.basisTC.begin());
  std::copy(tc3.begin(), tc3.end(), m.basisTC.begin() + 3);
  std::copy(tcn5.begin(), tcn5.end(), m.basisTCn.begin());
  std::copy(tcn3.begin(), tcn3.end(), m.basisTCn.begin() + 3);
  m.volumeT = {0.3};
  m.contrastReal = {0.6};
  m.contrastImag = {-0.2};
  m.epsilonR = {3};
  m.tanDelta = {0.2};
  m.tetIS = {0};
  m.tetJS = {0};
  m.tetSS = {7.5};
  const double omegaRe = 2e9, omegaIm = 3e8, epsilon = 2e-11, mu = 3e-6, c = 1.5e8;
  Filled f = fill(m, 0, omegaRe, omegaIm, epsilon, mu, c);

  const double kRe = omegaRe / c, kIm = omegaIm / c;
  const cd omega(omegaRe, omegaIm);
  const cd cVolume = -mu * omega * omega * 0.07957747154594749;
  const cd kappa(0.6, -0.2);
  const cd w = kappa / (3.0 * cd(1, -0.2));
  // One quadrature point with itself: the smooth part tends to kIm - j kRe.
  const cd gSelf = cd(kIm, -kRe) + 7.5;
  const cd vol = cVolume * (kappa * 0.3) * (kappa * 0.3) * gSelf;
  const struct {
    int r, c;
    double gram, tcDot;
  } cases[] = {{3, 3, 1.0, 10.0}, {5, 3, 3.0, 2.0}, {5, 5, 2.0, 5.0}};
  std::vector<cd> ref(36);
  for (const auto& k : cases)
    ref[static_cast<std::size_t>(k.r + 6 * k.c)] = 0.3 * w * k.gram + vol * k.tcDot;
  expectBlock(f.z, 0, ref, 1e-14);
  EXPECT_EQ(entry(f.z, 3, 5), cd(0));
}

// Two tetrahedra (or two faces) listed 0, 1 or 2 times: each listing replaces the centroid value by
// quadrature + static mean once more. Two elements whose slots name the same unknown add to its
// diagonal twice; faces with coincident centroids have a centroid value of 0.
struct PairCase {
  const char* name;
  bool faces;
  int listings;
  bool sameUnknown;
  bool coincident;
};

class ListedPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(ListedPair, ReplacesTheCentroidValue) {
  const PairCase& k = GetParam();
  DielectricMesh m = singleTetrahedron(2);
  const double omegaRe = 1.2e9, omegaIm = -1e8;
  const double kRe = omegaRe / kC0, kIm = omegaIm / kC0;
  const std::vector<double> centers = {0.01, 0.02, 0.0, 0.05, -0.01, 0.03};
  const std::vector<double> points = {0.0,  0.02, 0.0,  0.02, 0.03,  0.0,  0.04, -0.01, 0.02,
                                      0.06, 0.0,  0.04, 0.05, -0.02, 0.03, 0.06, 0.0,   0.03};
  const std::vector<double> w = {0.2, 0.5, 0.3};
  std::vector<double> c = centers;
  if (k.coincident)
    std::copy(centers.begin(), centers.begin() + 3, c.begin() + 3);
  std::vector<double> is(static_cast<std::size_t>(k.listings), 1), js(is.size(), 0),
      ss(is.size(), 40.0);
  const int q = k.sameUnknown ? 1 : 2;
  cd factor;
  if (k.faces) {
    m.facesNontrivial = 2;
    m.orderF = 3;
    m.edgesFNI = {1, 1};
    m.edgesFN = {1, 0, 0, 0, 0, 0, static_cast<double>(q), 0, 0, 0, 0, 0};
    m.diffContrastReal = {0.7, 0, 0, 0, 0, 0, -1.3, 0, 0, 0, 0, 0};
    m.diffContrastImag = {0.2, 0, 0, 0, 0, 0, 0.4, 0, 0, 0, 0, 0};
    m.centerF = c;
    m.pointsF = points;
    m.wF = w;
    m.faceIS = is;
    m.faceJS = js;
    m.faceSS = ss;
    factor = (1.0 / (12.5663706143592 * kEps0)) * cd(0.7, 0.2) * cd(-1.3, 0.4);
  } else {
    m.tetrahedraTotal = 2;
    m.orderT = 3;
    m.edgesTNI = {1, 1};
    m.edgesTN = {1, 0, 0, 0, 0, 0, static_cast<double>(q), 0, 0, 0, 0, 0};
    m.basisTC.assign(36, 0.0);
    m.basisTCn.assign(36, 0.0);
    m.basisTC[0] = 2;
    m.basisTC[19] = 3;
    m.basisTC[18] = 1;
    m.volumeT = {1e-6, 2e-6};
    m.contrastReal = {0.5, 0.8};
    m.contrastImag = {0.1, -0.3};
    m.epsilonR = {2, 4};
    m.tanDelta = {0, 0};
    m.centerT = c;
    m.pointsT = points;
    m.wT = w;
    m.tetIS = is;
    m.tetJS = js;
    m.tetSS = ss;
    const cd omega(omegaRe, omegaIm);
    factor = -kMu0 * omega * omega * 0.07957747154594749 * (cd(0.5, 0.1) * 1e-6) *
             (cd(0.8, -0.3) * 2e-6) * 2.0;
  }
  Filled f = fill(m, 1, omegaRe, omegaIm);
  const cd one = green(&c[0], &c[3], kRe, kIm, true);
  const cd corrected =
      quadrature(&points[0], 3, w.data(), &points[9], 3, w.data(), kRe, kIm) + 40.0;
  const cd want =
      factor * (one + double(k.listings) * (corrected - one)) * (k.sameUnknown ? 2.0 : 1.0);
  // Same unknown: the diagonal entry (Gram terms vanish here, BasisTCn = 0); else entry (1, 0).
  const std::size_t row = k.sameUnknown ? 1 : 2;
  const cd got = entry(f.z, row, 1);
  EXPECT_NEAR(std::abs(got - want), 0.0, 1e-13 * std::abs(want)) << got << " vs " << want;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListedPair,
    ::testing::Values(PairCase{"TetsUnlisted", false, 0, false, false},
                      PairCase{"TetsListedOnce", false, 1, false, false},
                      PairCase{"TetsListedTwice", false, 2, false, false},
                      PairCase{"TetsSameUnknown", false, 1, true, false},
                      PairCase{"FacesUnlisted", true, 0, false, false},
                      PairCase{"FacesListedOnce", true, 1, false, false},
                      PairCase{"FacesListedTwice", true, 2, false, false},
                      PairCase{"FacesSameUnknownUnlisted", true, 0, true, false},
                      PairCase{"FacesCoincidentUnlisted", true, 0, false, true},
                      PairCase{"FacesCoincidentListed", true, 1, false, true}),
    [](const ::testing::TestParamInfo<PairCase>& i) { return std::string(i.param.name); });

// A cube of 162 tetrahedra and its faces, with tables of self and near pairs, repeated unknowns and
// unused slots holding 0 or negative values, at a complex frequency of about 3 GHz, with the cubic
// attenuation series and with the exponential (up to kIm R = 4.3 across the cube).
TEST(DielectricBlock, CubeMatchesClosedFormSum) {
  DielectricMesh m = cube(3, 0.05, 40, 11);
  for (const double omegaIm : {2e8, 1.5e10}) {
    for (const hyb::Attenuation att : {hyb::Attenuation::CubicSeries, hyb::Attenuation::Exact}) {
      m.attenuation = att;
      Filled f = fill(m, 3, 2 * 3.14159 * 3e9, omegaIm);
      SCOPED_TRACE(att == hyb::Attenuation::Exact ? "exact attenuation" : "cubic series");
      expectBlock(f.z, 3, reference(m, f.freq), 1e-12);
    }
  }
}

// Renumbering the tetrahedra and the faces, with the tables and slot data carried along, changes
// the accumulation order only.
TEST(DielectricBlock, RenumberingTetrahedraAndFacesKeepsTheMatrix) {
  const DielectricMesh m = cube(2, 0.03, 25, 5);
  const int nt = m.tets(), nf = m.faces();
  std::vector<int> pt(static_cast<std::size_t>(nt)), pf(static_cast<std::size_t>(nf));
  std::iota(pt.begin(), pt.end(), 0);
  std::iota(pf.begin(), pf.end(), 0);
  std::mt19937 rng(3);
  std::shuffle(pt.begin(), pt.end(), rng);
  std::shuffle(pf.begin(), pf.end(), rng);
  DielectricMesh r = m;
  const auto move = [](const std::vector<double>& from, std::vector<double>& to, int stride,
                       const std::vector<int>& perm) {
    for (std::size_t i = 0; i < perm.size(); ++i)
      for (int k = 0; k < stride; ++k)
        to[static_cast<std::size_t>(perm[i] * stride + k)] =
            from[i * static_cast<std::size_t>(stride) + static_cast<std::size_t>(k)];
  };
  move(m.edgesTNI, r.edgesTNI, 1, pt);
  move(m.edgesTN, r.edgesTN, 6, pt);
  move(m.basisTC, r.basisTC, 18, pt);
  move(m.basisTCn, r.basisTCn, 18, pt);
  move(m.volumeT, r.volumeT, 1, pt);
  move(m.contrastReal, r.contrastReal, 1, pt);
  move(m.contrastImag, r.contrastImag, 1, pt);
  move(m.epsilonR, r.epsilonR, 1, pt);
  move(m.tanDelta, r.tanDelta, 1, pt);
  move(m.centerT, r.centerT, 3, pt);
  move(m.pointsT, r.pointsT, 12, pt);
  move(m.edgesFNI, r.edgesFNI, 1, pf);
  move(m.edgesFN, r.edgesFN, 6, pf);
  move(m.diffContrastReal, r.diffContrastReal, 6, pf);
  move(m.diffContrastImag, r.diffContrastImag, 6, pf);
  move(m.centerF, r.centerF, 3, pf);
  move(m.pointsF, r.pointsF, 9, pf);
  const auto relabel = [](std::vector<double>& v, const std::vector<int>& perm) {
    for (double& x : v)
      x = perm[static_cast<std::size_t>(x)];
  };
  relabel(r.tetIS, pt);
  relabel(r.tetJS, pt);
  relabel(r.faceIS, pf);
  relabel(r.faceJS, pf);
  // Table order reversed as well.
  std::reverse(r.tetIS.begin(), r.tetIS.end());
  std::reverse(r.tetJS.begin(), r.tetJS.end());
  std::reverse(r.tetSS.begin(), r.tetSS.end());

  const double omegaRe = 5e9, omegaIm = 1e8;
  Filled a = fill(m, 0, omegaRe, omegaIm);
  Filled b = fill(r, 0, omegaRe, omegaIm);
  const std::size_t n = a.z.order();
  std::vector<cd> ref(n * n);
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t q = c; q < n; ++q)
      ref[q + n * c] = entry(a.z, q, c);
  expectBlock(b.z, 0, ref, 1e-13);
}

} // namespace
