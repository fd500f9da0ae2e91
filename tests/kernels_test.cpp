// Checks the five Green's-function kernels against std::complex closed forms and at their limits,
// with the cubic attenuation series and with the exact exponential. Fails on a wrong formula, a
// transposed output, a missing or added distance guard, or the wrong attenuation for the option.
#include "kernels.hpp"

#include "green_reference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

using cd = std::complex<double>;

using hyb::testing::fullG;
using hyb::testing::smoothS;

double dist(const double* a, const double* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2]));
}
double dot(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void expectNear(cd expected, double re, double im, double scale, const char* what) {
  EXPECT_NEAR(re, expected.real(), 1e-13 * scale) << what;
  EXPECT_NEAR(im, expected.imag(), 1e-13 * scale) << what;
}

TEST(GreenPointScalar, CoincidenceCutAt1e8) {
  const double a[3] = {0.3, -0.2, 0.1};
  struct Case {
    double offset;
    bool zero;
  };
  for (const Case c : {Case{0.0, true}, Case{0.5e-8, true}, Case{2e-8, false}}) {
    const double b[3] = {a[0] + c.offset, a[1], a[2]};
    const hyb::Complex g = hyb::greenPointScalar(a, b, 20.9, 0.33);
    if (c.zero) {
      EXPECT_EQ(g.re, 0.0) << c.offset;
      EXPECT_EQ(g.im, 0.0) << c.offset;
    } else {
      EXPECT_NEAR(g.re, 5e7, 1.0) << c.offset;
      EXPECT_NEAR(g.im, -20.9, 1e-6) << c.offset; // -sin(k R)/R -> -k
    }
  }
}

// Scattered point sets with unequal counts (nA = 3, nB = 4) and unequal rho counts (2 at A, 3 at
// B), so that any exchange of indices shows.
struct PointSets {
  std::vector<double> a{0.10, 0.02, -0.03, 0.04, 0.11, 0.05, -0.02, -0.05, 0.09};
  std::vector<double> b{0.21, 0.13, 0.02, 0.33, 0.05, -0.07, 0.18, -0.12, 0.04, 0.27, 0.02, 0.15};
  std::vector<double> wA{0.2, 0.5, 0.3};
  std::vector<double> wB{0.1, 0.4, 0.25, 0.25};
  std::vector<double> rhoA; // 2 vertices x 3 points
  std::vector<double> rhoB; // 3 vertices x 4 points
  std::vector<double> vec{0.3, -1.1, 0.7, 2.0, 0.4, -0.6};
  PointSets() {
    for (int i = 0; i < 18; ++i)
      rhoA.push_back(std::sin(1.3 * i + 0.2));
    for (int i = 0; i < 36; ++i)
      rhoB.push_back(std::cos(0.7 * i - 0.4));
  }
  const double* pa(int k) const { return a.data() + 3 * k; }
  const double* pb(int m) const { return b.data() + 3 * m; }
  const double* ra(int v, int k) const { return rhoA.data() + 3 * (3 * v + k); }
  const double* rb(int v, int m) const { return rhoB.data() + 3 * (4 * v + m); }
};

struct Wavenumber {
  double kRe, kIm;
  bool exact; // the option's exponential instead of the cubic series
};

class KernelsAtWavenumber : public ::testing::TestWithParam<Wavenumber> {};

TEST_P(KernelsAtWavenumber, MatchClosedForms) {
  const double kRe = GetParam().kRe, kIm = GetParam().kIm;
  const bool exact = GetParam().exact;
  const hyb::Attenuation att = exact ? hyb::Attenuation::Exact : hyb::Attenuation::CubicSeries;
  const auto fullG = [exact](double r, double kr, double ki) {
    return hyb::testing::fullG(r, kr, ki, exact);
  };
  const auto smoothS = [exact](double r, double kr, double ki) {
    return hyb::testing::smoothS(r, kr, ki, exact);
  };
  const PointSets s;
  // |G| and |S| are at most of this order here (the pairs are at most 0.4 apart).
  const double scale = 30.0 * std::exp(std::abs(kIm) * 0.4);

  // One-point kernels at points A0 and B0.
  const double r0 = dist(s.pa(0), s.pb(0));
  const hyb::Complex gp = hyb::greenPointScalar(s.pa(0), s.pb(0), kRe, kIm, att);
  expectNear(fullG(r0, kRe, kIm), gp.re, gp.im, scale, "greenPointScalar");
  double outRe[12], outIm[12];
  const hyb::Complex gr = hyb::greenPointRhoRho(s.pa(0), 2, s.rhoA.data(), s.pb(0), 3,
                                                s.rhoB.data(), kRe, kIm, outRe, outIm, att);
  expectNear(fullG(r0, kRe, kIm), gr.re, gr.im, scale, "greenPointRhoRho g");
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 2; ++j) {
      const cd e = dot(s.rhoB.data() + 3 * i, s.rhoA.data() + 3 * j) * fullG(r0, kRe, kIm);
      expectNear(e, outRe[i * 2 + j], outIm[i * 2 + j], scale, "greenPointRhoRho out");
    }
  }
  if (kRe == 0 && kIm == 0) {
    EXPECT_EQ(gp.re, 1.0 / r0);
    EXPECT_EQ(gp.im, 0.0);
    EXPECT_EQ(gr.re, 1.0 / r0);
    EXPECT_EQ(gr.im, 0.0);
  }

  // Quadrature kernels against the weighted double sums.
  cd g(0, 0), rr[6], rv[4];
  std::vector<cd> pair(12);
  for (int k = 0; k < 3; ++k) {
    for (int m = 0; m < 4; ++m) {
      const cd w = s.wA[k] * s.wB[m] * smoothS(dist(s.pa(k), s.pb(m)), kRe, kIm);
      g += w;
      pair[k + 3 * m] = w;
      for (int ib = 0; ib < 3; ++ib) {
        for (int ia = 0; ia < 2; ++ia)
          rr[ib * 2 + ia] += dot(s.ra(ia, k), s.rb(ib, m)) * w;
      }
      for (int ii = 0; ii < 2; ++ii) {
        for (int jj = 0; jj < 2; ++jj)
          rv[ii * 2 + jj] += dot(s.vec.data() + 3 * ii, s.ra(jj, k)) * w;
      }
    }
  }
  const hyb::Complex gs =
      hyb::greenSmoothScalar(s.a.data(), 3, s.wA.data(), s.b.data(), 4, s.wB.data(), kRe, kIm, att);
  expectNear(g, gs.re, gs.im, scale, "greenSmoothScalar");
  double pRe[12], pIm[12];
  const hyb::Complex gsr =
      hyb::greenSmoothRhoRho(s.a.data(), 3, s.wA.data(), 2, s.rhoA.data(), s.b.data(), 4,
                             s.wB.data(), 3, s.rhoB.data(), kRe, kIm, outRe, outIm, pRe, pIm, att);
  expectNear(g, gsr.re, gsr.im, scale, "greenSmoothRhoRho g");
  for (int i = 0; i < 6; ++i)
    expectNear(rr[i], outRe[i], outIm[i], scale, "greenSmoothRhoRho out");
  for (int i = 0; i < 12; ++i)
    expectNear(pair[static_cast<std::size_t>(i)], pRe[i], pIm[i], scale, "pair matrix");
  const hyb::Complex gsv =
      hyb::greenSmoothRhoVec(s.a.data(), 3, s.wA.data(), 2, s.rhoA.data(), s.b.data(), 4,
                             s.wB.data(), 2, s.vec.data(), kRe, kIm, outRe, outIm, pRe, pIm, att);
  expectNear(g, gsv.re, gsv.im, scale, "greenSmoothRhoVec g");
  for (int i = 0; i < 4; ++i)
    expectNear(rv[i], outRe[i], outIm[i], scale, "greenSmoothRhoVec out");
  if (kRe == 0 && kIm == 0) {
    EXPECT_EQ(gs.re, 0.0);
    EXPECT_EQ(gs.im, 0.0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(outRe[i], 0.0);
      EXPECT_EQ(outIm[i], 0.0);
    }
  }
}

// The series: a lossy complex wavenumber (it differs from exp(kIm R) by 1e-4 here), a real one,
// and 0. The exponential: kIm R up to 1.3 and up to 5 (where the cubic is 73 % below it), growing
// and decaying, and the real axis.
INSTANTIATE_TEST_SUITE_P(Wavenumbers, KernelsAtWavenumber,
                         ::testing::Values(Wavenumber{20.9, 3.3, false},
                                           Wavenumber{17.0, 0.0, false},
                                           Wavenumber{0.0, 0.0, false}, Wavenumber{20.9, 3.3, true},
                                           Wavenumber{8.0, 12.9, true}, Wavenumber{0.0, 12.9, true},
                                           Wavenumber{5.0, -12.9, true},
                                           Wavenumber{17.0, 0.0, true},
                                           Wavenumber{0.0, 0.0, true}));

TEST(Kernels, AttenuationFactor) {
  const double a[3] = {0, 0, 0}, b[3] = {0.25, 0, 0};
  const hyb::Complex g = hyb::greenPointScalar(a, b, 0.0, 3.2); // x = 0.8
  EXPECT_NEAR(g.re, 4.0 * (1 + 0.8 + 0.32 + 0.512 / 6), 1e-13);
  EXPECT_GT(std::abs(g.re - 4.0 * std::exp(0.8)), 1e-2);
  const hyb::Complex e = hyb::greenPointScalar(a, b, 0.0, 20.0, hyb::Attenuation::Exact); // x = 5
  EXPECT_NEAR(e.re, 4.0 * std::exp(5.0), 1e-13 * 4.0 * std::exp(5.0));

  // On the real axis the two agree to the last bit, and the option is the series' default.
  const double p[6] = {0.1, 0.2, -0.1, 0.3, -0.05, 0.12}, w[2] = {0.4, 0.6};
  const double rho[6] = {1, 0.5, -0.2, 0.3, -1, 0.7};
  double sRe[1], sIm[1], eRe[1], eIm[1], pRe[4], pIm[4];
  const hyb::Complex s1 =
      hyb::greenSmoothRhoRho(p, 2, w, 1, rho, p + 3, 1, w, 1, rho, 31.0, 0.0, sRe, sIm, pRe, pIm);
  const hyb::Complex e1 = hyb::greenSmoothRhoRho(p, 2, w, 1, rho, p + 3, 1, w, 1, rho, 31.0, 0.0,
                                                 eRe, eIm, pRe, pIm, hyb::Attenuation::Exact);
  EXPECT_EQ(s1.re, e1.re);
  EXPECT_EQ(s1.im, e1.im);
  EXPECT_EQ(sRe[0], eRe[0]);
  EXPECT_EQ(sIm[0], eIm[0]);
  EXPECT_EQ(hyb::MediumConstants{}.attenuation, hyb::Attenuation::CubicSeries);
}

TEST(Kernels, CoincidentPoints) {
  const double kRe = 20.9, kIm = 0.33;
  const double p[3] = {0.4, -0.1, 0.2};
  const double one = 1.0;
  const hyb::Complex gs = hyb::greenSmoothScalar(p, 1, &one, p, 1, &one, kRe, kIm);
  EXPECT_NEAR(gs.re, kIm, 1e-14);
  EXPECT_NEAR(gs.im, -kRe, 1e-13);

  const double ex[3] = {1, 0, 0};
  double oRe[9], oIm[9], pRe[1], pIm[1];
  const hyb::Complex g1 =
      hyb::greenSmoothRhoRho(p, 1, &one, 1, ex, p, 1, &one, 1, ex, kRe, kIm, oRe, oIm, pRe, pIm);
  EXPECT_NEAR(g1.re, kIm, 1e-14);
  EXPECT_NEAR(g1.im, -kRe, 1e-13);
  EXPECT_EQ(oRe[0], g1.re);
  EXPECT_EQ(oIm[0], g1.im);

  // Apart by R: out = g = S(R).
  const double q[3] = {p[0] + 0.07, p[1], p[2]};
  const hyb::Complex g2 =
      hyb::greenSmoothRhoRho(p, 1, &one, 1, ex, q, 1, &one, 1, ex, kRe, kIm, oRe, oIm, pRe, pIm);
  expectNear(smoothS(0.07, kRe, kIm), g2.re, g2.im, 30.0, "separated pair");
  EXPECT_EQ(oRe[0], g2.re);
  EXPECT_EQ(oIm[0], g2.im);

  // The kernels without a guard divide by the zero distance.
  double rho3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  hyb::greenPointRhoRho(p, 3, rho3, p, 3, rho3, kRe, kIm, oRe, oIm);
  EXPECT_FALSE(std::isfinite(oRe[0]));
  double vRe[3], vIm[3];
  hyb::greenSmoothRhoVec(p, 1, &one, 3, rho3, p, 1, &one, 1, ex, kRe, kIm, vRe, vIm, pRe, pIm);
  EXPECT_FALSE(std::isfinite(vRe[0]));
}

} // namespace
