// Checks the solenoidal edge basis of the body builder against its defining properties: face
// fluxes, normal continuity, charge neutrality, gauge independence, handles. Fails when a flux is
// not +-1/0 with the right sign, a function leaks charge, or the Gram matrix of the unknowns is
// singular.
#include "body_geom.hpp"
#include "body_meshes.hpp"
#include "reference_lapack.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <string>


namespace {

using bodytest::Mesh;

struct Built {
  hyb::BodyGeom g;
  hyb::Status status = hyb::Status::ok();
};

Built build(const Mesh& m, const std::vector<double>& epsR, const std::vector<double>& tanD,
            double epsilon = 8.854187817e-12) {
  hyb::BodyMeshInput in = bodytest::bodyInput(m, epsR, tanD, epsilon);
  Built b;
  b.status = hyb::buildBodyGeom(in, b.g);
  return b;
}

Mesh scaled(Mesh m, double s, double dx) {
  for (std::size_t i = 0; i < m.P.size(); ++i)
    m.P[i] = s * m.P[i] + dx * static_cast<double>(i % 3);
  return m;
}

// Eigenvalues of the Gram matrix sum_t V_t f_a . f_b of the given edge functions, with the curls
// 2 grad(l_i) x grad(l_j) recomputed here from barycentric gradients.
std::vector<double> gramEigenvalues(const Mesh& m, const hyb::BodyTopology& topo,
                                    const std::vector<int>& edges) {
  std::map<int, int> column;
  for (int e : edges)
    column.emplace(e, static_cast<int>(column.size()));
  const int n = static_cast<int>(edges.size());
  std::vector<double> a(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0);
  static constexpr int le[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  for (int t = 0; t < m.tets(); ++t) {
    const int* v = &m.T[4 * static_cast<std::size_t>(t)];
    double x[4][3], g[4][3] = {};
    for (int i = 0; i < 4; ++i)
      for (int c = 0; c < 3; ++c)
        x[i][c] = m.P[3 * static_cast<std::size_t>(v[i]) + static_cast<std::size_t>(c)];
    // grad l_k = n_k / (n_k . (x_k - x_face)), n_k a normal of the face opposite k.
    for (int k = 0; k < 4; ++k) {
      const double* p = x[(k + 1) % 4];
      const double* q = x[(k + 2) % 4];
      const double* r = x[(k + 3) % 4];
      const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
      const double w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
      const double nn[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                            u[0] * w[1] - u[1] * w[0]};
      const double h =
          nn[0] * (x[k][0] - p[0]) + nn[1] * (x[k][1] - p[1]) + nn[2] * (x[k][2] - p[2]);
      for (int c = 0; c < 3; ++c)
        g[k][c] = nn[c] / h;
    }
    const double vol =
        std::fabs((x[1][0] - x[0][0]) * ((x[2][1] - x[0][1]) * (x[3][2] - x[0][2]) -
                                         (x[2][2] - x[0][2]) * (x[3][1] - x[0][1])) -
                  (x[1][1] - x[0][1]) * ((x[2][0] - x[0][0]) * (x[3][2] - x[0][2]) -
                                         (x[2][2] - x[0][2]) * (x[3][0] - x[0][0])) +
                  (x[1][2] - x[0][2]) * ((x[2][0] - x[0][0]) * (x[3][1] - x[0][1]) -
                                         (x[2][1] - x[0][1]) * (x[3][0] - x[0][0]))) /
        6;
    int cols[6];
    double f[6][3];
    for (int e = 0; e < 6; ++e) {
      auto it =
          column.find(topo.tetEdge[6 * static_cast<std::size_t>(t) + static_cast<std::size_t>(e)]);
      cols[e] = it == column.end() ? -1 : it->second;
      int i = le[e][0], j = le[e][1];
      if (v[i] > v[j])
        std::swap(i, j);
      f[e][0] = 2 * (g[i][1] * g[j][2] - g[i][2] * g[j][1]);
      f[e][1] = 2 * (g[i][2] * g[j][0] - g[i][0] * g[j][2]);
      f[e][2] = 2 * (g[i][0] * g[j][1] - g[i][1] * g[j][0]);
    }
    for (int p = 0; p < 6; ++p)
      for (int q = 0; q < 6; ++q)
        if (cols[p] >= 0 && cols[q] >= 0)
          a[static_cast<std::size_t>(cols[p]) * static_cast<std::size_t>(n) +
            static_cast<std::size_t>(cols[q])] +=
              vol * (f[p][0] * f[q][0] + f[p][1] * f[q][1] + f[p][2] * f[q][2]);
  }
  std::vector<double> w(static_cast<std::size_t>(n));
  int lwork = -1, info = 0;
  double query = 0;
  // Netlib's DSYEV: its tridiagonal reduction runs on Level-2 kernels.
  const reflapack::Library& lib = reflapack::get();
  EXPECT_TRUE(lib.ok()) << lib.error;
  if (!lib.ok()) return w;
  lib.dsyev("N", "L", &n, a.data(), &n, w.data(), &query, &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  lib.dsyev("N", "L", &n, a.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  return w;
}

int nearZero(const std::vector<double>& w) {
  const double top = *std::max_element(w.begin(), w.end());
  return static_cast<int>(
      std::count_if(w.begin(), w.end(), [&](double x) { return x < 1e-10 * top; }));
}

TEST(BodyBasis, FluxThroughEveryFaceIsPlusMinusOneOnItsSidesAndZeroElsewhere) {
  const Mesh m = scaled(bodytest::ball(4, 1.0), 0.37, 2.5);
  const std::vector<double> er(static_cast<std::size_t>(m.tets()), 4.0), td(er.size(), 0.1);
  const Built b = build(m, er, td);
  ASSERT_TRUE(b.status) << b.status.message();
  const hyb::BodyGeom& g = b.g;
  int checked = 0;
  for (int t = 0; t < m.tets(); ++t) {
    const int* v = &m.T[4 * static_cast<std::size_t>(t)];
    const double* x[4];
    for (int i = 0; i < 4; ++i)
      x[i] = &m.P[3 * static_cast<std::size_t>(v[i])];
    for (int s = 0; s < g.edgesTNI[static_cast<std::size_t>(t)]; ++s) {
      const std::size_t slot = 6 * static_cast<std::size_t>(t) + static_cast<std::size_t>(s);
      const double* f = &g.basisTC[3 * slot];
      const int unknown = static_cast<int>(g.edgesTN[slot]) - 1;
      int edge = -1;
      for (std::size_t e = 0; e < g.topology.edgeUnknown.size(); ++e)
        if (g.topology.edgeUnknown[e] == unknown)
          edge = static_cast<int>(e);
      const int lo = g.topology.edgeVertex[2 * static_cast<std::size_t>(edge)];
      const int hi = g.topology.edgeVertex[2 * static_cast<std::size_t>(edge) + 1];
      for (int k = 0; k < 4; ++k) {
        // Outward-oriented boundary p -> q -> r of the face opposite k.
        int p = (k + 1) % 4, q = (k + 2) % 4, r = (k + 3) % 4;
        double u[3], w[3], n[3];
        for (int c = 0; c < 3; ++c) {
          u[c] = x[q][c] - x[p][c];
          w[c] = x[r][c] - x[p][c];
        }
        n[0] = u[1] * w[2] - u[2] * w[1];
        n[1] = u[2] * w[0] - u[0] * w[2];
        n[2] = u[0] * w[1] - u[1] * w[0];
        if (n[0] * (x[k][0] - x[p][0]) + n[1] * (x[k][1] - x[p][1]) + n[2] * (x[k][2] - x[p][2]) >
            0) {
          std::swap(q, r);
          for (double& c : n)
            c = -c;
        }
        const double flux = 0.5 * (f[0] * n[0] + f[1] * n[1] + f[2] * n[2]);
        // Circulation of the Whitney function around p -> q -> r: +1 if lo -> hi is a step of it.
        const int cyc[3] = {v[p], v[q], v[r]};
        double expected = 0;
        for (int i = 0; i < 3; ++i) {
          if (cyc[i] == lo && cyc[(i + 1) % 3] == hi)
            expected = 1;
          if (cyc[i] == hi && cyc[(i + 1) % 3] == lo)
            expected = -1;
        }
        EXPECT_NEAR(flux, expected, 1e-11) << "tet " << t << " slot " << s << " face " << k;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 1000);
}

TEST(BodyBasis, NormalComponentIsContinuousAndChargesOfEachFunctionSumToZero) {
  // Two materials (an inner core is lossy) so that interface faces carry charge too.
  const Mesh unit = bodytest::ball(4, 1.0);
  const Mesh m = scaled(unit, 0.2, -1.0);
  std::vector<double> er, td;
  for (int t = 0; t < m.tets(); ++t) {
    double c[3] = {};
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 3; ++k)
        c[k] +=
            unit.P[3 * static_cast<std::size_t>(
                           unit.T[4 * static_cast<std::size_t>(t) + static_cast<std::size_t>(i)]) +
                   static_cast<std::size_t>(k)] /
            4;
    const bool core = std::fabs(c[0]) < 0.5 && std::fabs(c[1]) < 0.5 && std::fabs(c[2]) < 0.5;
    er.push_back(core ? 9.0 : 2.5);
    td.push_back(core ? 0.4 : 0.0);
  }
  const Built b = build(m, er, td);
  ASSERT_TRUE(b.status) << b.status.message();
  const hyb::BodyGeom& g = b.g;
  const hyb::BodyTopology& topo = g.topology;

  int interior = 0, boundary = 0, interfaces = 0;
  for (std::size_t f = 0; f < topo.faceTet.size() / 2; ++f) {
    const int t1 = topo.faceTet[2 * f], t2 = topo.faceTet[2 * f + 1];
    if (t2 < 0) {
      ++boundary;
      continue;
    }
    ++interior;
    interfaces += er[static_cast<std::size_t>(t1)] != er[static_cast<std::size_t>(t2)];
    const double* a = &m.P[3 * static_cast<std::size_t>(topo.faceVertex[3 * f])];
    const double* bb = &m.P[3 * static_cast<std::size_t>(topo.faceVertex[3 * f + 1])];
    const double* c = &m.P[3 * static_cast<std::size_t>(topo.faceVertex[3 * f + 2])];
    const double u[3] = {bb[0] - a[0], bb[1] - a[1], bb[2] - a[2]},
                 w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                         u[0] * w[1] - u[1] * w[0]};
    auto normalOf = [&](int t, int unknown) {
      for (int s = 0; s < g.edgesTNI[static_cast<std::size_t>(t)]; ++s) {
        const std::size_t slot = 6 * static_cast<std::size_t>(t) + static_cast<std::size_t>(s);
        if (static_cast<int>(g.edgesTN[slot]) - 1 == unknown)
          return g.basisTC[3 * slot] * n[0] + g.basisTC[3 * slot + 1] * n[1] +
                 g.basisTC[3 * slot + 2] * n[2];
      }
      return 0.0;
    };
    for (int t : {t1, t2})
      for (int s = 0; s < g.edgesTNI[static_cast<std::size_t>(t)]; ++s) {
        const int unknown =
            static_cast<int>(
                g.edgesTN[6 * static_cast<std::size_t>(t) + static_cast<std::size_t>(s)]) -
            1;
        EXPECT_NEAR(normalOf(t1, unknown), normalOf(t2, unknown), 1e-9);
      }
  }
  EXPECT_GT(interfaces, 0);
  EXPECT_EQ(g.facesNontrivial, boundary + interfaces);

  std::vector<std::complex<double>> total(static_cast<std::size_t>(g.edgesTotal));
  double largest = 0;
  for (int f = 0; f < g.facesNontrivial; ++f)
    for (int s = 0; s < g.edgesFNI[static_cast<std::size_t>(f)]; ++s) {
      const std::size_t slot = 6 * static_cast<std::size_t>(f) + static_cast<std::size_t>(s);
      const std::complex<double> q(g.diffContrastReal[slot], g.diffContrastImag[slot]);
      total[static_cast<std::size_t>(g.edgesFN[slot] - 1)] += q;
      largest = std::max(largest, std::abs(q));
    }
  for (const auto& q : total)
    EXPECT_LT(std::abs(q), 1e-14);
  // The largest charge is the core's contrast against the shell, 1/2.5 - (1/9)/(1 + 0.16 ...).
  const std::complex<double> kCore = 1.0 - 1.0 / std::complex<double>(9.0, -3.6);
  const double kShell = 1.0 - 1.0 / 2.5;
  EXPECT_NEAR(largest, std::max(std::abs(kCore - kShell), kShell), 1e-14);
}

struct GaugeCase {
  const char* name;
  Mesh mesh;
  int handles, cavities;
  int vacuumCells = 0; // the central vacuumCells^3 cubes get eps_r = 1: background, not body
};

TEST(BodyBasis, GaugeLeavesIndependentFunctionsThatSpanTheCurls) {
  const std::vector<GaugeCase> cases = {
      {"ball", bodytest::ball(3, 0.5), 0, 0},
      {"block with a cavity",
       bodytest::block(3, [](int i, int j, int k) { return !(i == 1 && j == 1 && k == 1); }), 0, 1},
      {"torus", bodytest::torus(2, 1, 6, 2.0, 0.5), 1, 0},
      {"two separate blocks", bodytest::block(3, [](int i, int, int) { return i != 1; }), 0, 0},
      {"block around a vacuum core", bodytest::block(4), 0, 1, 2},
  };
  for (const GaugeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> er(static_cast<std::size_t>(c.mesh.tets()), 3.0), td(er.size(), 0.0);
    // Kuhn cubes come in runs of six; cube (i, j, k) of block(4) is number i + 4 (j + 4 k).
    int vacuumTets = 0;
    for (std::size_t t = 0; t < er.size() && c.vacuumCells > 0; ++t) {
      const int cube = static_cast<int>(t / 6), i = cube % 4, j = (cube / 4) % 4, k = cube / 16;
      if (i >= 1 && i <= 2 && j >= 1 && j <= 2 && k >= 1 && k <= 2) {
        er[t] = 1.0;
        ++vacuumTets;
      }
    }
    const Built b = build(c.mesh, er, td);
    ASSERT_TRUE(b.status) << b.status.message();
    const hyb::BodyTopology& topo = b.g.topology;
    int emptyTets = 0;
    for (double n : b.g.edgesTNI)
      emptyTets += n == 0;
    EXPECT_EQ(emptyTets, vacuumTets); // vacuum carries no unknowns
    EXPECT_EQ(topo.handles, c.handles);
    EXPECT_EQ(topo.cavities, c.cavities);
    const int edges = static_cast<int>(topo.edgeVertex.size() / 2);
    EXPECT_EQ(b.g.edgesTotal, edges - topo.usedVertices + topo.components - c.handles);

    std::vector<int> unknowns, cotree, all;
    for (int e = 0; e < edges; ++e) {
      all.push_back(e);
      if (!topo.treeEdge[static_cast<std::size_t>(e)])
        cotree.push_back(e);
      if (topo.edgeUnknown[static_cast<std::size_t>(e)] >= 0)
        unknowns.push_back(e);
    }
    EXPECT_EQ(nearZero(gramEigenvalues(c.mesh, topo, unknowns)), 0);
    EXPECT_EQ(nearZero(gramEigenvalues(c.mesh, topo, cotree)), c.handles);
    // Without the gauge: one dependent curl per vertex and component, as the hat gradients show.
    EXPECT_EQ(nearZero(gramEigenvalues(c.mesh, topo, all)),
              topo.usedVertices - topo.components + c.handles);
  }
}

TEST(BodyBasis, RefusesMeshesThatAreNotSolidBodies) {
  const std::vector<double> P = {0, 0,   0,   1, 0,  0,  0,  1,  0, 0, 0, 1,  1, 1,
                                 1, 0.3, 0.3, 0, -1, -1, -1, -1, 0, 0, 0, -1, 0};
  struct Bad {
    const char* name;
    std::vector<int> T;
    const char* fragment;
  };
  const std::vector<Bad> cases = {
      {"vertex out of range", {0, 1, 2, 9}, "outside 1..9"},
      {"repeated vertex", {0, 1, 1, 3}, "twice"},
      {"flat tetrahedron", {0, 1, 2, 5}, "degenerate"},
      {"face in three tetrahedra", {1, 2, 3, 0, 1, 2, 3, 4, 1, 2, 3, 5}, "belongs to 3"},
      {"tetrahedron listed twice", {0, 1, 2, 3, 3, 2, 1, 0}, "not a solid body"},
      {"tetrahedra touching at a vertex", {0, 1, 2, 3, 0, 6, 7, 8}, "T:"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m;
    m.P = P;
    m.T = c.T;
    const std::vector<double> er(4, 2.0), td(4, 0.0);
    const Built b = build(m, er, td);
    ASSERT_FALSE(b.status);
    EXPECT_NE(b.status.message().find(c.fragment), std::string::npos) << b.status.message();
  }
  Mesh one;
  one.P = P;
  one.T = {0, 1, 2, 3};
  const std::vector<double> zero = {0.0}, td = {0.0};
  EXPECT_FALSE(build(one, zero, td).status);
  const std::vector<double> er = {2.0};
  EXPECT_FALSE(build(one, er, td, 0.0).status);
}

TEST(BodyBasis, RecordLayoutOfOneTetrahedron) {
  // One lossy tetrahedron: 6 edges - 4 vertices + 1 = 3 unknowns, 4 boundary faces.
  Mesh m;
  m.P = {0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2};
  m.T = {3, 1, 0, 2};
  const std::vector<double> er = {4.0}, td = {0.5};
  const double eps0 = 8.854187817e-12;
  const Built b = build(m, er, td, eps0);
  ASSERT_TRUE(b.status) << b.status.message();
  const hyb::BodyGeom& g = b.g;
  EXPECT_EQ(g.edgesTotal, 3);
  EXPECT_EQ(g.edgesTNI[0], 3);
  EXPECT_EQ(g.facesNontrivial, 4);
  EXPECT_NEAR(g.volumeT[0], 8.0 / 6.0, 1e-15);
  // kappa = 1 - 1/(4 - 2j) = 1 - (4 + 2j)/20 = 0.8 - 0.1j.
  EXPECT_NEAR(g.contrastReal[0], 0.8, 1e-15);
  EXPECT_NEAR(g.contrastImag[0], -0.1, 1e-15);
  for (std::size_t i = 0; i < 18; ++i)
    EXPECT_DOUBLE_EQ(g.basisTCn[i], g.basisTC[i] / eps0);
  for (int c = 0; c < 3; ++c)
    EXPECT_DOUBLE_EQ(g.centerT[static_cast<std::size_t>(c)], 0.5);
  double wsum = 0;
  for (double w : g.wT)
    wsum += w;
  EXPECT_DOUBLE_EQ(wsum, 1.0);
  // Every boundary face carries the bound charge P . n_out A = kappa (TC . outward area vector).
  const double inside[3] = {0.5, 0.5, 0.5};
  for (int f = 0; f < 4; ++f) {
    const std::size_t mf = static_cast<std::size_t>(g.faceIndex[static_cast<std::size_t>(f)]);
    const double* x[3];
    for (int i = 0; i < 3; ++i)
      x[i] = &m.P[3 * static_cast<std::size_t>(
                          g.topology.faceVertex[3 * mf + static_cast<std::size_t>(i)])];
    const double u[3] = {x[1][0] - x[0][0], x[1][1] - x[0][1], x[1][2] - x[0][2]};
    const double w[3] = {x[2][0] - x[0][0], x[2][1] - x[0][1], x[2][2] - x[0][2]};
    double a[3] = {0.5 * (u[1] * w[2] - u[2] * w[1]), 0.5 * (u[2] * w[0] - u[0] * w[2]),
                   0.5 * (u[0] * w[1] - u[1] * w[0])};
    if (a[0] * (inside[0] - x[0][0]) + a[1] * (inside[1] - x[0][1]) + a[2] * (inside[2] - x[0][2]) >
        0)
      for (double& c : a)
        c = -c;
    for (int s = 0; s < g.edgesFNI[static_cast<std::size_t>(f)]; ++s) {
      const std::size_t slot = 6 * static_cast<std::size_t>(f) + static_cast<std::size_t>(s);
      double flux = 0;
      for (std::size_t k = 0; k < 3; ++k)
        if (g.edgesTN[k] == g.edgesFN[slot])
          flux =
              g.basisTC[3 * k] * a[0] + g.basisTC[3 * k + 1] * a[1] + g.basisTC[3 * k + 2] * a[2];
      EXPECT_NEAR(std::fabs(flux), 1.0, 1e-14);
      EXPECT_NEAR(g.diffContrastReal[slot], 0.8 * flux, 1e-14);
      EXPECT_NEAR(g.diffContrastImag[slot], -0.1 * flux, 1e-14);
    }
  }
  int selfFaces = 0;
  for (std::size_t s = 0; s < g.ff.is.size(); ++s)
    selfFaces += g.ff.is[s] == g.ff.js[s];
  EXPECT_EQ(selfFaces, 4);
  ASSERT_EQ(g.tt.is.size(), 1u);
}

} // namespace
