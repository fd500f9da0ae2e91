// Checks the diagonal scaling, the LAPACK condition estimate and the solve on matrices with known
// answers. Fails when a result departs from the hand-computed value or an error goes unreported.
#include "solve.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace {

using hyb::MomentMatrix;
using cd = std::complex<double>;

MomentMatrix lowerMatrix(const std::vector<std::vector<cd>>& rows) {
  MomentMatrix z;
  EXPECT_TRUE(z.allocate(rows.size()).isOk());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c <= r; ++c) {
      z.re(r, c) = rows[r][c].real();
      z.im(r, c) = rows[r][c].imag();
    }
  }
  return z;
}

double rcondOf(MomentMatrix z) {
  std::vector<double> d;
  EXPECT_TRUE(hyb::applyDiagonalScale(z, d, 0).isOk());
  double rcond = -1;
  EXPECT_TRUE(hyb::estimateCondition(z, rcond).isOk());
  return rcond;
}

TEST(DiagonalScale, OneByOne) {
  const cd zz(3.0, -4.0); // |z| = 5
  MomentMatrix z = lowerMatrix({{zz}});
  std::vector<double> d;
  ASSERT_TRUE(hyb::applyDiagonalScale(z, d, 0).isOk());
  EXPECT_NEAR(d[0], 1.0 / std::sqrt(5.0), 1e-15);
  EXPECT_NEAR(std::hypot(z.re(0, 0), z.im(0, 0)), 1.0, 1e-15);
  EXPECT_NEAR(rcondOf(lowerMatrix({{zz}})), 1.0, 1e-15);

  MomentMatrix s = lowerMatrix({{zz}});
  ASSERT_TRUE(hyb::applyDiagonalScale(s, d, 0).isOk());
  const double vRe[] = {2.0};
  const double vIm[] = {1.0};
  double xRe = 0, xIm = 0;
  ASSERT_TRUE(hyb::solveScaled(s, d, vRe, vIm, &xRe, &xIm, 0).isOk());
  const cd expected = cd(2.0, 1.0) / zz;
  EXPECT_NEAR(xRe, expected.real(), 1e-15);
  EXPECT_NEAR(xIm, expected.imag(), 1e-15);
}

// Diagonal matrices scale to the identity whatever their spread: the estimate is that of Z'.
TEST(DiagonalScale, DiagonalMatricesBecomeIdentity) {
  const std::vector<std::pair<double, double>> cases = {{4.0, 1.0}, {1e-6, 1e6}};
  for (const auto& [a, b] : cases) {
    MomentMatrix z = lowerMatrix({{a, 0}, {0, b}});
    std::vector<double> d;
    ASSERT_TRUE(hyb::applyDiagonalScale(z, d, 0).isOk());
    EXPECT_NEAR(d[0], 1 / std::sqrt(a), 1e-12 / std::sqrt(a));
    EXPECT_NEAR(d[1], 1 / std::sqrt(b), 1e-12 / std::sqrt(b));
    EXPECT_NEAR(z.re(0, 0), 1.0, 1e-15);
    EXPECT_NEAR(z.re(1, 1), 1.0, 1e-15);
    EXPECT_NEAR(rcondOf(lowerMatrix({{a, 0}, {0, b}})), 1.0, 1e-14);
  }
}

// A 3 x 3 complex symmetric system against the solution worked out by hand: X = (1, j, 1 - j).
TEST(SolveScaled, ComplexSymmetricSystemAndGarbageAbove) {
  const std::vector<std::vector<cd>> a = {{cd(4, 1), cd(1, -1), cd(0, 2)},
                                          {cd(1, -1), cd(3, 0), cd(2, 1)},
                                          {cd(0, 2), cd(2, 1), cd(5, -2)}};
  const std::vector<cd> x = {cd(1, 0), cd(0, 1), cd(1, -1)};
  std::vector<double> vRe(3), vIm(3);
  for (int r = 0; r < 3; ++r) {
    cd s = 0;
    for (int c = 0; c < 3; ++c)
      s += a[r][c] * x[c];
    vRe[r] = s.real();
    vIm[r] = s.imag();
  }
  for (bool garbage : {false, true}) {
    MomentMatrix z = lowerMatrix(a);
    if (garbage) {
      z.re(0, 1) = 1e300;
      z.im(0, 2) = std::numeric_limits<double>::quiet_NaN();
      z.re(1, 2) = -7;
    }
    std::vector<double> d;
    ASSERT_TRUE(hyb::applyDiagonalScale(z, d, 0).isOk());
    std::vector<double> xRe(3), xIm(3);
    ASSERT_TRUE(hyb::solveScaled(z, d, vRe.data(), vIm.data(), xRe.data(), xIm.data(), 0).isOk());
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(xRe[i], x[i].real(), 1e-13);
      EXPECT_NEAR(xIm[i], x[i].imag(), 1e-13);
    }
    if (garbage) {
      const double r1 = rcondOf(lowerMatrix(a));
      MomentMatrix g = lowerMatrix(a);
      g.re(0, 1) = 1e300;
      g.re(1, 2) = -7;
      EXPECT_EQ(rcondOf(std::move(g)), r1);
    }
  }
}

// The estimate taken from the solve's own factorisation is the one a separate estimate gives,
// and the solution is unchanged by taking it.
TEST(SolveScaled, ConditionFromTheSameFactorisation) {
  const std::vector<std::vector<cd>> a = {{cd(4, 1), cd(1, -1), cd(0, 2)},
                                          {cd(1, -1), cd(3, 0), cd(2, 1)},
                                          {cd(0, 2), cd(2, 1), cd(5, -2)}};
  const double vRe[] = {1, 2, 3}, vIm[] = {0, -1, 1};
  std::vector<double> xRe(3), xIm(3), yRe(3), yIm(3), d;
  MomentMatrix z = lowerMatrix(a), w = lowerMatrix(a);
  ASSERT_TRUE(hyb::applyDiagonalScale(z, d, 0).isOk());
  ASSERT_TRUE(hyb::solveScaled(z, d, vRe, vIm, xRe.data(), xIm.data(), 0).isOk());
  ASSERT_TRUE(hyb::applyDiagonalScale(w, d, 0).isOk());
  double rcond = -1;
  ASSERT_TRUE(hyb::solveScaled(w, d, vRe, vIm, yRe.data(), yIm.data(), 0, 1, 0, &rcond).isOk());
  EXPECT_EQ(rcond, rcondOf(lowerMatrix(a)));
  EXPECT_GT(rcond, 0);
  EXPECT_EQ(xRe, yRe);
  EXPECT_EQ(xIm, yIm);
}

// The factorisation reports its share of work after each panel: increasing, ending at 1.
TEST(SolveScaled, FactorisationReportsItsProgress) {
  const std::size_t n = 300;
  MomentMatrix z;
  ASSERT_TRUE(z.allocate(n).isOk());
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t r = c; r < n; ++r) {
      z.re(r, c) =
          r == c ? 4.0 + static_cast<double>(r % 7) : 1.0 / (1.0 + static_cast<double>(r - c));
      z.im(r, c) = r == c ? -1.0 : 0.01 * static_cast<double>((r * 31 + c * 17) % 11);
    }
  std::vector<double> d, shares;
  ASSERT_TRUE(hyb::applyDiagonalScale(z, d, 0).isOk());
  double rcond = 0;
  ASSERT_TRUE(hyb::estimateCondition(z, rcond, [&](double s) { shares.push_back(s); }).isOk());
  ASSERT_GE(shares.size(), 2u);
  for (std::size_t i = 1; i < shares.size(); ++i)
    EXPECT_GT(shares[i], shares[i - 1]);
  EXPECT_GT(shares.front(), 0);
  EXPECT_EQ(shares.back(), 1.0);
}

TEST(SolveScaled, ZeroRightHandSideAndRealV) {
  MomentMatrix z = lowerMatrix({{cd(2, 1), 0}, {cd(0.5, 0), cd(1, -3)}});
  std::vector<double> d;
  ASSERT_TRUE(hyb::applyDiagonalScale(z, d, 0).isOk());
  const double zero[] = {0, 0};
  std::vector<double> xRe(2, 9), xIm(2, 9);
  ASSERT_TRUE(hyb::solveScaled(z, d, zero, nullptr, xRe.data(), xIm.data(), 0).isOk());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(xRe[i], 0.0);
    EXPECT_EQ(xIm[i], 0.0);
  }
}

TEST(SolveScaled, SingularMatrixIsAnErrorAndRcondZero) {
  // [[1, 1], [1, 1]] has unit diagonal and is exactly singular.
  MomentMatrix z = lowerMatrix({{1, 0}, {1, 1}});
  std::vector<double> d;
  ASSERT_TRUE(hyb::applyDiagonalScale(z, d, 1).isOk());
  const double vRe[] = {1, 2};
  std::vector<double> xRe(2), xIm(2);
  const hyb::Status s = hyb::solveScaled(z, d, vRe, nullptr, xRe.data(), xIm.data(), 1);
  ASSERT_FALSE(s.isOk());
  EXPECT_NE(s.message().find("singular"), std::string::npos) << s.message();
  EXPECT_EQ(rcondOf(lowerMatrix({{1, 0}, {1, 1}})), 0.0);
}

TEST(DiagonalScale, RefusesUnscalableMatrices) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<std::vector<cd>> z;
    const char* needle;
  };
  const std::vector<Case> cases = {
      {{{1, 0}, {0, 0}}, "unknown 2 (dielectric unknown 1) is zero"},
      {{{cd(inf, 0), 0}, {0, 1}}, "unknown 1 (metal edge 1) is not finite"},
      {{{cd(1, nan), 0}, {0, 1}}, "not finite"},
      {{{1e200, 0}, {0, 1}}, "too large or too small"},
      {{{1e-200, 0}, {0, 1}}, "too large or too small"},
      {{{1, 0}, {cd(nan, 0), 1}}, "entry between unknown 2 (dielectric unknown 1) and unknown 1"},
  };
  for (const Case& c : cases) {
    MomentMatrix z = lowerMatrix(c.z);
    std::vector<double> d;
    const hyb::Status s = hyb::applyDiagonalScale(z, d, 1);
    ASSERT_FALSE(s.isOk());
    EXPECT_NE(s.message().find(c.needle), std::string::npos) << s.message();
  }
}

TEST(MomentMatrix, OrderZeroAndImpossibleSizes) {
  MomentMatrix z;
  ASSERT_TRUE(z.allocate(0).isOk());
  std::vector<double> d;
  ASSERT_TRUE(hyb::applyDiagonalScale(z, d, 0).isOk());
  double rcond = -1;
  ASSERT_TRUE(hyb::estimateCondition(z, rcond).isOk());
  EXPECT_EQ(rcond, 1.0);

  for (std::size_t n : {std::size_t(1) << 40, std::size_t(1) << 62}) {
    MomentMatrix big;
    const hyb::Status s = big.allocate(n);
    ASSERT_FALSE(s.isOk());
    EXPECT_NE(s.message().find("N = " + std::to_string(n)), std::string::npos) << s.message();
    EXPECT_NE(s.message().find("GiB"), std::string::npos);
  }
}

} // namespace
