// Checks the static potentials, the averaging rules and the four pair tables of the body builder
// against published values and brute-force quadrature written here. Fails when a closed form, a
// rule or a table entry (TT, FF, Tt, tF) is off, or a near pair is missing or misordered.
#include "body_geom.hpp"
#include "body_meshes.hpp"
#include "body_static.hpp"
#include "tet_integral.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

namespace {

using bodytest::Mesh;

// Midpoint rule on n^2 congruent sub-triangles: the mean of fn over the triangle.
double triangleMean(const double* a, const double* b, const double* c, int n,
                    const std::function<double(const double*)>& fn) {
  // Each cell (i, j) of the barycentric grid holds an upright sub-triangle and, unless it touches
  // the edge bc (i + j = n - 1), an inverted one. For n = 2 that gives 2 + 1 + 1 = 4 = n^2
  // samples.
  double sum = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; i + j < n; ++j)
      for (int up = 0; up < (i + j < n - 1 ? 2 : 1); ++up) {
        // Centroid of the sub-triangle in barycentric coordinates (s, t) of b and c.
        const double s = (up ? (3.0 * i + 2) : (3.0 * i + 1)) / (3.0 * n);
        // Same offsets as for s: one third of a cell in for the upright piece, two thirds for the
        // inverted one. With n = 2, cell (0, 0) is sampled at (1/6, 1/6) and (1/3, 1/3).
        const double t = (up ? (3.0 * j + 2) : (3.0 * j + 1)) / (3.0 * n);
        double p[3];
        for (int k = 0; k < 3; ++k)
          p[k] = (1 - s - t) * a[k] + s * b[k] + t * c[k];
        sum += fn(p);
      }
  // The pieces have equal area, so a plain average suffices; a caller wanting the integral
  // multiplies by the area. The cast makes the product a double, so n * n cannot overflow an int.
  return sum / (static_cast<double>(n) * n);
}

// Collapsed Gauss-Legendre product rule (n^3 points) for the mean of fn over a tetrahedron.
double tetMean(const double* const* x, int n, const std::function<double(const double*)>& fn) {
  std::vector<double> node(static_cast<std::size_t>(n)), weight(static_cast<std::size_t>(n));
  // Gauss-Legendre on [0, 1] by Newton iteration on P_n.
  for (int i = 0; i < n; ++i) {
    // Cosine estimate of the i-th root of P_n, close enough for Newton to settle on that root and
    // not a neighbour. The roots come largest first, so the nodes below come out ascending.
    double z = std::cos(std::acos(-1.0) * (i + 0.75) / (n + 0.5)), dp = 0;
    for (int it = 0; it < 100; ++it) {
      // Three-term Legendre recurrence: after the loop p1 is P_n(z) and p0 is P_(n-1)(z). For n =
      // 1 the loop is skipped and the starting values already fit.
      double p0 = 1, p1 = z;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2.0 * k - 1) * z * p1 - (k - 1.0) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      // Derivative from P_n and P_(n-1) alone. The roots lie strictly inside (-1, 1), so the
      // denominator does not vanish there.
      dp = n * (z * p1 - p0) / (z * z - 1);
      // There is no convergence test: the iteration count is fixed, and dp, taken just before the
      // last step, serves the weight below because z has stopped moving by then.
      z -= p1 / dp;
    }
    node[static_cast<std::size_t>(i)] = 0.5 * (1 - z);
    // The usual weight 2 / ((1 - z^2) P_n'^2) is halved because [0, 1] is half as long as [-1, 1],
    // so the weights sum to 1. For n = 1: z = 0, dp = 1, giving node 0.5 and weight 1.
    weight[static_cast<std::size_t>(i)] = 1.0 / ((1 - z * z) * dp * dp);
  }
  double sum = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) {
        const double u = node[static_cast<std::size_t>(i)], v = node[static_cast<std::size_t>(j)],
                     w = node[static_cast<std::size_t>(k)];
        // Each coordinate takes a share of what the previous ones left, which keeps the point
        // inside the tetrahedron. u = v = w = 0.5 gives 0.5, 0.25, 0.125 and a remainder of 0.125
        // for x[0].
        const double l1 = u, l2 = v * (1 - u), l3 = w * (1 - u) * (1 - v);
        double p[3];
        for (int c = 0; c < 3; ++c)
          p[c] = (1 - l1 - l2 - l3) * x[0][c] + l1 * x[1][c] + l2 * x[2][c] + l3 * x[3][c];
        // (1 - u)^2 (1 - v) is the Jacobian of the collapse: l2 scales with (1 - u), and l3 with
        // (1 - u)(1 - v).
        sum += weight[static_cast<std::size_t>(i)] * weight[static_cast<std::size_t>(j)] *
               weight[static_cast<std::size_t>(k)] * (1 - u) * (1 - u) * (1 - v) * fn(p);
      }
  // The weights times the Jacobian sum to 1/3 * 1/2 = 1/6, the volume of the unit simplex; the
  // factor 6 turns the integral into a mean, so a constant fn comes back unchanged.
  return 6 * sum;
}

TEST(BodyStatic, TrianglePotentialAndSelfMeanAgainstBruteForce) {
  const double a[3] = {0.1, -0.2, 0.05}, b[3] = {0.45, 0.0, 0.1}, c[3] = {0.0, 0.3, -0.1};
  const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double ac[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double n[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2],
                       ab[0] * ac[1] - ab[1] * ac[0]};
  // The cross product is twice the area vector, hence the half.
  const double area = 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // Points above the triangle, beside it and far away, at which 1/R is smooth on the triangle.
  const double points[][3] = {{0.2, 0.0, 0.3}, {-0.3, 0.4, 0.2}, {0.2, 0.05, -0.15}, {3, 2, 1}};
  for (const auto& r : points) {
    const double brute =
        area * triangleMean(a, b, c, 400, [&](const double* p) {
          return 1.0 / std::sqrt((p[0] - r[0]) * (p[0] - r[0]) + (p[1] - r[1]) * (p[1] - r[1]) +
                                 (p[2] - r[2]) * (p[2] - r[2]));
        });
    // The potential is the integral of 1/R over the triangle, not its mean, which is why the brute
    // value carries the area. The tolerance is relative, so the far point is held to the same
    // standard as the near ones.
    EXPECT_NEAR(hyb::trianglePotential(a, b, c, r), brute, 2e-5 * brute);
  }
  // Self mean: outer midpoint rule of the (checked) potential, inner closed form.
  const double brute =
      triangleMean(a, b, c, 160,
                   [&](const double* p) { return hyb::trianglePotential(a, b, c, p); }) /
      area;
  EXPECT_NEAR(hyb::triangleSelfMean(a, b, c), brute, 2e-4 * brute);
  // Rotating the vertices describes the same triangle, so the closed form must not depend on which
  // corner comes first.
  EXPECT_NEAR(hyb::triangleSelfMean(b, c, a), brute, 2e-4 * brute);
}

TEST(BodyStatic, RulesAverageAndIntegratePolynomialsExactly) {
  // Mean of x^i y^j z^k over the unit simplex: 6 i! j! k! / (i+j+k+3)!; over the triangle in the
  // (s, t) plane: 2 i! j! / (i+j+2)!.
  auto fact = [](int m) {
    double f = 1;
    for (int i = 2; i <= m; ++i)
      f *= i;
    return f;
  };
  const double o[3] = {0, 0, 0}, ex[3] = {1, 0, 0}, ey[3] = {0, 1, 0}, ez[3] = {0, 0, 1};
  const double* tet[4] = {o, ex, ey, ez};
  for (int deg = 0; deg <= 5; ++deg)
    for (int i = 0; i <= deg; ++i)
      for (int j = 0; i + j <= deg; ++j) {
        // k takes up the rest of the degree, so the loops cover each monomial of total degree 0 to
        // 5 once.
        const int k = deg - i - j;
        // Degree 0 gives 6 / 3! = 1, so that pass also checks that the weights sum to one.
        const double exact = 6 * fact(i) * fact(j) * fact(k) / fact(deg + 3);
        const hyb::BaryRule& r27 = hyb::tetConicalRule27();
        double sum = 0;
        for (int q = 0; q < r27.size(); ++q) {
          double p[3];
          hyb::rulePoint(r27, q, tet, p);
          sum += r27.weight[static_cast<std::size_t>(q)] * std::pow(p[0], i) * std::pow(p[1], j) *
                 std::pow(p[2], k);
        }
        EXPECT_NEAR(sum, exact, 1e-15) << i << j << k;
        const double* tri[3] = {o, ex, ey};
        // The triangle lies in z = 0, so j and k are merged into a single power of y. For i = 1, j
        // + k = 0 this is 2 / 3! = 1/3, the centroid's x.
        const double exactTri = 2 * fact(i) * fact(j + k) / fact(deg + 2);
        for (const hyb::BaryRule* r : {&hyb::triangleRule7(), &hyb::triangleRule7x64()}) {
          double st = 0;
          for (int q = 0; q < r->size(); ++q) {
            double p[3];
            hyb::rulePoint(*r, q, tri, p);
            st +=
                r->weight[static_cast<std::size_t>(q)] * std::pow(p[0], i) * std::pow(p[1], j + k);
          }
          EXPECT_NEAR(st, exactTri, 1e-14) << i << " " << j + k;
        }
      }
  // Each point stores four barycentric coordinates in a row; all must be strictly positive, so no
  // sample sits on a face, edge or vertex of the tetrahedron.
  for (const hyb::BaryRule* r : {&hyb::tetRule4(), &hyb::tetConicalRule27()})
    for (int q = 0; q < r->size(); ++q)
      for (int v = 0; v < 4; ++v)
        EXPECT_GT(r->bary[4 * static_cast<std::size_t>(q) + static_cast<std::size_t>(v)], 0.0);
}

// The tables in g hold only indices, so the meshes they were built from are kept beside it for the
// tests to turn those indices back into coordinates.
struct Fixture {
  Mesh mesh;
  Mesh metal; // triangles: three copies of boundary faces and one lifted off the surface
  hyb::BodyGeom g;
};

Fixture makeFixture() {
  Fixture f;
  f.mesh = bodytest::block(2);
  // P is a flat x, y, z array, so i % 3 is the axis: the block shrinks by 0.3 and shifts by (0,
  // 0.1, 0.2).
  for (std::size_t i = 0; i < f.mesh.P.size(); ++i)
    f.mesh.P[i] = 0.3 * f.mesh.P[i] + 0.1 * static_cast<double>(i % 3);
  const std::size_t nt = static_cast<std::size_t>(f.mesh.tets());
  std::vector<double> er(nt, 4.0), td(nt, 0.2);
  er[0] = 7.0; // an interface inside the block
  hyb::BodyMeshInput in = bodytest::bodyInput(f.mesh, er, td, 1.0);
  // First build without metal to find boundary faces to coat.
  hyb::BodyGeom plain;
  // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and so cannot
  // be used in a function that returns a Fixture.
  EXPECT_TRUE(hyb::buildBodyGeom(in, plain));
  const hyb::BodyTopology& topo = plain.topology;
  int copies = 0;
  for (std::size_t face = 0; face < topo.faceTet.size() / 2 && copies < 3; ++face) {
    // faceTet holds two tetrahedra per face; a negative second entry marks a face with one
    // neighbour only, that is, a boundary face.
    if (topo.faceTet[2 * face + 1] >= 0)
      continue;
    // Corners are copied in reverse order, so the metal winds against its face and matching must
    // not rely on corner order. Coordinates are copied unchanged, which lets the metal test
    // compare them with ==.
    for (int i = 0; i < 3; ++i) {
      const double* x =
          &f.mesh.P[3 * static_cast<std::size_t>(
                            topo.faceVertex[3 * face + static_cast<std::size_t>(2 - i)])];
      f.metal.P.insert(f.metal.P.end(), x, x + 3);
      // Index of the vertex just appended: triangles share no vertices, so the first copy gets 0,
      // 1, 2 and the next 3, 4, 5.
      f.metal.T.push_back(static_cast<int>(f.metal.P.size() / 3) - 1);
    }
    ++copies;
  }
  for (int i = 0; i < 3; ++i) {
    // The corners are (-0.25, 0.1, 0.2), (-0.2, 0.2, 0.2) and (-0.15, 0.1, 0.27). After three
    // copies this is metal triangle 3, the number the metal test uses.
    f.metal.P.insert(f.metal.P.end(),
                     {-0.25 + 0.05 * i, 0.1 + 0.1 * (i == 1), 0.2 + 0.07 * (i == 2)});
    f.metal.T.push_back(static_cast<int>(f.metal.P.size() / 3) - 1);
  }
  // Set only after the metal arrays are complete: in holds raw pointers into them, and a later
  // insert could reallocate the storage and leave the pointers dangling.
  in.metalVertexCount = static_cast<int>(f.metal.P.size() / 3);
  in.metalP = f.metal.P.data();
  in.triangleCount = static_cast<int>(f.metal.T.size() / 3);
  in.metalT = f.metal.T.data();
  EXPECT_TRUE(hyb::buildBodyGeom(in, f.g));
  return f;
}

// Built once on first use and shared read-only by the table tests, since the geometry is the
// costly part.
const Fixture& fixture() {
  static const Fixture f = makeFixture();
  return f;
}

// Returns the largest distance from the centroid to a corner and writes the centroid to centre.
double tetRadius(const double* const* x, double* centre) {
  for (int c = 0; c < 3; ++c)
    centre[c] = (x[0][c] + x[1][c] + x[2][c] + x[3][c]) / 4;
  double r = 0;
  for (int i = 0; i < 4; ++i)
    r = std::max(r, std::sqrt((x[i][0] - centre[0]) * (x[i][0] - centre[0]) +
                              (x[i][1] - centre[1]) * (x[i][1] - centre[1]) +
                              (x[i][2] - centre[2]) * (x[i][2] - centre[2])));
  return r;
}

TEST(BodyTables, TetrahedronPairsAreTheNearPairsWithAccurateMeans) {
  const Fixture& f = fixture();
  const Mesh& m = f.mesh;
  auto vertices = [&](int t, const double** x) {
    for (int i = 0; i < 4; ++i)
      x[i] = &m.P[3 * static_cast<std::size_t>(
                          m.T[4 * static_cast<std::size_t>(t) + static_cast<std::size_t>(i)])];
  };
  // The near pairs in scan order: m ascending, n = 0..m.
  std::vector<std::pair<int, int>> expected;
  for (int a = 0; a < m.tets(); ++a)
    for (int b = 0; b <= a; ++b) {
      const double* xa[4];
      const double* xb[4];
      vertices(a, xa);
      vertices(b, xb);
      double ca[3], cb[3];
      const double ra = tetRadius(xa, ca), rb = tetRadius(xb, cb);
      const double d2 = (ca[0] - cb[0]) * (ca[0] - cb[0]) + (ca[1] - cb[1]) * (ca[1] - cb[1]) +
                        (ca[2] - cb[2]) * (ca[2] - cb[2]);
      // Near means a centroid distance below four times the geometric mean of the radii: with ra =
      // rb = 0.1, closer than 0.4. A tetrahedron paired with itself has d2 = 0 and so qualifies.
      if (16 * ra * rb > d2)
        expected.emplace_back(a, b);
    }
  // Fatal, because the loop below indexes the table by positions in expected.
  ASSERT_EQ(f.g.tt.is.size(), expected.size());
  double worstTouching = 0, worstApart = 0;
  for (std::size_t s = 0; s < expected.size(); ++s) {
    ASSERT_EQ(f.g.tt.is[s], expected[s].first);
    ASSERT_EQ(f.g.tt.js[s], expected[s].second);
    // Self pairs are all checked; of the others, one position in seven. The index comparison above
    // still covers the whole list.
    if (s % 7 != 0 && expected[s].first != expected[s].second)
      continue; // a sample keeps it fast
    const double* xa[4];
    const double* xb[4];
    vertices(expected[s].first, xa);
    vertices(expected[s].second, xb);
    const double volume = f.g.volumeT[static_cast<std::size_t>(expected[s].first)];
    // Closed form over the first tetrahedron, 10^3-point quadrature over the second. tetMean
    // already averages over the second, so only the first one's volume is left to divide out.
    const double reference = tetMean(xb, 10,
                                     [&](const double* r) {
                                       return hyb::tetInvRIntegral(xa[0], xa[1], xa[2], xa[3], r);
                                     }) /
                             volume;
    // Comparing addresses is enough: both sets of pointers lead into m.P, so a shared vertex has
    // the same address.
    bool touching = false;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        touching |= xa[i] == xb[j];
    const double err = std::fabs(f.g.tt.value[s] - reference) / reference;
    (touching ? worstTouching : worstApart) = std::max(touching ? worstTouching : worstApart, err);
  }
  EXPECT_LT(worstTouching, 4e-4); // 27-point conical rule on self and touching pairs
  EXPECT_LT(worstApart, 3e-3);    // 4-point rule where 1/R is smooth
}

TEST(BodyTables, FacePairsListEveryFaceWithItselfAndMatchBruteForce) {
  const Fixture& f = fixture();
  const hyb::BodyGeom& g = f.g;
  const Mesh& m = f.mesh;
  auto corners = [&](int face, const double** x) {
    // Table entries use the body's own face numbering; faceIndex translates it to the topology's
    // numbering, in which faceVertex is stored.
    const std::size_t mf = static_cast<std::size_t>(g.faceIndex[static_cast<std::size_t>(face)]);
    for (int i = 0; i < 3; ++i)
      x[i] = &m.P[3 * static_cast<std::size_t>(
                          g.topology.faceVertex[3 * mf + static_cast<std::size_t>(i)])];
  };
  std::set<int> selfListed;
  std::set<std::pair<int, int>> seen;
  double worst = 0;
  for (std::size_t s = 0; s < g.ff.is.size(); ++s) {
    const int a = static_cast<int>(g.ff.is[s]), b = static_cast<int>(g.ff.js[s]);
    ASSERT_GE(a, b);
    ASSERT_TRUE(seen.insert({a, b}).second);
    // Pairs must ascend strictly by first face, then second.
    if (s > 0) {
      ASSERT_TRUE(std::make_pair(g.ff.is[s - 1], g.ff.js[s - 1]) <
                  std::make_pair(g.ff.is[s], g.ff.js[s]));
    }
    if (a == b)
      selfListed.insert(a);
    if (s % 5 != 0 && a != b)
      continue;
    const double* xa[3];
    const double* xb[3];
    corners(a, xa);
    corners(b, xb);
    double n[3];
    const double u[3] = {xb[1][0] - xb[0][0], xb[1][1] - xb[0][1], xb[1][2] - xb[0][2]};
    const double v[3] = {xb[2][0] - xb[0][0], xb[2][1] - xb[0][1], xb[2][2] - xb[0][2]};
    n[0] = u[1] * v[2] - u[2] * v[1];
    n[1] = u[2] * v[0] - u[0] * v[2];
    n[2] = u[0] * v[1] - u[1] * v[0];
    const double areaB = 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Midpoint rule over face a, closed form over face b; dividing by b's area makes it the mean
    // of 1/R over both faces.
    const double reference = triangleMean(xa[0], xa[1], xa[2], 120,
                                          [&](const double* r) {
                                            return hyb::trianglePotential(xb[0], xb[1], xb[2], r);
                                          }) /
                             areaB;
    worst = std::max(worst, std::fabs(g.ff.value[s] - reference) / reference);
  }
  // Entries stay within the numbered faces, so equal counts mean that no face lacks its self pair.
  EXPECT_EQ(static_cast<int>(selfListed.size()), g.facesNontrivial);
  EXPECT_LT(worst, 5e-4);
}

TEST(BodyTables, MetalTablesOnCoatingAndNearTriangles) {
  const Fixture& f = fixture();
  const hyb::BodyGeom& g = f.g;
  const Mesh& m = f.mesh;
  const Mesh& metal = f.metal;
  ASSERT_GT(g.Tt.is.size(), 0u);
  ASSERT_GT(g.tF.is.size(), 0u);
  // Every coating triangle (0..2) is paired with the tetrahedron under it and with its own face.
  std::set<int> coatedFace;
  for (std::size_t s = 0; s < g.tF.is.size(); ++s) {
    const int c = static_cast<int>(g.tF.is[s]);
    const int face = static_cast<int>(g.tF.js[s]);
    const double* xc[3];
    const double* xf[3];
    for (int i = 0; i < 3; ++i)
      xc[i] =
          &metal.P[3 * static_cast<std::size_t>(
                           metal.T[3 * static_cast<std::size_t>(c) + static_cast<std::size_t>(i)])];
    const std::size_t mf = static_cast<std::size_t>(g.faceIndex[static_cast<std::size_t>(face)]);
    for (int i = 0; i < 3; ++i)
      xf[i] = &m.P[3 * static_cast<std::size_t>(
                           g.topology.faceVertex[3 * mf + static_cast<std::size_t>(i)])];
    const double u[3] = {xf[1][0] - xf[0][0], xf[1][1] - xf[0][1], xf[1][2] - xf[0][2]};
    const double v[3] = {xf[2][0] - xf[0][0], xf[2][1] - xf[0][1], xf[2][2] - xf[0][2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                         u[0] * v[1] - u[1] * v[0]};
    const double areaF = 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // True when each metal corner coincides exactly with some corner of the face, in whatever
    // order.
    bool same = true;
    for (int i = 0; i < 3; ++i) {
      bool found = false;
      for (int j = 0; j < 3; ++j)
        found |= xc[i][0] == xf[j][0] && xc[i][1] == xf[j][1] && xc[i][2] == xf[j][2];
      same &= found;
    }
    if (same)
      coatedFace.insert(c);
    // Checks one entry in three, plus all entries of the lifted triangle 3 and the pairs of a
    // coating with its own face, where the two surfaces coincide.
    if (s % 3 != 0 && c != 3 && !same)
      continue;
    const double reference = triangleMean(xc[0], xc[1], xc[2], 120,
                                          [&](const double* r) {
                                            return hyb::trianglePotential(xf[0], xf[1], xf[2], r);
                                          }) /
                             areaF;
    EXPECT_NEAR(g.tF.value[s], reference, 5e-4 * reference) << c << " " << face;
  }
  // Set equality works both ways: each coating must meet its own face, and the lifted triangle
  // must match none.
  EXPECT_EQ(coatedFace, (std::set<int>{0, 1, 2}));

  for (std::size_t s = 0; s < g.Tt.is.size(); s += 4) {
    const int c = static_cast<int>(g.Tt.is[s]);
    const int t = static_cast<int>(g.Tt.js[s]);
    const double* xc[3];
    const double* xt[4];
    for (int i = 0; i < 3; ++i)
      xc[i] =
          &metal.P[3 * static_cast<std::size_t>(
                           metal.T[3 * static_cast<std::size_t>(c) + static_cast<std::size_t>(i)])];
    for (int i = 0; i < 4; ++i)
      xt[i] = &m.P[3 * static_cast<std::size_t>(
                           m.T[4 * static_cast<std::size_t>(t) + static_cast<std::size_t>(i)])];
    const double volume = g.volumeT[static_cast<std::size_t>(t)];
    // Each pair holds nine values: for corner j and axis k, the mean over the metal triangle of (r
    // - corner j)_k times the tetrahedron's mean 1/R. They sit at 9s + 3j + k, so s = 4, j = 2, k
    // = 1 reads entry 43.
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) {
        const double reference =
            triangleMean(xc[0], xc[1], xc[2], 100,
                         [&](const double* r) {
                           return (r[k] - xc[j][k]) *
                                  hyb::tetInvRIntegral(xt[0], xt[1], xt[2], xt[3], r);
                         }) /
            volume;
        // A component can be close to zero, where a relative tolerance would be meaningless, so
        // the bound is scaled by the tetrahedron's mean 1/R at the first corner instead.
        EXPECT_NEAR(
            g.Tt.value[9 * s + 3 * static_cast<std::size_t>(j) + static_cast<std::size_t>(k)],
            reference,
            2e-4 * std::fabs(hyb::tetInvRIntegral(xt[0], xt[1], xt[2], xt[3], xc[0]) / volume) *
                0.3)
            << c << " " << t << " " << j << k;
      }
  }
}

} // namespace

#if defined(HYB_HAVE_OPENMP)
#include <omp.h>

namespace {

TEST(BodyTables, SameTablesForEveryThreadCount) {
  const bodytest::Mesh m = bodytest::ball(4, 0.2);
  const std::vector<double> er(static_cast<std::size_t>(m.tets()), 5.0), td(er.size(), 0.3);
  hyb::BodyMeshInput in = bodytest::bodyInput(m, er, td, 1.0);
  // The thread count is global to the process, so it is put back after the two builds for the
  // tests that follow.
  const int saved = omp_get_max_threads();
  hyb::BodyGeom one, three;
  omp_set_num_threads(1);
  ASSERT_TRUE(hyb::buildBodyGeom(in, one));
  omp_set_num_threads(3);
  ASSERT_TRUE(hyb::buildBodyGeom(in, three));
  omp_set_num_threads(saved);
  // Exact equality with no tolerance: a sum whose order of additions depended on the thread count
  // could differ in the last bits and fail here.
  EXPECT_EQ(one.tt.value, three.tt.value);
  EXPECT_EQ(one.ff.value, three.ff.value);
  EXPECT_EQ(one.tt.js, three.tt.js);
}

} // namespace
#endif
