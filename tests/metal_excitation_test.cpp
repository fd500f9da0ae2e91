// Checks the metal excitation vector by the constant-field identity, by hand, and its input checks.
// Fails on a wrong sign, vertex, triangle or component, on mixed real and imaginary parts.
#include "metal_excitation.hpp"
#include "metal_mesh_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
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
