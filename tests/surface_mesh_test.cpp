// Checks the surface mesh builder: quadrature rules, the closed-form 1/R moments of a triangle,
// the static pair integrals against brute-force quadrature and a closed form, and the edge tables.
// Fails when a rule, a closed form, the rho.rho assembly or an edge/junction table is wrong.
#include "static_integrals.hpp"
#include "surface_mesh.hpp"
#include "triangle_integrals.hpp"
#include "triangle_rules.hpp"

#include <gtest/gtest.h>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace {

using Tri = std::array<double, 9>;
using Vec = std::array<double, 3>;

double factorial(int n) {
  return n <= 1 ? 1.0 : n * factorial(n - 1);
}

// ---------------------------------------------------------------------------------------------
// Rules: the area average of l1^i l2^j over a triangle is 2 i! j! / (i + j + 2)!.
TEST(TriangleRules, IntegrateEveryMonomialUpToTheirDegree) {
  std::vector<hyb::TriangleRule> rules;
  for (int m : {1, 3, 6, 7, 12})
    rules.push_back(hyb::triangleRule(m));
  for (int n : {2, 5, 9})
    rules.push_back(hyb::gaussProductRule(n));
  for (const auto& r : rules) {
    for (int i = 0; i <= r.degree; ++i) {
      for (int j = 0; i + j <= r.degree; ++j) {
        double sum = 0.0;
        for (int k = 0; k < r.size(); ++k) {
          sum += r.weight[k] * std::pow(r.lambda[3 * k], i) * std::pow(r.lambda[3 * k + 1], j);
        }
        EXPECT_NEAR(sum, 2.0 * factorial(i) * factorial(j) / factorial(i + j + 2), 1e-12)
            << r.size() << "-point rule, monomial l1^" << i << " l2^" << j;
      }
    }
  }
  EXPECT_FALSE(hyb::triangleRuleAvailable(4));
}

// ---------------------------------------------------------------------------------------------
// Brute force: the integral over T of f(r') for a point r, split into the three triangles
// (foot of r, V_i, V_i+1) with signed areas and a Duffy map collapsing onto the foot, which takes
// away the 1/R singularity of points in the plane. Uses nothing of the code under test.
Vec sub(const double* a, const double* b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot(const Vec& a, const Vec& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

void gauss(int n, std::vector<double>& x, std::vector<double>& w) {
  // Golub-Welsch free: Newton on P_n, nodes mapped to [0, 1].
  x.resize(n);
  w.resize(n);
  for (int i = 0; i < n; ++i) {
    double z = std::cos(M_PI * (i + 0.75) / (n + 0.5)), d = 1;
    for (int it = 0; it < 60; ++it) {
      double p0 = 1, p1 = z;
      for (int k = 2; k <= n; ++k) {
        double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      d = n * (z * p1 - p0) / (z * z - 1);
      z -= p1 / d;
    }
    x[i] = 0.5 * (z + 1);
    w[i] = 1.0 / ((1 - z * z) * d * d);
  }
}

// Integral over T of f(r') dS' (f gets r' and returns k values).
std::vector<double> bruteInner(const Tri& T, const Vec& r, int n, int k,
                               const std::function<void(const Vec&, double*)>& f) {
  std::vector<double> x, w, out(k, 0.0), val(k);
  gauss(n, x, w);
  Vec nrm = cross(sub(&T[3], &T[0]), sub(&T[6], &T[0]));
  const double len = std::sqrt(dot(nrm, nrm));
  for (double& c : nrm)
    c /= len;
  const double h = dot(sub(r.data(), &T[0]), nrm);
  const Vec foot = {r[0] - h * nrm[0], r[1] - h * nrm[1], r[2] - h * nrm[2]};
  for (int e = 0; e < 3; ++e) {
    const double* a = &T[3 * e];
    const double* b = &T[3 * ((e + 1) % 3)];
    const Vec ea = sub(a, foot.data()), eb = sub(b, foot.data());
    const double signedTwoA = dot(cross(ea, eb), nrm);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const double u = x[i], v = x[j]; // point = foot + u ((1 - v) ea + v eb)
        Vec p;
        for (int c = 0; c < 3; ++c)
          p[c] = foot[c] + u * ((1 - v) * ea[c] + v * eb[c]);
        f(p, val.data());
        for (int q = 0; q < k; ++q)
          out[q] += w[i] * w[j] * u * signedTwoA * val[q];
      }
  }
  return out;
}

struct InnerCase {
  const char* what;
  Vec r;
};

TEST(StaticTriangleMoments, MatchBruteForceEverywhereAroundATriangle) {
  const Tri T = {0.2, -0.1, 0.3, 1.7, 0.2, 0.1, 0.6, 1.3, -0.2};
  const double* V = T.data();
  const Vec c = {(V[0] + V[3] + V[6]) / 3, (V[1] + V[4] + V[7]) / 3, (V[2] + V[5] + V[8]) / 3};
  Vec nrm = cross(sub(&T[3], &T[0]), sub(&T[6], &T[0]));
  const double len = std::sqrt(dot(nrm, nrm));
  for (double& x : nrm)
    x /= len;
  auto along = [&](const Vec& p, double s) {
    return Vec{p[0] + s * nrm[0], p[1] + s * nrm[1], p[2] + s * nrm[2]};
  };
  auto lerp = [&](const double* a, const double* b, double s) {
    return Vec{a[0] + s * (b[0] - a[0]), a[1] + s * (b[1] - a[1]), a[2] + s * (b[2] - a[2])};
  };
  const std::vector<InnerCase> cases = {
      {"centroid", c},
      {"above the centroid", along(c, 0.4)},
      {"below, outside the projection", along(lerp(&T[0], &T[3], -0.8), -0.3)},
      {"in the plane, outside", lerp(&T[0], &T[3], 1.6)},
      {"in the plane, just inside an edge", along(lerp(&T[3], &T[6], 0.5), 0.0)},
      {"on an edge", lerp(&T[3], &T[6], 0.3)},
      {"on the extension of an edge line", lerp(&T[0], &T[3], 1.4)},
      {"at a vertex", Vec{T[6], T[7], T[8]}},
      {"far away", Vec{9.0, -7.0, 5.0}},
  };
  for (const auto& cs : cases) {
    const Vec r = cs.r;
    const auto ref = bruteInner(T, r, 40, 4, [&](const Vec& p, double* out) {
      const Vec d = sub(p.data(), r.data());
      const double R = std::sqrt(dot(d, d));
      out[0] = 1.0 / R;
      for (int q = 0; q < 3; ++q)
        out[1 + q] = d[q] / R;
    });
    double s = 0, v[3];
    hyb::staticTriangleMoments(T.data(), r.data(), s, v);
    EXPECT_NEAR(s, ref[0], 1e-9 * std::fabs(ref[0]) + 1e-12) << cs.what;
    // radprobe's closed form of the same integral is built from other arctangent terms.
    EXPECT_NEAR(s, hyb::staticTriangleScalar(T.data(), r.data()), 1e-12 * std::fabs(s)) << cs.what;
    for (int q = 0; q < 3; ++q)
      EXPECT_NEAR(v[q], ref[1 + q], 1e-9) << cs.what << " component " << q;
  }
}

// ---------------------------------------------------------------------------------------------
// Brute-force pair integrals: outer composite 7-point rule on I cut into 4^level pieces, inner
// brute force above. Returns ss and rs[a + 3b] (a vertex of J, b vertex of I), area-averaged.
hyb::StaticPair brutePair(const Tri& I, const Tri& J, int level, int inner) {
  const double lam[7][3] = {{1.0 / 3, 1.0 / 3, 1.0 / 3},
                            {0.059715871789770, 0.470142064105115, 0.470142064105115},
                            {0.470142064105115, 0.059715871789770, 0.470142064105115},
                            {0.470142064105115, 0.470142064105115, 0.059715871789770},
                            {0.797426985353087, 0.101286507323456, 0.101286507323456},
                            {0.101286507323456, 0.797426985353087, 0.101286507323456},
                            {0.101286507323456, 0.101286507323456, 0.797426985353087}};
  const double wt[7] = {0.225,
                        0.132394152788506,
                        0.132394152788506,
                        0.132394152788506,
                        0.125939180544827,
                        0.125939180544827,
                        0.125939180544827};
  std::vector<Tri> pieces = {I};
  for (int l = 0; l < level; ++l) {
    std::vector<Tri> next;
    for (const Tri& p : pieces) {
      Tri m;
      for (int e = 0; e < 3; ++e)
        for (int q = 0; q < 3; ++q)
          m[3 * e + q] = 0.5 * (p[3 * e + q] + p[3 * ((e + 1) % 3) + q]);
      auto mk = [](const double* a, const double* b, const double* c) {
        return Tri{a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]};
      };
      next.push_back(mk(&p[0], &m[0], &m[6]));
      next.push_back(mk(&m[0], &p[3], &m[3]));
      next.push_back(mk(&m[6], &m[3], &p[6]));
      next.push_back(mk(&m[0], &m[3], &m[6]));
    }
    pieces.swap(next);
  }
  const Vec nJ = cross(sub(&J[3], &J[0]), sub(&J[6], &J[0]));
  const double areaJ = 0.5 * std::sqrt(dot(nJ, nJ));
  hyb::StaticPair out;
  const double share = 1.0 / pieces.size();
  for (const Tri& p : pieces) {
    for (int k = 0; k < 7; ++k) {
      Vec r;
      for (int q = 0; q < 3; ++q)
        r[q] = lam[k][0] * p[q] + lam[k][1] * p[3 + q] + lam[k][2] * p[6 + q];
      const auto v = bruteInner(J, r, inner, 10, [&](const Vec& rp, double* o) {
        const Vec d = sub(rp.data(), r.data());
        const double R = std::sqrt(dot(d, d));
        o[0] = 1.0 / R;
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b)
            o[1 + a + 3 * b] = dot(sub(rp.data(), &J[3 * a]), sub(r.data(), &I[3 * b])) / R;
      });
      const double w = share * wt[k] / areaJ;
      out.ss += w * v[0];
      for (int q = 0; q < 9; ++q)
        out.rs[q] += w * v[1 + q];
    }
  }
  return out;
}

struct PairCase {
  const char* what;
  Tri I, J;
  int level;     // outer subdivision of the brute force
  double relTol; // the brute force itself is good to about 1e-9 for separated pairs and 1e-5
                 // where the outer point comes close to the edges of J (its inner rule then
                 // resolves a near-singular integrand only approximately)
};

TEST(StaticPairIntegrals, MatchBruteForceForSeparatedTouchingAndSelfPairs) {
  const Tri A = {0.1, 0.2, 0.05, 1.3, 0.1, 0.0, 0.4, 0.9, 0.2};
  const std::vector<PairCase> cases = {
      {"separated by about one size", A, {2.4, 0.3, 0.4, 3.1, 1.2, 0.1, 2.2, 1.5, 0.9}, 3, 1e-9},
      {"close, not touching", A, {1.4, 0.15, 0.1, 2.2, 0.6, 0.2, 1.9, -0.5, 0.3}, 4, 3e-5},
      {"sharing an edge, folded", A, {1.3, 0.1, 0.0, 0.1, 0.2, 0.05, 0.9, -0.6, -0.3}, 5, 2e-5},
      {"sharing an edge, coplanar",
       {0, 0, 0, 1, 0, 0, 0.2, 0.9, 0},
       {1, 0, 0, 0, 0, 0, 0.6, -0.8, 0},
       5,
       2e-5},
      {"sharing a vertex", A, {1.3, 0.1, 0.0, 2.0, 0.5, 0.1, 1.8, -0.4, 0.3}, 5, 2e-5},
      {"self, scalene", A, A, 5, 2e-5},
  };
  for (const auto& cs : cases) {
    const hyb::StaticPair got = hyb::staticPairIntegrals(cs.I.data(), cs.J.data());
    const hyb::StaticPair ref = brutePair(cs.I, cs.J, cs.level, 24);
    EXPECT_NEAR(got.ss, ref.ss, cs.relTol * std::fabs(ref.ss)) << cs.what;
    double scale = 0.0;
    for (double x : ref.rs)
      scale = std::max(scale, std::fabs(x));
    for (int q = 0; q < 9; ++q)
      EXPECT_NEAR(got.rs[q], ref.rs[q], cs.relTol * scale) << cs.what << " rs element " << q;
  }
}

TEST(StaticPairIntegrals, SelfTermOfAnEquilateralTriangleIsFourLnThreeOverTheSide) {
  // (1/A^2) int_T int_T 1/R = 4 ln(3) / s for the equilateral triangle of side s, in any position.
  const double s = 0.37, h = s * std::sqrt(3.0) / 2;
  const Tri T = {0.5, -2.0, 1.0, 0.5 + s, -2.0, 1.0, 0.5 + s / 2, -2.0, 1.0 + h};
  const hyb::StaticPair p = hyb::staticPairIntegrals(T.data(), T.data());
  EXPECT_NEAR(p.ss, 4.0 * std::log(3.0) / s, 1e-7 * 4.0 * std::log(3.0) / s);
}

TEST(StaticPairIntegrals, SwappingTheTrianglesTransposesTheTable) {
  // The pair integral is symmetric: (J, I) must give the same ss and the transposed rs, although
  // the closed form then runs over the other triangle.
  const Tri A = {0.1, 0.2, 0.05, 1.3, 0.1, 0.0, 0.4, 0.9, 0.2};
  const Tri B = {1.3, 0.1, 0.0, 0.1, 0.2, 0.05, 0.9, -0.6, -0.3};
  const hyb::StaticPair ab = hyb::staticPairIntegrals(A.data(), B.data());
  const hyb::StaticPair ba = hyb::staticPairIntegrals(B.data(), A.data());
  EXPECT_NEAR(ab.ss, ba.ss, 1e-7 * ab.ss);
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      EXPECT_NEAR(ab.rs[a + 3 * b], ba.rs[b + 3 * a], 1e-7 * ab.ss);
}

// ---------------------------------------------------------------------------------------------
// Edge tables.
hyb::RealArray view(const std::vector<double>& v, std::size_t rows) {
  return {v.data(), rows, rows ? v.size() / rows : 0};
}

// The two vertex numbers of the side opposite the free vertex `ver` (1-based) of triangle `tri`.
std::array<double, 2> sideOf(const hyb::SurfaceMesh& m, double tri, double ver) {
  const std::size_t k = static_cast<std::size_t>(tri) - 1, v = static_cast<std::size_t>(ver) - 1;
  double a = m.t[4 * k + (v + 1) % 3], b = m.t[4 * k + (v + 2) % 3];
  return {std::min(a, b), std::max(a, b)};
}

TEST(SurfaceMesh, TwoTrianglesGiveOneBasisFunctionOnTheSharedSide) {
  const std::vector<double> P = {0, 0, 0, 2, 0, 0, 0, 3, 0, 2, 3, 1};
  const std::vector<double> t = {1, 2, 3, 2, 4, 3};
  hyb::SurfaceMesh m;
  ASSERT_TRUE(hyb::buildSurfaceMesh(view(P, 3), view(t, 3), {}, m).isOk());
  ASSERT_EQ(m.edgeCount, 1);
  EXPECT_EQ(m.freeSides, 4);
  EXPECT_EQ(m.triP[0], 1);
  EXPECT_EQ(m.triM[0], 2);
  EXPECT_EQ(m.verP[0], 1); // vertex 1 is opposite side 2-3 in triangle 1
  EXPECT_EQ(m.verM[0], 2); // vertex 4 sits at position 2 of triangle 2
  EXPECT_DOUBLE_EQ(m.edgeLength[0], std::sqrt(13.0));
  EXPECT_DOUBLE_EQ(m.areaF[0], 3.0);
  EXPECT_DOUBLE_EQ(m.areaF[1], 3.5); // |(0, 3, 1) x (-2, 3, 0)| / 2 = |(-3, -2, 6)| / 2
  // The table: both self pairs and the touching pair (factor 2 >= 1).
  ASSERT_EQ(m.ttIS.size(), 3u);
  EXPECT_EQ(m.ttIS, (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(m.ttJS, (std::vector<double>{0, 1, 1}));
  EXPECT_EQ(m.t, (std::vector<double>{1, 2, 3, 1, 2, 4, 3, 1}));
}

TEST(SurfaceMesh, TetrahedronSurfaceHasSixEdgesEachBetweenItsTwoFaces) {
  const std::vector<double> P = {0, 0, 0, 1.5, 0, 0, 0, 1, 0, 0.2, 0.3, 2};
  const std::vector<double> t = {1, 3, 2, 1, 2, 4, 2, 3, 4, 1, 4, 3};
  hyb::SurfaceMesh m;
  ASSERT_TRUE(hyb::buildSurfaceMesh(view(P, 3), view(t, 3), {}, m).isOk());
  ASSERT_EQ(m.edgeCount, 6);
  EXPECT_EQ(m.freeSides, 0);
  EXPECT_EQ(m.junctionSides, 0);
  std::vector<int> uses(4, 0);
  for (int e = 0; e < 6; ++e) {
    EXPECT_LT(m.triP[e], m.triM[e]);
    // The free vertices of both triangles are opposite the same side, of the stated length.
    const auto sp = sideOf(m, m.triP[e], m.verP[e]), sm = sideOf(m, m.triM[e], m.verM[e]);
    EXPECT_EQ(sp, sm) << "edge " << e;
    const double* a = &P[3 * (static_cast<std::size_t>(sp[0]) - 1)];
    const double* b = &P[3 * (static_cast<std::size_t>(sp[1]) - 1)];
    const Vec d = sub(a, b);
    EXPECT_DOUBLE_EQ(m.edgeLength[e], std::sqrt(dot(d, d)));
    ++uses[static_cast<std::size_t>(m.triP[e]) - 1];
    ++uses[static_cast<std::size_t>(m.triM[e]) - 1];
  }
  EXPECT_EQ(uses, (std::vector<int>{3, 3, 3, 3}));
  // Every pair of faces touches: 4 self pairs and 6 cross pairs.
  EXPECT_EQ(m.ttIS.size(), 10u);
}

TEST(SurfaceMesh, JunctionOfFourSheetsGetsThreeChainedBasisFunctions) {
  // Four triangles on the side 1-2: the free vertices 3, 4, 5 and 6 at their own positions.
  const std::vector<double> P = {0, 0, 0, 1, 0, 0, 0.5, 1, 0, 0.5, -1, 0, 0.5, 0, 1, 0.5, 0, -1};
  const std::vector<double> t = {1, 2, 3, 2, 1, 4, 5, 1, 2, 1, 6, 2};
  hyb::SurfaceMesh m;
  ASSERT_TRUE(hyb::buildSurfaceMesh(view(P, 3), view(t, 3), {}, m).isOk());
  EXPECT_EQ(m.junctionSides, 1);
  EXPECT_EQ(m.freeSides, 8);
  EXPECT_EQ(m.edgeCount, 3);
  EXPECT_EQ(m.triP, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(m.triM, (std::vector<double>{2, 3, 4}));
  EXPECT_EQ(m.verP, (std::vector<double>{3, 3, 1}));
  EXPECT_EQ(m.verM, (std::vector<double>{3, 1, 2}));
}

TEST(SurfaceMesh, NearFactorSelectsPairsByCentroidDistance) {
  // A strip of unit right triangles along x: factor 0 keeps only self pairs.
  std::vector<double> P, t;
  for (int i = 0; i <= 10; ++i)
    P.insert(P.end(), {double(i), 0, 0, double(i), 1, 0});
  for (int i = 0; i < 10; ++i) {
    const double a = 2 * i + 1, b = a + 1, c = a + 2, d = a + 3;
    t.insert(t.end(), {a, c, b, b, c, d});
  }
  hyb::SurfaceMeshOptions o;
  o.nearFactor = 0.0;
  hyb::SurfaceMesh m;
  ASSERT_TRUE(hyb::buildSurfaceMesh(view(P, 3), view(t, 3), o, m).isOk());
  EXPECT_EQ(m.ttIS.size(), 20u);
  // Larger factors keep every pair within the reach, and only those.
  for (double f : {1.0, 2.5}) {
    o.nearFactor = f;
    ASSERT_TRUE(hyb::buildSurfaceMesh(view(P, 3), view(t, 3), o, m).isOk());
    std::size_t expected = 20;
    for (int i = 0; i < 20; ++i)
      for (int j = i + 1; j < 20; ++j) {
        const Vec d = sub(&m.pointsFC[3 * i], &m.pointsFC[3 * j]);
        double ri = 0, rj = 0;
        for (int v = 0; v < 3; ++v) {
          const double* pi = &m.pointsFCRho[9 * i + 3 * v];
          const double* pj = &m.pointsFCRho[9 * j + 3 * v];
          ri = std::max(ri, std::sqrt(pi[0] * pi[0] + pi[1] * pi[1] + pi[2] * pi[2]));
          rj = std::max(rj, std::sqrt(pj[0] * pj[0] + pj[1] * pj[1] + pj[2] * pj[2]));
        }
        if (std::sqrt(dot(d, d)) <= f * (ri + rj))
          ++expected;
      }
    EXPECT_EQ(m.ttIS.size(), expected) << "factor " << f;
  }
}

TEST(SurfaceMesh, TableIsTheSameForEveryThreadCount) {
  // A folded strip: the table is computed pair by pair in parallel and must not depend on it.
  std::vector<double> P, t;
  for (int i = 0; i <= 12; ++i) {
    const double z = 0.3 * std::sin(0.7 * i);
    P.insert(P.end(), {0.5 * i, 0, z, 0.5 * i, 1, -z});
  }
  for (int i = 0; i < 12; ++i) {
    const double a = 2 * i + 1, b = a + 1, c = a + 2, d = a + 3;
    t.insert(t.end(), {a, c, b, b, c, d});
  }
  hyb::SurfaceMesh one, many;
#ifdef HYB_HAVE_OPENMP
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
#endif
  ASSERT_TRUE(hyb::buildSurfaceMesh(view(P, 3), view(t, 3), {}, one).isOk());
#ifdef HYB_HAVE_OPENMP
  omp_set_num_threads(4);
#endif
  ASSERT_TRUE(hyb::buildSurfaceMesh(view(P, 3), view(t, 3), {}, many).isOk());
#ifdef HYB_HAVE_OPENMP
  omp_set_num_threads(saved);
#endif
  EXPECT_EQ(one.ttIS, many.ttIS);
  EXPECT_EQ(one.ttJS, many.ttJS);
  EXPECT_EQ(one.ttSS, many.ttSS); // exact equality
  EXPECT_EQ(one.ttRS, many.ttRS);
}

struct BadInput {
  const char* what;
  std::vector<double> P;
  std::size_t pRows;
  std::vector<double> t;
  std::size_t tRows;
  int order;
  const char* message;
};

TEST(SurfaceMesh, RefusesBadInputWithAMessageNamingIt) {
  const std::vector<double> P = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::vector<BadInput> cases = {
      {"vertex out of range", P, 3, {1, 2, 4}, 3, 7, "t(:, 1)(3) = 4 is outside 1..3"},
      {"vertex zero", P, 3, {0, 2, 3}, 3, 7, "t(:, 1)(1) = 0"},
      {"same triangle twice", P, 3, {1, 2, 3, 3, 1, 2}, 3, 7, "triangles 1 and 2"},
      {"repeated vertex", P, 3, {1, 2, 2}, 3, 7, "repeats a vertex"},
      {"collinear", {0, 0, 0, 1, 0, 0, 2, 0, 0}, 3, {1, 2, 3}, 3, 7, "zero area"},
      {"P with two rows", {0, 0, 1, 0, 0, 1}, 2, {1, 2, 3}, 3, 7, "P must be 3 x Np"},
      {"t with five rows", P, 3, {1, 2, 3, 1, 1}, 5, 7, "t must be 3 x NT"},
      {"NaN coordinate", {0, 0, 0, NAN, 0, 0, 0, 1, 0}, 3, {1, 2, 3}, 3, 7, "P(1, 2)"},
      {"rule order", P, 3, {1, 2, 3}, 3, 5, "OrderM = 5"},
  };
  for (const auto& c : cases) {
    hyb::SurfaceMeshOptions o;
    o.orderM = c.order;
    hyb::SurfaceMesh m;
    const hyb::Status s = hyb::buildSurfaceMesh(view(c.P, c.pRows), view(c.t, c.tRows), o, m);
    ASSERT_FALSE(s.isOk()) << c.what;
    EXPECT_NE(s.message().find(c.message), std::string::npos) << c.what << ": " << s.message();
  }
}

} // namespace
