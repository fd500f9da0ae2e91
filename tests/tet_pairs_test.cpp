// Checks the near-pair table: shapes, strict near test, scan order, the grid search against the
// all-pairs scan, thread-count independence, and the refusal of bad arrays and degenerate
// tetrahedra. Fails when a pair is missing, extra or out of order, a value changes, or bad input
// passes without a message naming it.
#include "cube_tet_mesh.hpp"
#include "tet_pairs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using hyb::TetPair;
using hyb::TetPairTable;
using hyb::TetShape;

const std::vector<double> kCentroidCoeff = {0.25, 0.25, 0.25, 0.25};
const std::vector<double> kOneWeight = {1.0};

hyb::Status build(const std::vector<double>& p, const std::vector<int>& t, double radius,
                  TetPairTable& out, const std::vector<double>& coeff = kCentroidCoeff,
                  const std::vector<double>& weights = kOneWeight, int threads = 0) {
  return hyb::buildTetPairTable(static_cast<int>(t.size() / 4), p.data(), t.data(),
                                static_cast<int>(weights.size()), coeff.data(), weights.data(),
                                radius, out, threads);
}

std::vector<TetShape> shapesOf(const std::vector<double>& p, const std::vector<int>& t) {
  std::vector<TetShape> s;
  for (std::size_t i = 0; i + 3 < t.size(); i += 4) {
    s.push_back(hyb::tetShape(&p[3 * t[i]], &p[3 * t[i + 1]], &p[3 * t[i + 2]], &p[3 * t[i + 3]]));
  }
  return s;
}

// Vertices (0,0,0), (1,0,0), (0,1,0), (0,0,1), (1,1,1); tetrahedra [1 2 3 4] and [2 3 4 5].
const std::vector<double> kFive = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
const std::vector<int> kTwoTets = {0, 1, 2, 3, 1, 2, 3, 4};

TEST(TetPairTable, SmallMeshesInScanOrder) {
  const TetShape unit = shapesOf(kFive, {0, 1, 2, 3})[0];
  EXPECT_DOUBLE_EQ(unit.centroid.x, 0.25);
  EXPECT_DOUBLE_EQ(unit.volume, 1.0 / 6.0);
  EXPECT_DOUBLE_EQ(unit.radius, std::sqrt(0.75 * 0.75 + 2 * 0.25 * 0.25));

  TetPairTable one;
  ASSERT_TRUE(build(kFive, {0, 1, 2, 3}, 1.0, one).isOk());
  ASSERT_EQ(one.is.size(), 1u);
  EXPECT_EQ(one.is[0], 0);
  EXPECT_EQ(one.js[0], 0);
  EXPECT_NEAR(one.ss[0], 3.9919416, 5e-8);

  TetPairTable two;
  ASSERT_TRUE(build(kFive, kTwoTets, 4.0, two).isOk());
  EXPECT_EQ(two.is, (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(two.js, (std::vector<int>{0, 0, 1}));
  EXPECT_NEAR(two.ss[0], 3.9919416, 5e-8);

  // No pair is near for Radius <= 0 or NaN, not even a self pair; no tetrahedra, no pairs.
  for (double radius : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    TetPairTable none;
    ASSERT_TRUE(build(kFive, kTwoTets, radius, none).isOk());
    EXPECT_TRUE(none.is.empty() && none.js.empty() && none.ss.empty()) << radius;
  }
  TetPairTable empty;
  ASSERT_TRUE(build(kFive, {}, 4.0, empty).isOk());
  EXPECT_TRUE(empty.is.empty());
}

// Two copies of the unit tetrahedron 2 apart: d2 = 4 exactly. At the Radius where
// Radius r r rounds to exactly 4 the pair is not near; one step up it is.
TEST(TetPairTable, NearTestIsStrict) {
  std::vector<double> p = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 12; i += 3)
    p.insert(p.end(), {p[i] + 2.0, p[i + 1], p[i + 2]});
  const std::vector<int> t = {0, 1, 2, 3, 4, 5, 6, 7};
  const double r = std::sqrt(0.75 * 0.75 + 2 * 0.25 * 0.25);
  double radius = 4.0 / (r * r);
  while (radius * r * r > 4.0)
    radius = std::nextafter(radius, 0.0);
  while (radius * r * r < 4.0)
    radius = std::nextafter(radius, 10.0);
  ASSERT_EQ(radius * r * r, 4.0);
  double above = radius;
  while (!(above * r * r > 4.0))
    above = std::nextafter(above, 10.0);

  TetPairTable at, over;
  ASSERT_TRUE(build(p, t, radius, at).isOk());
  ASSERT_TRUE(build(p, t, above, over).isOk());
  EXPECT_EQ(at.is, (std::vector<int>{0, 1}));
  EXPECT_EQ(at.js, (std::vector<int>{0, 1}));
  EXPECT_EQ(over.is, (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(over.js, (std::vector<int>{0, 0, 1}));
}

TEST(TetPairTable, ScalingKeepsThePairsAndDividesTheValues) {
  const hyb::test::TetMesh mesh = hyb::test::cubeTetMesh(3, 3, 2, 1.0, 0.3, 7);
  std::vector<double> big = mesh.p;
  const double s = 7.3;
  for (double& x : big)
    x *= s;
  TetPairTable a, b;
  ASSERT_TRUE(build(mesh.p, mesh.t, 3.0, a).isOk());
  ASSERT_TRUE(build(big, mesh.t, 3.0, b).isOk());
  ASSERT_EQ(a.is, b.is);
  ASSERT_EQ(a.js, b.js);
  ASSERT_GT(a.is.size(), 90u * 5u);
  for (std::size_t k = 0; k < a.ss.size(); ++k)
    EXPECT_NEAR(b.ss[k] * s, a.ss[k], 1e-6 * a.ss[k]);
}

struct SearchCase {
  const char* what;
  std::vector<TetShape> shapes;
};

TetShape shape(double x, double y, double z, double r) {
  return {{x, y, z}, 1.0, r};
}

TEST(TetPairSearch, GridFindsThePairsOfTheAllPairsScanInItsOrder) {
  std::vector<SearchCase> cases;
  const hyb::test::TetMesh cube = hyb::test::cubeTetMesh(8, 6, 5, 0.01, 0.4, 3);
  cases.push_back({"jittered cube", shapesOf(cube.p, cube.t)});
  // Sizes that differ by a factor of 50, so that the largest radius bounds a loose search.
  std::vector<TetShape> mixed = shapesOf(cube.p, cube.t);
  for (std::size_t i = 0; i < mixed.size(); i += 37)
    mixed[i].radius *= 50.0;
  cases.push_back({"mixed sizes", mixed});
  std::vector<TetShape> line;
  for (int i = 0; i < 800; ++i)
    line.push_back(shape(0.37 * i, 1.0, -2.0, 0.2 + 0.01 * (i % 7)));
  cases.push_back({"centroids on a line", line});
  // NaN, zero and infinite radii, infinite centroids: near nothing, or (infinite radius with a
  // finite centroid) near everything, which the grid leaves to the all-pairs scan.
  std::vector<TetShape> odd = line;
  const double inf = std::numeric_limits<double>::infinity();
  odd[3].radius = std::numeric_limits<double>::quiet_NaN();
  odd[5].radius = 0.0;
  odd[7].centroid.y = inf;
  cases.push_back({"NaN, zero radius, infinite centroid", odd});
  odd[11].radius = inf;
  cases.push_back({"one infinite radius", odd});

  for (const SearchCase& c : cases) {
    for (double radius : {1e-30, 1e-3, 0.7, 3.0, 25.0, 1e6}) {
      std::vector<TetPair> grid, scan;
      hyb::nearPairs(c.shapes, radius, grid);
      hyb::nearPairsAllPairs(c.shapes, radius, scan);
      ASSERT_EQ(grid.size(), scan.size()) << c.what << ", Radius " << radius;
      for (std::size_t k = 0; k < grid.size(); ++k) {
        ASSERT_TRUE(grid[k].m == scan[k].m && grid[k].n == scan[k].n)
            << c.what << ", Radius " << radius << ", entry " << k;
      }
    }
  }
}

// Every entry equals tetPairValue of its pair evaluated alone, bit for bit, on any number of
// threads: the values are independent of the way the table shares work.
TEST(TetPairTable, ValuesAreTheSameOnEveryThreadCount) {
  const hyb::test::TetMesh mesh = hyb::test::cubeTetMesh(6, 5, 4, 0.02, 0.3, 11);
  // A four-point rule with unequal weights.
  const std::vector<double> coeff = {0.58541020, 0.13819660, 0.13819660, 0.13819660,
                                     0.13819660, 0.58541020, 0.13819660, 0.13819660,
                                     0.13819660, 0.13819660, 0.58541020, 0.13819660,
                                     0.13819660, 0.13819660, 0.13819660, 0.58541020};
  const std::vector<double> weights = {0.2, 0.3, 0.1, 0.4};
  TetPairTable reference;
  ASSERT_TRUE(build(mesh.p, mesh.t, 3.0, reference, coeff, weights, 1).isOk());
  const std::vector<TetShape> shapes = shapesOf(mesh.p, mesh.t);
  const auto vertex = [&](int tet, int corner) { return &mesh.p[3 * mesh.t[4 * tet + corner]]; };
  for (std::size_t k = 0; k < reference.ss.size(); ++k) {
    const int m = reference.is[k], n = reference.js[k];
    const double alone = hyb::tetPairValue(
        vertex(m, 0), vertex(m, 1), vertex(m, 2), vertex(m, 3), shapes[m].volume, vertex(n, 0),
        vertex(n, 1), vertex(n, 2), vertex(n, 3), 4, coeff.data(), weights.data());
    ASSERT_EQ(std::memcmp(&alone, &reference.ss[k], sizeof alone), 0) << "entry " << k;
  }
  for (int threads : {2, 3, 8}) {
    TetPairTable t;
    ASSERT_TRUE(build(mesh.p, mesh.t, 3.0, t, coeff, weights, threads).isOk());
    EXPECT_EQ(t.is, reference.is);
    EXPECT_EQ(t.js, reference.js);
    EXPECT_EQ(std::memcmp(t.ss.data(), reference.ss.data(), t.ss.size() * sizeof(double)), 0)
        << threads << " threads";
  }
}

// The unit tetrahedron, then a second one that is degenerate in one of three ways.
TEST(TetPairTable, DegenerateTetrahedronInANearPairIsNamed) {
  struct Degenerate {
    const char* what;
    std::vector<double> extra; // vertices 5..8
    const char* reason;
  };
  const Degenerate cases[] = {
      {"two equal vertices", {2, 0, 0, 2, 0, 0, 2, 1, 0, 2, 0, 1}, "vertices in rows 1 and 2"},
      {"three vertices on a line", {2, 0, 0, 3, 0, 0, 4, 0, 0, 2, 0, 1}, "lie on one line"},
      {"four vertices in a plane", {2, 0, 0, 3, 0, 0, 2, 1, 0, 3, 1, 0}, "in one plane"},
  };
  for (const Degenerate& c : cases) {
    std::vector<double> p = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    p.insert(p.end(), c.extra.begin(), c.extra.end());
    TetPairTable table;
    const hyb::Status s = build(p, {0, 1, 2, 3, 4, 5, 6, 7}, 1.0, table);
    ASSERT_FALSE(s.isOk()) << c.what;
    EXPECT_NE(s.message().find("tetrahedron 2 (column 2 of T) is degenerate"), std::string::npos)
        << s.message();
    EXPECT_NE(s.message().find(c.reason), std::string::npos) << s.message();
    // In no near pair (Radius 0): no error.
    EXPECT_TRUE(build(p, {0, 1, 2, 3, 4, 5, 6, 7}, 0.0, table).isOk()) << c.what;
  }
  // A tetrahedron collapsed to a point has radius 0 and is near nothing.
  std::vector<double> p = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 5, 5};
  TetPairTable table;
  ASSERT_TRUE(build(p, {0, 1, 2, 3, 4, 4, 4, 4}, 1.0, table).isOk());
  EXPECT_EQ(table.is, (std::vector<int>{0}));
}

hyb::RealArray array(const std::vector<double>& v, std::size_t rows, std::size_t cols) {
  return {v.data(), rows, cols};
}

TEST(TetPairInput, ShapesAndIndicesAreChecked) {
  const std::vector<double> p(15, 0.0);
  const std::vector<double> t = {1, 2, 3, 4, 2, 3, 4, 5};
  const std::vector<double> coeff(8, 0.25);
  const std::vector<double> w = {0.5, 0.5};
  struct Bad {
    const char* what;
    hyb::RealArray p, t, coeff, w;
    const char* message;
  };
  const std::vector<double> t0 = {1, 2, 3, 0}, t6 = {1, 2, 3, 6}, tNaN = {1, 2, std::nan(""), 4};
  const Bad cases[] = {
      {"P with 2 rows", array(p, 2, 7), array(t, 4, 2), array(coeff, 4, 2), array(w, 1, 2),
       "P is 2 x 7; it must be 3 x Np"},
      {"P with 5 rows", array(p, 5, 3), array(t, 4, 2), array(coeff, 4, 2), array(w, 1, 2),
       "P is 5 x 3"},
      {"T with 3 rows", array(p, 3, 5), array(t, 3, 2), array(coeff, 4, 2), array(w, 1, 2),
       "T is 3 x 2; it must be 4 x Nt"},
      {"T with 8 rows", array(p, 3, 5), array(t, 8, 1), array(coeff, 4, 2), array(w, 1, 2),
       "T is 8 x 1"},
      {"index 0", array(p, 3, 5), array(t0, 4, 1), array(coeff, 4, 2), array(w, 1, 2),
       "T(4) = 0 is outside 1..5"},
      {"index above Np", array(p, 3, 5), array(t6, 4, 1), array(coeff, 4, 2), array(w, 1, 2),
       "T(4) = 6 is outside 1..5"},
      {"NaN index", array(p, 3, 5), array(tNaN, 4, 1), array(coeff, 4, 2), array(w, 1, 2),
       "T(3) = nan is outside 1..5"},
      {"coeffT too short", array(p, 3, 5), array(t, 4, 2), array(coeff, 4, 1), array(w, 1, 2),
       "coeffT holds 4 values but needs at least 8"},
      {"coeffT transposed", array(p, 3, 5), array(t, 4, 2), array(coeff, 2, 4), array(w, 1, 2),
       "coeffT is 2 x 4"},
      {"coeffT of 7 values", array(p, 3, 5), array(t, 4, 2), array(coeff, 1, 7), array(w, 1, 1),
       nullptr},
      {"weightsT column", array(p, 3, 5), array(t, 4, 2), array(coeff, 4, 2), array(w, 2, 1),
       "weightsT is a 2 x 1 column; it must be a 1 x Nq row"},
      {"weightsT 0 x 2", array(p, 3, 5), array(t, 4, 2), array(coeff, 4, 2), array(w, 0, 2),
       "weightsT holds 0 values"},
  };
  for (const Bad& c : cases) {
    hyb::TetPairInput in;
    const hyb::Status s = hyb::readTetPairInput(c.p, c.t, c.coeff, c.w, in);
    if (c.message == nullptr) { // a 1 x 7 coeffT holds the 4 values of one point
      EXPECT_TRUE(s.isOk()) << c.what << ": " << s.message();
      continue;
    }
    ASSERT_FALSE(s.isOk()) << c.what;
    EXPECT_EQ(s.message().rfind(c.message, 0), 0u) << c.what << ": " << s.message();
  }

  hyb::TetPairInput in;
  ASSERT_TRUE(
      hyb::readTetPairInput(array(p, 3, 5), array(t, 4, 2), array(coeff, 4, 1), array(w, 1, 1), in)
          .isOk());
  EXPECT_EQ(in.tetCount, 2);
  EXPECT_EQ(in.ruleSize, 1);
  EXPECT_EQ(in.vertices, (std::vector<int>{0, 1, 2, 3, 1, 2, 3, 4}));
  // No tetrahedra: P and T are not read, whatever their shape.
  ASSERT_TRUE(
      hyb::readTetPairInput(array(p, 0, 0), array(t, 0, 0), array(coeff, 4, 1), array(w, 1, 1), in)
          .isOk());
  EXPECT_EQ(in.tetCount, 0);
}

} // namespace
