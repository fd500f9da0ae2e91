// Checks the metal-metal block against a direct evaluation of its edge-pair sums on small meshes.
// Fails on a wrong sign, vertex or index order, a lost or doubled correction, or a stray write.
#include "metal_block.hpp"
#include "metal_mesh_fixture.hpp"

#include "green_reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstring>
#include <numeric>
#include <vector>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace {

using cd = std::complex<double>;
using hyb::testing::MetalMesh;
using hyb::testing::sub;
using hyb::testing::Vec3;

using hyb::testing::fullG;
using hyb::testing::smoothS;

using hyb::testing::testConstants;
const cd kOmega(6.28e9, 2.1e8);

// Direct evaluation: B_PQ(a, b) for column triangle P (vertex b) and row triangle Q (vertex a).
class Reference {
public:
  Reference(const MetalMesh& mesh, const hyb::testing::TriangleRule& rule,
            const hyb::FrequencyConstants& f)
      : mesh_(mesh), rule_(rule), f_(f) {}

  cd block(int p, int b, int q, int a) const {
    const cd cv(f_.cVector.re, f_.cVector.im), cs(f_.cScalar.re, f_.cScalar.im);
    cd g(0, 0), t(0, 0);
    if (p != q) {
      const Vec3 cp = mesh_.centroid(p), cq = mesh_.centroid(q);
      const cd gc = fullG(hyb::testing::norm(sub(cp, cq)), f_.kRe, f_.kIm, exact());
      g = gc;
      t = hyb::testing::dot(sub(cq, mesh_.vertex(q, a)), sub(cp, mesh_.vertex(p, b))) * gc;
    }
    for (std::size_t k = 0; k < mesh_.ttIS.size(); ++k) {
      const int i = static_cast<int>(mesh_.ttIS[k]), j = static_cast<int>(mesh_.ttJS[k]);
      double rs = 0;
      if (i == p && j == q) {
        rs = mesh_.ttRS[9 * k + static_cast<std::size_t>(a + 3 * b)];
      } else if (i == q && j == p) {
        rs = mesh_.ttRS[9 * k + static_cast<std::size_t>(b + 3 * a)];
      } else {
        continue;
      }
      cd gq(0, 0), tq(0, 0);
      quadrature(p, b, q, a, gq, tq);
      if (p == q) {
        g += gq + mesh_.ttSS[k];
        t += tq + rs;
      } else {
        const Vec3 cp = mesh_.centroid(p), cq = mesh_.centroid(q);
        const cd gc = fullG(hyb::testing::norm(sub(cp, cq)), f_.kRe, f_.kIm, exact());
        const double rc =
            hyb::testing::dot(sub(cq, mesh_.vertex(q, a)), sub(cp, mesh_.vertex(p, b)));
        g += gq + mesh_.ttSS[k] - gc;
        t += tq + rs - rc * gc;
      }
    }
    return cv * t + cs * g;
  }

  // The full metal block, lower triangle, as a dense Nm x Nm array (column-major).
  std::vector<cd> matrix() const {
    const int nm = mesh_.edgeCount();
    std::vector<cd> z(static_cast<std::size_t>(nm * nm));
    for (int c = 0; c < nm; ++c) {
      for (int r = c; r < nm; ++r) {
        cd sum(0, 0);
        for (const Support& sr : supports(r)) {
          for (const Support& sc : supports(c))
            sum += sr.sign * sc.sign * block(sc.t, sc.v, sr.t, sr.v);
        }
        z[static_cast<std::size_t>(r + nm * c)] =
            cd(0, 1) * kOmega * mesh_.edgeLength[static_cast<std::size_t>(r)] *
            mesh_.edgeLength[static_cast<std::size_t>(c)] * sum;
      }
    }
    return z;
  }

private:
  struct Support {
    int t, v;
    double sign;
  };
  std::vector<Support> supports(int e) const {
    const std::size_t se = static_cast<std::size_t>(e);
    return {{static_cast<int>(mesh_.triP[se]) - 1, static_cast<int>(mesh_.verP[se]) - 1, 1.0},
            {static_cast<int>(mesh_.triM[se]) - 1, static_cast<int>(mesh_.verM[se]) - 1, -1.0}};
  }
  Vec3 point(int t, std::size_t k) const {
    Vec3 x{0, 0, 0};
    for (int v = 0; v < 3; ++v) {
      const Vec3 q = mesh_.vertex(t, v);
      for (std::size_t i = 0; i < 3; ++i)
        x[i] += rule_.bary[k][static_cast<std::size_t>(v)] * q[i];
    }
    return x;
  }
  // Area averages of the smooth part over P x Q by the rule: g, and T with rho_Q,a . rho_P,b.
  void quadrature(int p, int b, int q, int a, cd& g, cd& t) const {
    for (std::size_t k = 0; k < rule_.weights.size(); ++k) {
      for (std::size_t m = 0; m < rule_.weights.size(); ++m) {
        const Vec3 xp = point(p, k), xq = point(q, m);
        const cd w = rule_.weights[k] * rule_.weights[m] *
                     smoothS(hyb::testing::norm(sub(xp, xq)), f_.kRe, f_.kIm, exact());
        g += w;
        t += hyb::testing::dot(sub(xq, mesh_.vertex(q, a)), sub(xp, mesh_.vertex(p, b))) * w;
      }
    }
  }
  bool exact() const { return f_.attenuation == hyb::Attenuation::Exact; }
  const MetalMesh& mesh_;
  const hyb::testing::TriangleRule& rule_;
  hyb::FrequencyConstants f_;
};

// Assembles the metal block into a matrix of order Nm + pad.
hyb::MomentMatrix assemble(const MetalMesh& mesh, std::size_t pad = 0,
                           const hyb::FrequencyConstants& f = testConstants()) {
  hyb::MetalGeom geom;
  const hyb::MetalGeomInput in = mesh.input();
  const hyb::Status s = hyb::buildMetalGeom(in, geom);
  EXPECT_TRUE(s.isOk()) << s.message();
  hyb::MomentMatrix z;
  EXPECT_TRUE(z.allocate(static_cast<std::size_t>(mesh.edgeCount()) + pad).isOk());
  hyb::fillMetalMetal(geom, f, kOmega.real(), kOmega.imag(), z);
  return z;
}

double maxAbs(const std::vector<cd>& z) {
  double m = 0;
  for (const cd& v : z)
    m = std::max(m, std::abs(v));
  return m;
}

// Two triangles sharing one edge, not coplanar, with non-unit sizes. Triangle 0 lists its free
// vertex first, triangle 1 second, so VerP = 1 and VerM = 2.
MetalMesh twoTriangles() {
  MetalMesh mesh;
  mesh.vertices = {{-0.2, 0.02, 0.0}, {0.0, -0.1, 0.0}, {0.0, 0.15, 0.0}, {0.18, -0.03, 0.04}};
  mesh.triangles = {{0, 1, 2}, {2, 3, 1}};
  hyb::testing::completeMesh(mesh, hyb::testing::threePointRule());
  return mesh;
}

std::array<double, 9> statics(double base) {
  std::array<double, 9> rs{};
  for (int i = 0; i < 9; ++i)
    rs[static_cast<std::size_t>(i)] = base * (1.0 + 0.37 * i); // not symmetric
  return rs;
}
std::array<double, 9> transposed(const std::array<double, 9>& rs) {
  std::array<double, 9> t{};
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b)
      t[static_cast<std::size_t>(a + 3 * b)] = rs[static_cast<std::size_t>(b + 3 * a)];
  }
  return t;
}

TEST(MetalBlock, TwoTrianglesSelfAndCrossTerms) {
  MetalMesh base = twoTriangles();
  ASSERT_EQ(base.edgeCount(), 1);
  ASSERT_EQ(base.verP[0], 1);
  ASSERT_EQ(base.verM[0], 2);
  const auto rule = hyb::testing::threePointRule();
  const hyb::FrequencyConstants f = testConstants();
  const double l = base.edgeLength[0];
  const cd jwl2 = cd(0, 1) * kOmega * l * l;

  // Self values at the free vertices (vertex 0 of triangle 0, vertex 1 of triangle 1), and the
  // cross value X by quadrature and by the centroid rule, all from the direct evaluation.
  MetalMesh selfOnly = base;
  selfOnly.addEntry(0, 0, 11.0, statics(2.0));
  selfOnly.addEntry(1, 1, 13.0, statics(3.0));
  const Reference refSelf(selfOnly, rule, f);
  const cd s0 = refSelf.block(0, 0, 0, 0);
  const cd s1 = refSelf.block(1, 1, 1, 1);
  const cd xCentroid = refSelf.block(0, 0, 1, 1);
  MetalMesh withCross = selfOnly;
  withCross.addEntry(0, 1, 7.5, statics(0.6));
  const cd xTable = Reference(withCross, rule, f).block(0, 0, 1, 1);
  ASSERT_GT(std::abs(xTable - xCentroid), 1e-3 * std::abs(xCentroid));

  struct Case {
    const char* name;
    std::vector<std::array<double, 2>> pairs; // (I, J)
    std::vector<std::array<double, 9>> rs;
    cd expected;
  };
  const auto rsCross = statics(0.6);
  const std::vector<Case> cases = {
      {"self pairs and the cross pair (0, 1)",
       {{0, 0}, {1, 1}, {0, 1}},
       {statics(2.0), statics(3.0), rsCross},
       jwl2 * (s0 + s1 - 2.0 * xTable)},
      {"cross pair listed as (1, 0), static part transposed",
       {{0, 0}, {1, 1}, {1, 0}},
       {statics(2.0), statics(3.0), transposed(rsCross)},
       jwl2 * (s0 + s1 - 2.0 * xTable)},
      {"self pairs only: centroid cross value",
       {{0, 0}, {1, 1}},
       {statics(2.0), statics(3.0)},
       jwl2 * (s0 + s1 - 2.0 * xCentroid)},
      {"empty table: no self term", {}, {}, jwl2 * (-2.0 * xCentroid)},
      {"triangle 1 without a self pair", {{0, 0}}, {statics(2.0)}, jwl2 * (s0 - 2.0 * xCentroid)},
      {"cross pair listed twice: correction applied twice",
       {{0, 0}, {1, 1}, {0, 1}, {1, 0}},
       {statics(2.0), statics(3.0), rsCross, transposed(rsCross)},
       jwl2 * (s0 + s1 - 2.0 * (xCentroid + 2.0 * (xTable - xCentroid)))},
  };
  const double ss[] = {11.0, 13.0, 7.5, 7.5};
  for (const Case& c : cases) {
    MetalMesh mesh = base;
    for (std::size_t k = 0; k < c.pairs.size(); ++k) {
      const int i = static_cast<int>(c.pairs[k][0]), j = static_cast<int>(c.pairs[k][1]);
      mesh.addEntry(i, j, i == j ? ss[i] : ss[2], c.rs[k]);
    }
    hyb::MomentMatrix z = assemble(mesh);
    const cd got(z.re(0, 0), z.im(0, 0));
    EXPECT_LT(std::abs(got - c.expected), 1e-12 * std::abs(c.expected)) << c.name;
  }
}

// A warped 2 x 2 plate: 8 triangles, 8 edges, some triangles carrying both plus and minus edges;
// with the cubic attenuation series, and with the exponential at kIm 0.7 and at kIm 12 (kIm R up
// to about 5 across the plate).
class PlateAttenuation : public ::testing::TestWithParam<std::pair<hyb::Attenuation, double>> {};

TEST_P(PlateAttenuation, MatchesDirectEvaluation) {
  const auto rule = hyb::testing::threePointRule();
  MetalMesh mesh = hyb::testing::plate(2, 2, 0.3, 0.2, 0.8, rule);
  hyb::testing::addNearTable(mesh, 0.12);
  ASSERT_GT(mesh.ttIS.size(), static_cast<std::size_t>(mesh.triangleCount()));
  const int nm = mesh.edgeCount();
  const std::size_t pad = 2; // unknowns of another block: must stay untouched
  hyb::FrequencyConstants f = testConstants();
  f.attenuation = GetParam().first;
  f.kIm = GetParam().second;
  hyb::MomentMatrix z = assemble(mesh, pad, f);
  const std::vector<cd> ref = Reference(mesh, rule, f).matrix();
  const double scale = maxAbs(ref);
  const std::size_t n = static_cast<std::size_t>(nm) + pad;
  for (std::size_t c = 0; c < n; ++c) {
    for (std::size_t r = 0; r < n; ++r) {
      const cd got(z.re(r, c), z.im(r, c));
      if (r < c || r >= static_cast<std::size_t>(nm)) {
        EXPECT_EQ(got, cd(0, 0)) << r << "," << c; // above the diagonal or outside the metal rows
      } else {
        EXPECT_LT(std::abs(got - ref[r + static_cast<std::size_t>(nm) * c]), 1e-12 * scale)
            << r << "," << c;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Plate, PlateAttenuation,
                         ::testing::Values(std::make_pair(hyb::Attenuation::CubicSeries, 0.7),
                                           std::make_pair(hyb::Attenuation::Exact, 0.7),
                                           std::make_pair(hyb::Attenuation::Exact, 12.0)));

// Renumbering the triangles (mesh, edges' support and table alike), reversing the table and
// swapping I and J in some entries must leave the block unchanged up to rounding.
TEST(MetalBlock, IndependentOfTriangleNumbering) {
  const auto rule = hyb::testing::sixPointRule();
  MetalMesh mesh = hyb::testing::plate(3, 4, 0.45, 0.5, -0.6, rule);
  hyb::testing::addNearTable(mesh, 0.2);
  const int nt = mesh.triangleCount();
  std::vector<int> perm(static_cast<std::size_t>(nt)); // old -> new
  std::iota(perm.begin(), perm.end(), 0);
  for (std::size_t i = 0; i < perm.size(); ++i)
    std::swap(perm[i], perm[(7 * i + 3) % perm.size()]);

  MetalMesh renum = mesh;
  for (int t = 0; t < nt; ++t) {
    renum.triangles[static_cast<std::size_t>(perm[static_cast<std::size_t>(t)])] =
        mesh.triangles[static_cast<std::size_t>(t)];
  }
  hyb::testing::completeMesh(renum, rule); // new centroid and point data in the new order
  // Keep each edge's basis function: the same plus/minus triangle and free vertex, renamed.
  renum.triP = mesh.triP;
  renum.triM = mesh.triM;
  renum.verP = mesh.verP;
  renum.verM = mesh.verM;
  renum.edgeLength = mesh.edgeLength;
  for (std::size_t e = 0; e < mesh.triP.size(); ++e) {
    renum.triP[e] = perm[static_cast<std::size_t>(mesh.triP[e]) - 1] + 1;
    renum.triM[e] = perm[static_cast<std::size_t>(mesh.triM[e]) - 1] + 1;
  }
  renum.clearTable();
  for (std::size_t k = mesh.ttIS.size(); k-- > 0;) {
    const int i = perm[static_cast<std::size_t>(mesh.ttIS[k])];
    const int j = perm[static_cast<std::size_t>(mesh.ttJS[k])];
    std::array<double, 9> rs;
    std::copy(mesh.ttRS.begin() + static_cast<std::ptrdiff_t>(9 * k),
              mesh.ttRS.begin() + static_cast<std::ptrdiff_t>(9 * k + 9), rs.begin());
    if (k % 2) {
      renum.addEntry(j, i, mesh.ttSS[k], transposed(rs));
    } else {
      renum.addEntry(i, j, mesh.ttSS[k], rs);
    }
  }

  hyb::MomentMatrix a = assemble(mesh);
  hyb::MomentMatrix b = assemble(renum);
  const std::size_t nm = static_cast<std::size_t>(mesh.edgeCount());
  double scale = 0;
  for (std::size_t c = 0; c < nm; ++c) {
    for (std::size_t r = c; r < nm; ++r)
      scale = std::max(scale, std::abs(cd(a.re(r, c), a.im(r, c))));
  }
  for (std::size_t c = 0; c < nm; ++c) {
    for (std::size_t r = c; r < nm; ++r) {
      EXPECT_LT(std::abs(cd(a.re(r, c), a.im(r, c)) - cd(b.re(r, c), b.im(r, c))), 1e-13 * scale)
          << r << "," << c;
    }
  }
}

#ifdef HYB_HAVE_OPENMP
// The fill divides the columns among threads; every thread count must give the same bits.
TEST(MetalBlock, BitIdenticalForEveryThreadCount) {
  MetalMesh mesh = hyb::testing::plate(23, 23, 0.6, 0.55, 0.5, hyb::testing::threePointRule());
  hyb::testing::addNearTable(mesh, 0.05);
  mesh.addEntry(5, 17, 3.0, statics(0.4)); // a repeated correction makes the order matter more
  ASSERT_GE(mesh.triangleCount(), 1024);   // large enough to be spread over threads
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  hyb::MomentMatrix one = assemble(mesh, 1);
  const std::size_t n = one.order();
  for (int threads : {2, 3, 7}) {
    omp_set_num_threads(threads);
    hyb::MomentMatrix z = assemble(mesh, 1);
    EXPECT_EQ(std::memcmp(z.data(), one.data(), 2 * n * n * sizeof(double)), 0) << threads;
  }
  omp_set_num_threads(saved);
}
#endif

} // namespace
