// Checks that the dielectric record refuses every count, length and index that the blocks would
// read out of range, names the field, and accepts what is harmless. Fails when a bad GEOM is
// accepted, a good one refused, or a slot or table entry is converted wrongly.
#include "dielectric_geom.hpp"
#include "dielectric_mesh.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

using namespace testmesh;

// Passed as the triangle count of the metal mesh, which makes 0..3 the valid triangle indices in
// the coupling tables.
constexpr int kTriangles = 4;

// Six tetrahedra of one cell, with metal tables that fit kTriangles triangles.
DielectricMesh base() {
  // The short-array cases depend on these sizes: six tetrahedra need 6 x 6 = 36 slot entries, 6 x
  // 18 = 108 companion basis values and 6 x 4 x 3 = 72 point coordinates.
  DielectricMesh m = cube(1, 0.02, 9, 4);
  // Three triangle-tetrahedron pairs take nine static values each, hence 27 in triTetRS, while a
  // triangle-face pair takes one.
  m.triTetIS = {0, 3, 1};
  m.triTetJS = {5, 0, 2};
  m.triTetRS.assign(27, 0.1);
  m.triFaceIS = {2, 0};
  m.triFaceJS = {1, 4};
  m.triFaceSS = {3.0, 4.0};
  return m;
}

hyb::Status build(const DielectricMesh& m, bool metal, hyb::DielectricGeom& g) {
  return hyb::buildDielectricGeom(m.input(), metal, kTriangles, g);
}

// One change to a fresh base() record, which is otherwise valid, and the refusal it must cause.
struct BadCase {
  // Becomes the suffix of the generated test name, so it must be unique and made of letters and
  // digits.
  const char* name;
  std::function<void(DielectricMesh&)> change;
  const char* message; // start of the expected message
};

class RefusedGeom : public ::testing::TestWithParam<BadCase> {};

TEST_P(RefusedGeom, NamesTheField) {
  DielectricMesh m = base();
  GetParam().change(m);
  hyb::DielectricGeom g;
  // Built with metal present, since otherwise the cases that damage a triangle table would not be
  // refused.
  const hyb::Status st = build(m, true, g);
  ASSERT_FALSE(st.isOk());
  EXPECT_EQ(st.message().rfind(GetParam().message, 0), 0u) << st.message();
}

// NaN compares false with every bound, so a check written as "below the minimum or above the
// maximum" would let it through.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Slot cases must hit a used slot, and the generator gives tetrahedron t (from 0) t % 7 used slots
// and face f f % 4. In UsedFaceSlotNaN, face 3 uses three slots, so index 6 * 3 + 2 = 20 is its
// last used one, reported as EdgesFN(21), slot 3 of face 4. Changing the mesh generator can
// therefore turn such a case into a harmless one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedGeom,
    ::testing::Values(
        BadCase{"NegativeTetCount", [](DielectricMesh& m) { m.tetrahedraTotal = -1; },
                "GEOM.TetrahedraTotal must not be negative"},
        BadCase{"NaNFaceCount", [](DielectricMesh& m) { m.facesNontrivial = kNaN; },
                "GEOM.FacesNontrivial must be a finite count"},
        BadCase{"TetSlotCountSeven", [](DielectricMesh& m) { m.edgesTNI[2] = 7; },
                "GEOM.EdgesTNI(3) = 7 is outside 0..6"},
        BadCase{"FaceSlotCountNegative", [](DielectricMesh& m) { m.edgesFNI[1] = -1; },
                "GEOM.EdgesFNI(2) = -1 is outside 0..6"},
        BadCase{"UsedTetSlotZero", [](DielectricMesh& m) { m.edgesTN[6 * 1 + 0] = 0; },
                "GEOM.EdgesTN(7) = 0 is outside 1..9 (slot 1 of tetrahedron 2 is used"},
        BadCase{"UsedTetSlotBeyondNd", [](DielectricMesh& m) { m.edgesTN[6 * 5 + 4] = 10; },
                "GEOM.EdgesTN(35) = 10 is outside 1..9"},
        BadCase{"UsedFaceSlotNaN", [](DielectricMesh& m) { m.edgesFN[6 * 3 + 2] = kNaN; },
                "GEOM.EdgesFN(21) = nan is outside 1..9 (slot 3 of face 4 is used"},
        BadCase{"ShortEdgesTN", [](DielectricMesh& m) { m.edgesTN.resize(35); },
                "GEOM.EdgesTN holds 35 values but needs at least 36"},
        BadCase{"ShortDiffContrastImag", [](DielectricMesh& m) { m.diffContrastImag.pop_back(); },
                "GEOM.DiffContrast_imag holds"},
        BadCase{"ShortBasisTCn", [](DielectricMesh& m) { m.basisTCn.resize(107); },
                "GEOM.BasisTCn holds 107 values but needs at least 108"},
        BadCase{"ShortContrastImag", [](DielectricMesh& m) { m.contrastImag.resize(5); },
                "GEOM.Contrast_imag holds 5"},
        BadCase{"ShortCenterF", [](DielectricMesh& m) { m.centerF.pop_back(); },
                "GEOM.CenterF holds"},
        BadCase{"ShortPointsT", [](DielectricMesh& m) { m.pointsT.resize(71); },
                "GEOM.PointsT holds 71 values but needs at least 72"},
        BadCase{"ShortWF", [](DielectricMesh& m) { m.wF.resize(2); }, "GEOM.WF holds 2"},
        BadCase{"TetTableIndexAtT", [](DielectricMesh& m) { m.tetJS[3] = 6; },
                "GEOM.TTJS(4) = 6 is outside 0..5"},
        BadCase{"FaceTableIndexNegative", [](DielectricMesh& m) { m.faceIS[0] = -1; },
                "GEOM.FFIS(1) = -1 is outside 0.."},
        BadCase{"ShortTTSS", [](DielectricMesh& m) { m.tetSS.pop_back(); }, "GEOM.TTSS holds"},
        BadCase{"TriangleIndexAtNT", [](DielectricMesh& m) { m.triFaceIS[1] = kTriangles; },
                "GEOM.tFIS(2) = 4 is outside 0..3"},
        BadCase{"TriTetIndexAtT", [](DielectricMesh& m) { m.triTetJS[2] = 6; },
                "GEOM.TtJS(3) = 6 is outside 0..5"},
        BadCase{"ShortTtRS", [](DielectricMesh& m) { m.triTetRS.resize(26); },
                "GEOM.TtRS holds 26 values but needs at least 27 (9 x K, K = 3)"},
        BadCase{"ShortTFSS", [](DielectricMesh& m) { m.triFaceSS.resize(1); }, "GEOM.tFSS holds 1"},
        BadCase{"OrderTZeroWithTetTable", [](DielectricMesh& m) { m.orderT = 0; },
                "GEOM.OrderT must be at least 1 (got 0)"},
        BadCase{"OrderFZeroWithTriFaceTable",
                [](DielectricMesh& m) {
                  // With the face table emptied, the triangle-face table alone must still demand a
                  // face rule. The order 0.5 truncates to 0, which is the value the message
                  // reports.
                  m.faceIS.clear();
                  m.faceJS.clear();
                  m.faceSS.clear();
                  m.orderF = 0.5;
                },
                "GEOM.OrderF must be at least 1 (got 0)"}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

// A pair-table index row given as a K x 1 column would keep only its first entry.
TEST(DielectricGeom, ColumnTablesAreRefused) {
  for (const char* field : {"TTIS", "FFIS", "tFIS", "TtIS"}) {
    DielectricMesh m = base();
    hyb::DielectricGeomInput in = m.input();
    hyb::RealArray& a = std::string(field) == "TTIS"   ? in.tetIS
                        : std::string(field) == "FFIS" ? in.faceIS
                        : std::string(field) == "tFIS" ? in.triFaceIS
                                                       : in.triTetIS;
    // Swapping the extents keeps the data and the number of values, so only the shape can give the
    // column away. Because a is a reference into in, a.rows below is already K, for example 3 for
    // TtIS.
    std::swap(a.rows, a.cols);
    hyb::DielectricGeom g;
    const hyb::Status st = hyb::buildDielectricGeom(in, true, kTriangles, g);
    ASSERT_FALSE(st.isOk()) << field;
    EXPECT_EQ(st.message(), std::string("GEOM.") + field + " is a " + std::to_string(a.rows) +
                                " x 1 column; pair tables are 1 x K rows (transpose it)");
  }
  // A single entry is the same as a column or a row.
  DielectricMesh m = base();
  m.tetIS = {1};
  m.tetJS = {1};
  m.tetSS = {2};
  // The views record pointer and length when input() is called, so the vectors must have their
  // final contents before this line.
  hyb::DielectricGeomInput in = m.input();
  in.tetIS = col(m.tetIS);
  hyb::DielectricGeom g;
  ASSERT_TRUE(hyb::buildDielectricGeom(in, true, kTriangles, g).isOk());
  EXPECT_EQ(g.tetPairs.length, 1);
}

// Unused slots may hold anything; counts and indices truncate toward zero.
TEST(DielectricGeom, ConvertsSlotsAndTables) {
  DielectricMesh m = base();
  // Truncates to 2, so only the first two of this tetrahedron's six slots are range-checked.
  m.edgesTNI[1] = 2.9; // two used slots
  // Used slots are truncated and then shifted to 0-based: 3.9 becomes 3 and is stored as 2, and 9,
  // the largest valid unknown, as 8.
  m.edgesTN[6] = 3.9;
  m.edgesTN[7] = 9;
  // The remaining four slots are unused. Zero, NaN and 1e300 name no unknown and become -1; the
  // last two have no int value, so they must be caught before the conversion. The 5.7 is in range
  // and is still converted, to 4.
  m.edgesTN[8] = 0;
  m.edgesTN[9] = kNaN;
  m.edgesTN[10] = 1e300;
  m.edgesTN[11] = 5.7;
  // Table indices are already 0-based, so 1.7 becomes 1 with no shift.
  m.tetIS[1] = 1.7;
  hyb::DielectricGeom g;
  const hyb::Status st = build(m, true, g);
  ASSERT_TRUE(st.isOk()) << st.message();
  EXPECT_EQ(g.tetUnknownCount[1], 2);
  const std::vector<int> slots(g.tetUnknown.begin() + 6, g.tetUnknown.begin() + 12);
  EXPECT_EQ(slots, (std::vector<int>{2, 8, -1, -1, -1, 4}));
  EXPECT_EQ(g.tetPairs.first[1], 1);
  EXPECT_EQ(g.tetPairs.length, static_cast<int>(m.tetIS.size()));
  // Lengths count pairs, not values: the 27 entries of triTetRS still make three pairs.
  EXPECT_EQ(g.triTetPairs.length, 3);
  EXPECT_EQ(g.triFacePairs.length, 2);
  EXPECT_EQ(g.tetrahedronCount, 6);
  EXPECT_EQ(g.unknownCount, 9);
}

// Without the metal mesh the coupling tables are not read: absent or malformed, they are ignored.
TEST(DielectricGeom, MetalTablesReadOnlyWithMetal) {
  DielectricMesh m = base();
  // Index 99 is beyond any triangle, TtRS is emptied and TtIS is turned into a column below, so
  // reading any of these would cause a refusal.
  m.triTetIS = {0, 99, 1};
  m.triTetRS.clear();
  hyb::DielectricGeomInput in = m.input();
  in.triFaceIS = {};
  in.triFaceJS = {};
  in.triFaceSS = {};
  std::swap(in.triTetIS.rows, in.triTetIS.cols);
  hyb::DielectricGeom g;
  // No metal also means a triangle count of 0, against which no triangle index could be valid.
  const hyb::Status st = hyb::buildDielectricGeom(in, false, 0, g);
  ASSERT_TRUE(st.isOk()) << st.message();
  EXPECT_EQ(g.triTetPairs.length, 0);
  EXPECT_EQ(g.triFacePairs.length, 0);
  // The same input with metal present is refused, naming the column-shaped TtIS.
  EXPECT_EQ(
      hyb::buildDielectricGeom(in, true, kTriangles, g).message().rfind("GEOM.TtIS is a 3 x 1", 0),
      0u);

  // No table entries: the quadrature orders may be 0.
  DielectricMesh empty = base();
  // Both dielectric tables have to go, since either one would require its quadrature order to be
  // at least 1. The metal tables from base() remain but do not count, as metal is false.
  empty.tetIS.clear();
  empty.tetJS.clear();
  empty.tetSS.clear();
  empty.faceIS.clear();
  empty.faceJS.clear();
  empty.faceSS.clear();
  empty.orderT = 0;
  empty.orderF = 0;
  EXPECT_TRUE(build(empty, false, g).isOk());
}

} // namespace
