// Checks the triangle integrals of 1/R and exp(-jkR)/R against brute-force quadrature, finite
// differences and hand values, including points on the lines through the triangle's edges.
// Fails when a closed form, its limit on an edge line, the rule or the near/far split is wrong.
#include "brute_quadrature.hpp"
#include "triangle_integrals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using brute::Vec;

// A triangle given by its vertices, kept both as Vecs and as the 9 doubles the routines take.
struct Tri {
  Vec v[3];
  double raw[9];
  Tri(const Vec& a, const Vec& b, const Vec& c) : v{a, b, c} {
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k)
        raw[3 * i + k] = v[i][k];
  }
  Vec normal() const {
    const Vec nn = brute::cross(brute::sub(v[1], v[0]), brute::sub(v[2], v[0]));
    return brute::scale(nn, 1 / brute::norm(nn));
  }
  double area() const {
    return 0.5 * brute::norm(brute::cross(brute::sub(v[1], v[0]), brute::sub(v[2], v[0])));
  }
  // Point b + alpha (a - b) + height n on edge (a, b) = (v[ia], v[ib]), plus an in-plane offset
  // of `off` edge lengths along the edge's outward in-plane normal.
  Vec onEdgeLine(int ia, int ib, double alpha, double height, double off = 0) const {
    const Vec n = normal();
    const Vec e = brute::sub(v[ia], v[ib]);
    Vec side = brute::cross(e, n);
    side = brute::scale(side, 1 / brute::norm(side));
    const Vec toThird = brute::sub(v[3 - ia - ib], v[ib]);
    if (brute::dot(side, toThird) > 0)
      side = brute::scale(side, -1.0); // outward
    return brute::add(
        brute::add(brute::add(v[ib], brute::scale(e, alpha)), brute::scale(n, height)),
        brute::scale(side, off * brute::norm(e)));
  }
};

// A scalene triangle of non-unit size, in the z = 0.5 plane (exact zeros on its edge lines),
// and the same triangle turned into a general orientation (zeros only to rounding).
Tri plainTriangle() {
  return Tri({0.2, -0.1, 0.5}, {2.3, 0.3, 0.5}, {0.9, 1.7, 0.5});
}

Tri turnedTriangle() {
  const Tri p = plainTriangle();
  auto turn = [](const Vec& x) {
    // Rotation about (1, 2, 2)/3 by 0.7 rad, then a shift.
    const Vec axis = {1.0 / 3, 2.0 / 3, 2.0 / 3};
    const double c = std::cos(0.7), s = std::sin(0.7);
    const Vec cr = brute::cross(axis, x);
    const double d = brute::dot(axis, x);
    Vec y;
    for (int k = 0; k < 3; ++k)
      y[k] = x[k] * c + cr[k] * s + axis[k] * d * (1 - c);
    return brute::add(y, Vec{-1.3, 0.4, 2.1});
  };
  return Tri(turn(p.v[0]), turn(p.v[1]), turn(p.v[2]));
}

double relErr(double got, double want) {
  return std::fabs(got - want) / std::fabs(want);
}

double vecErr(const double* got, const Vec& want) {
  double d = 0;
  for (int k = 0; k < 3; ++k)
    d = std::max(d, std::fabs(got[k] - want[k]));
  return d / brute::norm(want);
}

// Exact area averages of x^a y^b over the unit triangle (0,0), (1,0), (0,1): 2 a! b! / (a+b+2)!.
double monomialAverage(int a, int b) {
  auto fact = [](int n) {
    double f = 1;
    for (int i = 2; i <= n; ++i)
      f *= i;
    return f;
  };
  return 2 * fact(a) * fact(b) / fact(a + b + 2);
}

TEST(TriangleRule7, AveragesPolynomialsOfDegreeFiveToTheStoredPrecision) {
  const double tri[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  double q[21];
  hyb::triangleRule7(tri, q);
  double weightSum = 0;
  for (double w : hyb::kRule7Weight)
    weightSum += w;
  EXPECT_NEAR(weightSum, 1.0000002, 1e-15);
  for (int a = 0; a <= 5; ++a) {
    for (int b = 0; a + b <= 5; ++b) {
      double sum = 0;
      for (int j = 0; j < 7; ++j)
        sum += hyb::kRule7Weight[j] * std::pow(q[3 * j], a) * std::pow(q[3 * j + 1], b);
      // The 7-digit weights and the 12-digit centroid coefficient limit the agreement.
      EXPECT_LT(relErr(sum, monomialAverage(a, b)), 5e-7) << "x^" << a << " y^" << b;
    }
  }
}

struct PointCase {
  const char* name;
  int ia, ib;    // the edge (v[ia], v[ib]) the point is placed against
  double alpha;  // position along it: 0 at v[ib], 1 at v[ia]
  double height; // along the normal, in units of 1
  double off;    // in-plane offset off the edge line, in edge lengths (+: outward)
  bool gradient; // the gradient is finite there (r not on the triangle)
};

// Points in general position and points on (or within rounding of) the lines through the edges.
const PointCase kCases[] = {
    {"above interior", 1, 0, 0.4, 0.3, -0.2, true},
    {"just above interior", 1, 0, 0.4, 1e-3, -0.2, true},
    {"below, outside", 2, 1, 0.5, -0.4, 0.3, true},
    {"in plane, inside", 2, 0, 0.5, 0.0, -0.1, false},
    {"in plane, outside", 2, 1, 0.3, 0.0, 0.2, true},
    {"in plane, edge line beyond a", 1, 0, 1.6, 0.0, 0.0, true},
    {"in plane, edge line beyond b", 1, 0, -0.7, 0.0, 0.0, true},
    {"in plane, third edge line beyond a", 2, 1, 1.3, 0.0, 0.0, true},
    {"in plane, third edge line beyond b", 2, 1, -0.4, 0.0, 0.0, true},
    {"in plane, on the edge itself", 2, 0, 0.35, 0.0, 0.0, false},
    {"above the edge itself", 2, 0, 0.35, 0.25, 0.0, true},
    {"just above the edge itself", 2, 0, 0.35, 1e-4, 0.0, true},
    {"above the edge line beyond a", 1, 0, 1.5, 0.2, 0.0, true},
    {"below the edge line beyond b", 2, 1, -0.5, -0.3, 0.0, true},
    {"above a vertex", 1, 0, 0.0, 0.3, 0.0, true},
    {"below a vertex", 2, 1, 1.0, -1e-3, 0.0, true},
    {"in plane, near the edge line outside", 1, 0, 1.6, 0.0, 1e-6, true},
    {"in plane, nearer the edge line outside", 1, 0, 1.6, 0.0, -1e-9, true},
    {"above, near the edge line", 2, 0, 0.35, 0.1, 1e-6, true},
    {"above, nearer the edge line", 2, 0, 0.35, 0.1, -1e-9, true},
};

class TrianglePoints : public ::testing::TestWithParam<bool> {
protected:
  Tri tri() const { return GetParam() ? turnedTriangle() : plainTriangle(); }
};

TEST_P(TrianglePoints, StaticScalarMatchesQuadratureOfInverseDistance) {
  const Tri t = tri();
  for (const PointCase& c : kCases) {
    const Vec r = t.onEdgeLine(c.ia, c.ib, c.alpha, c.height, c.off);
    const double want = brute::inverseDistance(t.v[0], t.v[1], t.v[2], r);
    const double got = hyb::staticTriangleScalar(t.raw, r.data());
    ASSERT_TRUE(std::isfinite(got)) << c.name;
    EXPECT_LT(relErr(got, want), 1e-10) << c.name << ": " << got << " vs " << want;
    // At k = 0 in the near zone the sampled remainder vanishes: the closed form is the result.
    const hyb::Complex g = hyb::greenTriangleScalar(t.raw, r.data(), 0.0, 0.5);
    EXPECT_EQ(g.re, got) << c.name;
    EXPECT_EQ(g.im, 0.0) << c.name;
  }
}

TEST_P(TrianglePoints, StaticGradientMatchesQuadratureOfTheGradientKernel) {
  const Tri t = tri();
  for (const PointCase& c : kCases) {
    if (!c.gradient)
      continue;
    const Vec r = t.onEdgeLine(c.ia, c.ib, c.alpha, c.height, c.off);
    const Vec want = brute::averagedGradient(t.v[0], t.v[1], t.v[2], r);
    double got[3];
    hyb::staticTriangleGradient(t.raw, r.data(), got);
    EXPECT_LT(vecErr(got, want), 1e-9)
        << c.name << ": (" << got[0] << ", " << got[1] << ", " << got[2] << ") vs (" << want[0]
        << ", " << want[1] << ", " << want[2] << ")";
    double re[3], im[3];
    hyb::greenTriangleGradient(t.raw, r.data(), 0.0, 1.0, re, im);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(re[k], got[k]) << c.name;
      EXPECT_EQ(im[k], 0.0) << c.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTurned, TrianglePoints, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "Turned" : "Plain");
                         });

TEST(StaticTriangleGradient, InPlaneInsideTakesTheSideTheNormalPointsTo) {
  const Tri t = plainTriangle(); // exactly in plane: d = 0
  const Vec n = t.normal();
  const Vec r = t.onEdgeLine(2, 0, 0.5, 0.0, -0.1);
  double got[3];
  hyb::staticTriangleGradient(t.raw, r.data(), got);
  // The normal component of the average of grad(1/R) just above the sheet is -2 pi / A.
  EXPECT_NEAR(brute::dot(Vec{got[0], got[1], got[2]}, n), -2 * 3.1415926535898 / t.area(), 1e-12);
  const Vec above = brute::add(r, brute::scale(n, 1e-7));
  const Vec want = brute::averagedGradient(t.v[0], t.v[1], t.v[2], above);
  EXPECT_LT(vecErr(got, want), 1e-6);
}

// Central differences of greenTriangleScalar / A at k != 0, near and far.
TEST(GreenTriangleGradient, IsTheGradientOfTheScalarIntegralOverTheArea) {
  const Tri t = turnedTriangle();
  const double k = 1.7;
  const struct {
    Vec r;
    double nearRatio;
  } cases[] = {{t.onEdgeLine(1, 0, 0.4, 0.3, -0.2), 0.5},
               {t.onEdgeLine(2, 1, 1.4, 0.05, 0.0), 0.9},
               {t.onEdgeLine(2, 1, 0.5, -0.4, 0.3), 0.2},
               {t.onEdgeLine(2, 1, 0.5, 1.2, 2.0), 3.0},
               {t.onEdgeLine(1, 0, -1.5, 2.0, 1.0), 8.0}};
  const double step = 1e-5;
  for (const auto& c : cases) {
    double re[3], im[3];
    hyb::greenTriangleGradient(t.raw, c.r.data(), k, c.nearRatio, re, im);
    for (int x = 0; x < 3; ++x) {
      Vec rp = c.r, rm = c.r;
      rp[x] += step;
      rm[x] -= step;
      const hyb::Complex fp = hyb::greenTriangleScalar(t.raw, rp.data(), k, c.nearRatio);
      const hyb::Complex fm = hyb::greenTriangleScalar(t.raw, rm.data(), k, c.nearRatio);
      const double dRe = (fp.re - fm.re) / (2 * step) / t.area();
      const double dIm = (fp.im - fm.im) / (2 * step) / t.area();
      double size = 0;
      for (int y = 0; y < 3; ++y)
        size = std::max({size, std::fabs(re[y]), std::fabs(im[y])});
      EXPECT_NEAR(re[x], dRe, 1e-7 * size) << "ratio " << c.nearRatio << " component " << x;
      EXPECT_NEAR(im[x], dIm, 1e-7 * size) << "ratio " << c.nearRatio << " component " << x;
    }
  }
}

TEST(GreenTriangleIntegrals, NearAndFarAgreeJustOutsideTheNearRadius) {
  const Tri t = turnedTriangle();
  const double k = 2.2;
  // About 4 triangle sizes away: the 7-point rule alone is accurate to about 1e-5 there.
  const Vec r = t.onEdgeLine(2, 1, 0.5, 3.0, 2.5);
  const hyb::Complex nearS = hyb::greenTriangleScalar(t.raw, r.data(), k, 1.0);
  const hyb::Complex farS = hyb::greenTriangleScalar(t.raw, r.data(), k, 1.0000001);
  EXPECT_LT(std::hypot(nearS.re - farS.re, nearS.im - farS.im) / std::hypot(nearS.re, nearS.im),
            1e-4);
  double nRe[3], nIm[3], fRe[3], fIm[3];
  hyb::greenTriangleGradient(t.raw, r.data(), k, 1.0, nRe, nIm);
  hyb::greenTriangleGradient(t.raw, r.data(), k, 1.0000001, fRe, fIm);
  double diff = 0, size = 0;
  for (int x = 0; x < 3; ++x) {
    diff = std::max({diff, std::fabs(nRe[x] - fRe[x]), std::fabs(nIm[x] - fIm[x])});
    size = std::max({size, std::fabs(nRe[x]), std::fabs(nIm[x])});
  }
  EXPECT_LT(diff / size, 1e-3);
}

TEST(GreenTriangleIntegrals, RatioOneIsNearAndFarSamplesTheWholeKernel) {
  const Tri t = plainTriangle();
  const Vec r = {1.0, 0.6, 1.4};
  EXPECT_TRUE(hyb::isNearZone(1.0));
  EXPECT_FALSE(hyb::isNearZone(std::nextafter(1.0, 2.0)));
  EXPECT_EQ(hyb::greenTriangleScalar(t.raw, r.data(), 0.0, 1.0).re,
            hyb::staticTriangleScalar(t.raw, r.data()));
  // Far at k: A * sum w_j exp(-jkR_j)/R_j over the rule points (computed here from the table).
  const double k = 0.9;
  double q[21];
  hyb::triangleRule7(t.raw, q);
  double re = 0, im = 0;
  for (int j = 0; j < 7; ++j) {
    const double d =
        std::hypot(std::hypot(q[3 * j] - r[0], q[3 * j + 1] - r[1]), q[3 * j + 2] - r[2]);
    re += hyb::kRule7Weight[j] * std::cos(k * d) / d;
    im -= hyb::kRule7Weight[j] * std::sin(k * d) / d;
  }
  const hyb::Complex far = hyb::greenTriangleScalar(t.raw, r.data(), k, std::nextafter(1.0, 2.0));
  EXPECT_NEAR(far.re, t.area() * re, 1e-14);
  EXPECT_NEAR(far.im, t.area() * im, 1e-14);
}

TEST(GreenTriangleIntegrals, RulePointAtTheObservationPointIsSkipped) {
  const Tri t = plainTriangle();
  double q[21];
  hyb::triangleRule7(t.raw, q);
  // r 5e-9 from rule point 4: that point is dropped from both sums, the others keep their weights.
  const Vec r = {q[12] + 5e-9, q[13], q[14]};
  const double k = 1.3;
  double re = 0;
  for (int j = 0; j < 7; ++j) {
    if (j == 4)
      continue;
    const double d =
        std::hypot(std::hypot(q[3 * j] - r[0], q[3 * j + 1] - r[1]), q[3 * j + 2] - r[2]);
    re += hyb::kRule7Weight[j] * (std::cos(k * d) - 1) / d;
  }
  const hyb::Complex g = hyb::greenTriangleScalar(t.raw, r.data(), k, 0.0);
  EXPECT_NEAR(g.re, hyb::staticTriangleScalar(t.raw, r.data()) + t.area() * re, 1e-13);
  double gr[3], gi[3];
  hyb::greenTriangleGradient(t.raw, r.data(), k, 0.0, gr, gi);
  for (int x = 0; x < 3; ++x) {
    EXPECT_TRUE(std::isfinite(gr[x]) && std::isfinite(gi[x]));
  }
}

} // namespace

namespace {

TEST(GreenTriangleIntegrals, SharedEvaluationEqualsTheTwoSeparateCallsExactly) {
  const Tri t = turnedTriangle();
  for (const PointCase& c : kCases) {
    const Vec r = t.onEdgeLine(c.ia, c.ib, c.alpha, c.height, c.off);
    for (double ratio : {0.3, 1.0, 4.0}) {
      double re[3], im[3], bothRe[3], bothIm[3];
      const hyb::Complex s = hyb::greenTriangleScalar(t.raw, r.data(), 1.9, ratio);
      hyb::greenTriangleGradient(t.raw, r.data(), 1.9, ratio, re, im);
      const hyb::Complex both =
          hyb::greenTriangleIntegrals(t.raw, r.data(), 1.9, ratio, bothRe, bothIm);
      EXPECT_EQ(std::memcmp(&s, &both, sizeof s), 0) << c.name << " " << ratio;
      EXPECT_EQ(std::memcmp(re, bothRe, sizeof re), 0) << c.name << " " << ratio;
      EXPECT_EQ(std::memcmp(im, bothIm, sizeof im), 0) << c.name << " " << ratio;
    }
  }
}

} // namespace
