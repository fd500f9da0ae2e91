// Checks the closed-form tetrahedron integral of 1/R and the pair value against quoted values,
// closed-form limits and brute-force quadrature. Fails when a value departs from them or when a
// point on the line of an edge gives NaN or infinity instead of the finite integral.
#include "tet_integral.hpp"
#include "tet_quadrature.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using hyb::tetInvRIntegral;
using hyb::test::Point;
using hyb::test::Tet;

const Tet kUnit = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

double integral(const Tet& t, const Point& r) {
  return tetInvRIntegral(t.a.data(), t.b.data(), t.c.data(), t.d.data(), r.data());
}

Tet scaled(const Tet& t, double s) {
  Tet out = t;
  for (Point* p : {&out.a, &out.b, &out.c, &out.d}) {
    for (double& x : *p)
      x *= s;
  }
  return out;
}

struct Quoted {
  const char* where;
  Point r;
  double value;
  double tolerance; // half a unit in the last quoted digit
};

TEST(TetInvRIntegral, QuotedValuesOfTheUnitTetrahedron) {
  const Quoted cases[] = {
      {"centroid", {0.25, 0.25, 0.25}, 0.66532359, 5e-9},
      {"vertex A", {0, 0, 0}, 0.36142589, 5e-9},
      {"midpoint of edge BC", {0.5, 0.5, 0}, 0.37763668, 5e-9},
      {"outside at (2, 3, 4)", {2, 3, 4}, 0.033497300, 5e-10},
  };
  for (const Quoted& c : cases) {
    EXPECT_NEAR(integral(kUnit, c.r), c.value, c.tolerance) << c.where;
  }
}

TEST(TetInvRIntegral, FarPointSeesThePointCharge) {
  const Point r = {1000, 1, 1};
  const double expected = (1.0 / 6.0) / hyb::test::distance(r, {0.25, 0.25, 0.25});
  EXPECT_NEAR(expected, 0.00016671, 5e-9);
  EXPECT_NEAR(integral(kUnit, r), expected, 1e-6 * expected);
}

// The point shift is 1e-8 absolute: for tetrahedra of size 1000 its effect is about 1.5e-10
// relative (the tests allow 1e-9), which leaves the formula itself to be checked against
// brute-force quadrature.
constexpr double kLarge = 1000.0;

// Skewed tetrahedra of both orientations at points one to a few sizes away, where the collapsed
// Gauss rule with 30^3 points is exact to about 1e-13; at millimetre size the shift shows.
TEST(TetInvRIntegral, MatchesBruteForceQuadratureAwayFromTheTetrahedron) {
  const hyb::test::TetRule rule = hyb::test::collapsedGaussRule(30);
  const Tet skew = {{0.010, -0.020, 0.003},
                    {0.045, -0.011, 0.008},
                    {0.018, 0.024, -0.004},
                    {0.021, -0.006, 0.041}};
  const Tet mirrored = {skew.b, skew.a, skew.c, skew.d};
  const Point points[] = {{0.09, 0.05, -0.07}, {-0.03, 0.00, 0.02}, {0.02, 0.00, 0.10}};
  struct Size {
    double scale;
    double tolerance;
  };
  for (const Size& size : {Size{kLarge / 0.05, 1e-9}, Size{1.0, 1e-5}}) {
    for (const Tet& t : {scaled(skew, size.scale), scaled(mirrored, size.scale)}) {
      for (const Point& p : points) {
        const Point r = {size.scale * p[0], size.scale * p[1], size.scale * p[2]};
        const double brute = hyb::test::bruteInvR(t, r, rule);
        EXPECT_NEAR(integral(t, r), brute, size.tolerance * brute)
            << "scale " << size.scale << " at " << p[0] << " " << p[1] << " " << p[2];
      }
    }
  }
}

TEST(TetInvRIntegral, OrientationAndScalingChangeOnlyThroughThePointShift) {
  const Tet swapped = {kUnit.b, kUnit.a, kUnit.c, kUnit.d};
  const Point centroid = {0.25, 0.25, 0.25};
  const double i0 = integral(kUnit, centroid);
  EXPECT_NEAR(integral(swapped, centroid), i0, 1e-7 * i0);
  EXPECT_NEAR(integral(swapped, centroid), 0.6653236, 5e-8);
  for (double s : {3.0, 40.0, kLarge}) {
    for (const Point& r : {centroid, Point{0.5, 0.5, 0}, Point{2, 3, 4}}) {
      const double base = integral(kUnit, r);
      const double big = integral(scaled(kUnit, s), {s * r[0], s * r[1], s * r[2]});
      EXPECT_NEAR(big, s * s * base, 5e-7 * s * s * base) << "s = " << s;
    }
  }
}

// Points that the first face's shift moves exactly onto the line of the edge B -> A (the x axis),
// or within rounding of it beyond A, where an edge term divides 0 by 0 or takes the logarithm of an
// infinite or undefined quotient. The integral is continuous there, so the brute-force value at the
// point is the expectation; without the limit the result is NaN or infinite.
TEST(TetInvRIntegral, PointsOnTheLineOfAnEdgeGiveTheFiniteIntegral) {
  const double sx = 1e-8, sy = 2e-8, sz = 3.0000000000000004e-08;
  const double L = kLarge;
  struct OnLine {
    const char* what;
    Point r;       // before the shifts
    Point nominal; // after the first shift, up to rounding of the x component
  };
  const OnLine cases[] = {
      {"projection on the edge line (P0 = 0)", {-L - sx, -sy, 0.5 * L}, {-L, 0, 0.5 * L}},
      {"on the edge line beyond A", {-L - sx, -sy, -sz}, {-L, 0, 0}},
      {"within rounding of the line beyond A",
       {-L - sx, std::nextafter(-sy, 0.0), std::nextafter(-sz, 0.0)},
       {-L, 0, 0}},
      {"on the edge line beyond B", {3 * L - sx, -sy, -sz}, {3 * L, 0, 0}},
  };
  const Tet big = scaled(kUnit, L);
  const hyb::test::TetRule rule = hyb::test::collapsedGaussRule(30);
  for (const OnLine& c : cases) {
    const double value = integral(big, c.r);
    if (!std::isfinite(value)) {
      ADD_FAILURE() << c.what << ": " << value;
      continue;
    }
    const double brute = hyb::test::bruteInvR(big, c.nominal, rule);
    EXPECT_NEAR(value, brute, 1e-9 * brute) << c.what;
  }
  // The vertex A itself, reached exactly by the first shift.
  const double atA = integral(kUnit, {-sx, -sy, -sz});
  ASSERT_TRUE(std::isfinite(atA));
  EXPECT_NEAR(atA, 0.36142589, 1e-7);
}

TEST(TetPairValue, SelfPairOfTheUnitTetrahedronWithTheCentroidRule) {
  const double coeff[4] = {0.25, 0.25, 0.25, 0.25};
  const double weight = 1.0;
  const double ss = hyb::tetPairValue(kUnit.a.data(), kUnit.b.data(), kUnit.c.data(),
                                      kUnit.d.data(), 1.0 / 6.0, kUnit.a.data(), kUnit.b.data(),
                                      kUnit.c.data(), kUnit.d.data(), 1, coeff, &weight);
  EXPECT_NEAR(ss, 3.9919416, 5e-8);
}

// SS with an accurate rule on the second tetrahedron is the mean of 1/R over both; a brute-force
// double sum over 10^3 x 10^3 points gives it independently for a well-separated pair.
TEST(TetPairValue, MeanOfInverseDistanceOverASeparatedPair) {
  const Tet first = scaled(
      {{0.0, 0.0, 0.0}, {0.05, 0.01, 0.0}, {0.01, 0.04, 0.005}, {0.0, 0.01, 0.06}}, kLarge / 0.05);
  const Tet second =
      scaled({{0.21, 0.03, 0.02}, {0.17, 0.08, 0.01}, {0.19, 0.01, 0.07}, {0.25, 0.06, 0.05}},
             kLarge / 0.05);
  const hyb::test::TetRule brute = hyb::test::collapsedGaussRule(10);
  double mean = 0.0;
  for (std::size_t i = 0; i < brute.size(); ++i) {
    const Point x = first.at(&brute.coeff[4 * i]);
    for (std::size_t j = 0; j < brute.size(); ++j) {
      mean += brute.weight[i] * brute.weight[j] /
              hyb::test::distance(x, second.at(&brute.coeff[4 * j]));
    }
  }
  const hyb::test::TetRule rule = hyb::test::collapsedGaussRule(6);
  const double ss =
      hyb::tetPairValue(first.a.data(), first.b.data(), first.c.data(), first.d.data(),
                        first.volume(), second.a.data(), second.b.data(), second.c.data(),
                        second.d.data(), rule.size(), rule.coeff.data(), rule.weight.data());
  EXPECT_NEAR(ss, mean, 1e-9 * mean);
}

} // namespace
