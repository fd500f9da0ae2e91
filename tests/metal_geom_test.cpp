// Checks the reading of the metal mesh record: truncation, edge-list order and capacity, refusals.
// Fails on a wrong incidence table or an index or length that would be read out of range unchecked.
#include "metal_geom.hpp"
#include "metal_mesh_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using hyb::testing::MetalMesh;

hyb::RealArray row(const std::vector<double>& v) {
  return {v.data(), 1, v.size()};
}

TEST(EdgeIncidence, RowsAscendingAndTruncated) {
  // Triangle 3 (1-based) is the plus triangle of edges 7 and 2; 3.9 reads as 3, VerP 3.9 as 3.
  const std::vector<double> triP{1, 2, 3.9, 1, 2, 1, 2, 3};
  const std::vector<double> triM{2, 1, 1, 3, 3, 2, 1, 2.5};
  const std::vector<double> verP{1, 2, 3.9, 1, 2, 3, 1, 2};
  const std::vector<double> verM{3, 3, 2, 1, 1, 2, 2, 1};
  const std::vector<double> len(8, 0.1);
  hyb::MetalEdgeInput in;
  in.trianglesTotal = 3.7;
  in.edgesTotal = 8;
  in.triP = row(triP);
  in.triM = row(triM);
  in.verP = row(verP);
  in.verM = row(verM);
  in.edgeLength = row(len);
  hyb::EdgeIncidence inc;
  ASSERT_TRUE(hyb::buildEdgeIncidence(in, hyb::kEdgeListSlots, inc).isOk());
  EXPECT_EQ(inc.triangleCount, 3);
  EXPECT_EQ(inc.plusTriangle[2], 2);
  EXPECT_EQ(inc.plusVertex[2], 2);
  EXPECT_EQ(inc.minusTriangle[7], 1);
  const std::vector<std::vector<int>> plusRows{{0, 3, 5}, {1, 4, 6}, {2, 7}};
  const std::vector<std::vector<int>> minusRows{{1, 2, 6}, {0, 5, 7}, {3, 4}};
  for (int t = 0; t < 3; ++t) {
    const std::size_t st = static_cast<std::size_t>(t);
    ASSERT_EQ(inc.plusEdgeCount[st], static_cast<int>(plusRows[st].size()));
    ASSERT_EQ(inc.minusEdgeCount[st], static_cast<int>(minusRows[st].size()));
    for (std::size_t i = 0; i < plusRows[st].size(); ++i)
      EXPECT_EQ(inc.plusRow(t)[i], plusRows[st][i]);
    for (std::size_t i = 0; i < minusRows[st].size(); ++i)
      EXPECT_EQ(inc.minusRow(t)[i], minusRows[st][i]);
    EXPECT_EQ(inc.plusRow(t)[plusRows[st].size()], 0); // unused slots hold 0
  }
}

// A triangle may be the plus (minus) triangle of at most `slots` edges.
TEST(EdgeIncidence, RowCapacity) {
  struct Case {
    int edges, slots;
    bool onPlus;
    bool ok;
  };
  for (const Case c :
       {Case{25, 25, true, true}, Case{26, 25, true, false}, Case{26, 25, false, false},
        Case{24, 24, false, true}, Case{25, 24, true, false}}) {
    const std::size_t n = static_cast<std::size_t>(c.edges);
    std::vector<double> crowded(n, 1.0), spread(n), ver(n, 1.0), len(n, 1.0);
    for (std::size_t e = 0; e < n; ++e)
      spread[e] = static_cast<double>(2 + e);
    hyb::MetalEdgeInput in;
    in.trianglesTotal = static_cast<double>(n + 2);
    in.edgesTotal = static_cast<double>(n);
    in.triP = row(c.onPlus ? crowded : spread);
    in.triM = row(c.onPlus ? spread : crowded);
    in.verP = row(ver);
    in.verM = row(ver);
    in.edgeLength = row(len);
    hyb::EdgeIncidence inc;
    const hyb::Status s = hyb::buildEdgeIncidence(in, c.slots, inc);
    EXPECT_EQ(s.isOk(), c.ok) << c.edges << " edges, " << c.slots << " slots";
    if (!c.ok) {
      EXPECT_NE(s.message().find(c.onPlus ? "geom.TriP" : "geom.TriM"), std::string::npos)
          << s.message();
      EXPECT_NE(s.message().find("more than " + std::to_string(c.slots)), std::string::npos);
    }
  }
}

// Every mutation of a valid two-triangle record must be refused with a message naming the field.
TEST(MetalGeomRecord, RefusesWhatWouldBeReadOutOfRange) {
  MetalMesh base;
  base.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.2}};
  base.triangles = {{0, 1, 2}, {2, 1, 3}};
  hyb::testing::completeMesh(base, hyb::testing::threePointRule());
  hyb::testing::addNearTable(base, 10.0);
  {
    hyb::MetalGeom geom;
    const hyb::Status s = hyb::buildMetalGeom(base.input(), geom);
    ASSERT_TRUE(s.isOk()) << s.message();
    EXPECT_EQ(geom.tableLength, 3);
  }
  using Mutation = std::function<void(MetalMesh&, hyb::MetalGeomInput&)>;
  struct Case {
    const char* field;
    Mutation mutate;
  };
  const std::vector<Case> cases = {
      {"geom.TriP(1)", [](MetalMesh& m, hyb::MetalGeomInput&) { m.triP[0] = 3; }},
      {"geom.TriM(1)", [](MetalMesh& m, hyb::MetalGeomInput&) { m.triM[0] = 0.5; }},
      {"geom.VerP(1)", [](MetalMesh& m, hyb::MetalGeomInput&) { m.verP[0] = 4; }},
      {"geom.VerM(1)", [](MetalMesh& m, hyb::MetalGeomInput&) { m.verM[0] = 0; }},
      {"geom.ttIS(2)", [](MetalMesh& m, hyb::MetalGeomInput&) { m.ttIS[1] = 2; }},
      {"geom.ttJS(1)", [](MetalMesh& m, hyb::MetalGeomInput&) { m.ttJS[0] = -1; }},
      {"geom.ttJS(3)", [](MetalMesh& m, hyb::MetalGeomInput&) { m.ttJS[2] = NAN; }},
      {"geom.EdgesTotal", [](MetalMesh&, hyb::MetalGeomInput& in) { in.edgesTotal = -1; }},
      {"geom.TrianglesTotal", [](MetalMesh&, hyb::MetalGeomInput& in) { in.trianglesTotal = NAN; }},
      {"geom.OrderM", [](MetalMesh&, hyb::MetalGeomInput& in) { in.orderM = 0.9; }},
      {"geom.EdgeLength", [](MetalMesh&, hyb::MetalGeomInput& in) { in.edgeLength.cols = 0; }},
      {"geom.PointsFC", [](MetalMesh&, hyb::MetalGeomInput& in) { in.pointsFC.cols = 5; }},
      {"geom.PointsFCRho", [](MetalMesh&, hyb::MetalGeomInput& in) { in.pointsFCRho.cols = 17; }},
      {"geom.PointsM", [](MetalMesh&, hyb::MetalGeomInput& in) { in.orderM = 4; }},
      {"geom.PointsMRho", [](MetalMesh&, hyb::MetalGeomInput& in) { in.pointsMRho.cols -= 1; }},
      {"geom.WM", [](MetalMesh&, hyb::MetalGeomInput& in) { in.wM.cols = 2; }},
      {"geom.ttJS", [](MetalMesh&, hyb::MetalGeomInput& in) { in.ttJS.cols = 2; }},
      {"geom.ttSS", [](MetalMesh&, hyb::MetalGeomInput& in) { in.ttSS.cols = 2; }},
      {"geom.ttRS", [](MetalMesh&, hyb::MetalGeomInput& in) { in.ttRS.cols = 26; }},
      // K x 1 column: K would be 1 and the other entries dropped.
      {"geom.ttIS is a 3 x 1 column",
       [](MetalMesh&, hyb::MetalGeomInput& in) { std::swap(in.ttIS.rows, in.ttIS.cols); }},
      // An absurd triangle count is refused by the array lengths before the edge lists exist.
      {"geom.PointsFC", [](MetalMesh&, hyb::MetalGeomInput& in) { in.trianglesTotal = 2e9; }},
  };
  for (const Case& c : cases) {
    MetalMesh mesh = base;
    hyb::MetalGeomInput in = mesh.input(); // views of mesh: in-place edits of mesh show through
    c.mutate(mesh, in);
    hyb::MetalGeom geom;
    const hyb::Status s = hyb::buildMetalGeom(in, geom);
    EXPECT_FALSE(s.isOk()) << c.field;
    EXPECT_EQ(s.message().rfind(c.field, 0), 0u) << c.field << ": " << s.message();
  }
  // A 1 x 1 table and an empty one are rows.
  for (std::size_t k : {1u, 0u}) {
    MetalMesh mesh = base;
    hyb::MetalGeomInput in = mesh.input();
    in.ttIS.cols = k;
    hyb::MetalGeom geom;
    ASSERT_TRUE(hyb::buildMetalGeom(in, geom).isOk()) << k;
    EXPECT_EQ(geom.tableLength, static_cast<int>(k));
  }
}

} // namespace
