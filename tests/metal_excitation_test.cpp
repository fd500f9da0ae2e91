// Checks the metal excitation vector by the constant-field identity, by hand, the rule-point test
// against a brute-force quadrature, and its input checks. Fails on a wrong sign, vertex, triangle,
// component, point or weight, on mixed real and imaginary parts.
#include "metal_excitation.hpp"
#include "metal_mesh_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

namespace {

using hyb::testing::MetalMesh;

hyb::MetalExcitationInput inputOf(const MetalMesh& mesh, const std::vector<double>& re,
                                  const std::vector<double>* im) {
  hyb::MetalExcitationInput in;
  const hyb::MetalGeomInput g = mesh.input();
  in.edges = g;
  in.pointsFCRho = g.pointsFCRho;
  in.field = {re.data(), im ? im->data() : nullptr, 3, re.size() / 3};
  return in;
}

struct Result {
  std::vector<double> re, im;
};

Result excite(const hyb::MetalExcitationInput& in) {
  hyb::EdgeIndices e;
  const hyb::Status s = hyb::prepareMetalExcitation(in, e);
  EXPECT_TRUE(s.isOk()) << s.message();
  Result r{std::vector<double>(static_cast<std::size_t>(e.edgeCount), -1.0),
           std::vector<double>(static_cast<std::size_t>(e.edgeCount), -1.0)};
  hyb::metalExcitation(e.edgeCount, e.plusTriangle.data(), e.minusTriangle.data(),
                       e.plusVertex.data(), e.minusVertex.data(), in.edges.edgeLength.data,
                       in.pointsFCRho.data, in.field.re, in.field.im, r.re.data(), r.im.data());
  return r;
}

TEST(MetalExcitation, ConstantFieldIdentity) {
  const MetalMesh mesh = hyb::testing::plate(3, 2, 0.9, 0.4, 0.7, hyb::testing::threePointRule());
  const double eRe[3] = {1.5, -0.4, 2.2}, eIm[3] = {-0.3, 0.8, 0.1};
  std::vector<double> re, im;
  for (int t = 0; t < mesh.triangleCount(); ++t) {
    re.insert(re.end(), eRe, eRe + 3);
    im.insert(im.end(), eIm, eIm + 3);
  }
  const Result v = excite(inputOf(mesh, re, &im));
  const Result real = excite(inputOf(mesh, re, nullptr));
  for (int n = 0; n < mesh.edgeCount(); ++n) {
    const std::size_t sn = static_cast<std::size_t>(n);
    const auto d = hyb::testing::sub(mesh.centroid(static_cast<int>(mesh.triM[sn]) - 1),
                                     mesh.centroid(static_cast<int>(mesh.triP[sn]) - 1));
    const double l = mesh.edgeLength[sn];
    EXPECT_NEAR(v.re[sn], l * (eRe[0] * d[0] + eRe[1] * d[1] + eRe[2] * d[2]), 1e-14) << n;
    EXPECT_NEAR(v.im[sn], l * (eIm[0] * d[0] + eIm[1] * d[1] + eIm[2] * d[2]), 1e-14) << n;
    EXPECT_EQ(real.re[sn], v.re[sn]); // a real field: the same real part and no imaginary part
    EXPECT_EQ(real.im[sn], 0.0);
  }
}

// Unit right triangles sharing the side from (1,0,0) to (0,1,0); free vertices (0,0,0) and
// (1,1,0); a different field on each. By hand: rho+ = c+ - (0,0,0) = (1/3, 1/3, 0),
// rho- = c- - (1,1,0) = (-1/3, -1/3, 0), L = sqrt(2);
// V = L/2 (E+ . rho+ - E- . rho-) = sqrt(2)/2 ((1 + 2)/3 + (4 - 1)/3) = sqrt(2).
TEST(MetalExcitation, TwoTrianglesByHand) {
  MetalMesh mesh;
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  mesh.triangles = {{0, 1, 2}, {1, 3, 2}};
  hyb::testing::completeMesh(mesh, hyb::testing::threePointRule());
  ASSERT_EQ(mesh.edgeCount(), 1);
  const std::vector<double> re{1, 2, 7, 4, -1, -5}, im{0, 3, 0, 0, 0, 9};
  const Result v = excite(inputOf(mesh, re, &im));
  EXPECT_NEAR(v.re[0], std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(v.im[0], std::sqrt(2.0) / 2.0, 1e-15); // (3/3 - 0) sqrt(2)/2
}

// A plane wave at k h = 1.5 on a warped plate: V tested at the six rule points of each triangle
// against the same inner product by the midpoint rule on 4^5 sub-triangles of each triangle.
TEST(MetalExcitation, RulePointsMatchBruteForceQuadrature) {
  using cd = std::complex<double>;
  const MetalMesh mesh = hyb::testing::plate(4, 3, 0.4, 0.3, 0.6, hyb::testing::sixPointRule());
  const double k = 15.0;
  const double dir[3] = {0.6, 0.0, -0.8};
  const cd e0[3] = {cd(0.8, 0.1), cd(-0.3, 0.4), cd(0.6, 0.0)};
  auto field = [&](const hyb::testing::Vec3& x, int c) {
    return e0[c] * std::exp(cd(0, -k * (dir[0] * x[0] + dir[1] * x[1] + dir[2] * x[2])));
  };
  const std::size_t m = static_cast<std::size_t>(mesh.orderM);
  const std::size_t nt = static_cast<std::size_t>(mesh.triangleCount());
  std::vector<double> eRe(3 * m * nt), eIm(3 * m * nt);
  for (std::size_t q = 0; q < m * nt; ++q) {
    const hyb::testing::Vec3 x = {mesh.pointsM[3 * q], mesh.pointsM[3 * q + 1],
                                  mesh.pointsM[3 * q + 2]};
    for (int c = 0; c < 3; ++c) {
      eRe[3 * q + static_cast<std::size_t>(c)] = field(x, c).real();
      eIm[3 * q + static_cast<std::size_t>(c)] = field(x, c).imag();
    }
  }
  hyb::MetalExcitationInput in = inputOf(mesh, eRe, &eIm);
  in.rulePoints = mesh.orderM;
  in.pointsMRho = {mesh.pointsMRho.data(), 1, mesh.pointsMRho.size()};
  in.wM = {mesh.wM.data(), 1, mesh.wM.size()};
  hyb::EdgeIndices e;
  ASSERT_TRUE(hyb::prepareMetalExcitation(in, e).isOk());
  std::vector<double> vRe(static_cast<std::size_t>(e.edgeCount)), vIm(vRe.size());
  hyb::metalExcitationRule(e.edgeCount, e.plusTriangle.data(), e.minusTriangle.data(),
                           e.plusVertex.data(), e.minusVertex.data(), in.edges.edgeLength.data,
                           mesh.orderM, mesh.wM.data(), mesh.pointsMRho.data(), eRe.data(),
                           eIm.data(), vRe.data(), vIm.data());
  // Brute force: mean over the triangle of E . (x - vertex) by sub-triangle midpoints.
  auto mean = [&](int t, int v) {
    const int n = 32;
    const hyb::testing::Vec3 a = mesh.vertex(t, 0), b = mesh.vertex(t, 1), c = mesh.vertex(t, 2);
    const hyb::testing::Vec3 free = mesh.vertex(t, v);
    cd sum = 0;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n - i; ++j) {
        for (int up = 0; up < (i + j < n - 1 ? 2 : 1); ++up) {
          const double u = (up ? i + 2.0 / 3 : i + 1.0 / 3) / n;
          const double w = (up ? j + 2.0 / 3 : j + 1.0 / 3) / n;
          hyb::testing::Vec3 x;
          for (std::size_t d = 0; d < 3; ++d)
            x[d] = a[d] + u * (b[d] - a[d]) + w * (c[d] - a[d]);
          for (int d = 0; d < 3; ++d)
            sum += field(x, d) * (x[static_cast<std::size_t>(d)] - free[static_cast<std::size_t>(d)]);
        }
      }
    }
    return sum / static_cast<double>(n * n);
  };
  double worst = 0, scale = 0;
  for (int n = 0; n < e.edgeCount; ++n) {
    const std::size_t sn = static_cast<std::size_t>(n);
    const cd ref = mesh.edgeLength[sn] / 2.0 *
                   (mean(e.plusTriangle[sn], e.plusVertex[sn]) -
                    mean(e.minusTriangle[sn], e.minusVertex[sn]));
    worst = std::max(worst, std::abs(cd(vRe[sn], vIm[sn]) - ref));
    scale = std::max(scale, std::abs(ref));
  }
  // The six-point rule (degree 4) on this smooth integrand: 1.6e-5 of the largest entry at
  // k h = 1.5; a wrong point, weight or rho layout errs by order 1.
  EXPECT_LT(worst, 1e-4 * scale) << worst / scale;
}

TEST(MetalExcitation, ChecksBeforeTheCore) {
  MetalMesh mesh = hyb::testing::plate(2, 1, 1.0, 1.0, 0.0, hyb::testing::threePointRule());
  std::vector<double> field(3 * 4, 1.0);
  // Edges use triangles up to 4: a field for 4 triangles suffices, for 3 it does not.
  {
    hyb::EdgeIndices e;
    EXPECT_TRUE(hyb::prepareMetalExcitation(inputOf(mesh, field, nullptr), e).isOk());
  }
  struct Case {
    const char* message;
    std::function<void(MetalMesh&, hyb::MetalExcitationInput&)> mutate;
  };
  const std::vector<Case> cases = {
      {"Eradprobe holds 9 values but needs at least 12",
       [](MetalMesh&, hyb::MetalExcitationInput& in) { in.field.cols = 3; }},
      {"geom.PointsFCRho holds 35",
       [](MetalMesh&, hyb::MetalExcitationInput& in) { in.pointsFCRho.cols = 35; }},
      {"geom.TriM(2) = 5 is outside 1..4",
       [](MetalMesh& m, hyb::MetalExcitationInput&) { m.triM[1] = 5; }},
      {"geom.VerP(1) = 4", [](MetalMesh& m, hyb::MetalExcitationInput&) { m.verP[0] = 4; }},
      {"geom.EdgeLength holds",
       [](MetalMesh&, hyb::MetalExcitationInput& in) { in.edges.edgeLength.cols = 2; }},
  };
  for (const Case& c : cases) {
    MetalMesh m = mesh;
    hyb::MetalExcitationInput in = inputOf(m, field, nullptr);
    c.mutate(m, in);
    hyb::EdgeIndices e;
    const hyb::Status s = hyb::prepareMetalExcitation(in, e);
    EXPECT_EQ(s.message().rfind(c.message, 0), 0u) << s.message();
  }
}

} // namespace
