// The cell grid of the near-pair searches against a scan of all points: every point within one
// cell side of the asking point in each axis is visited once, none farther than two sides.
// Fails when a neighbouring cell is skipped or walked twice, or an asker outside the points misses.
#include "cell_grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

struct GridCase {
  std::string name;
  std::vector<double> points, askers; // askers: extra points that ask, covered by the corner
  double cell;
};

std::vector<double> cloud(int count, double lo, double hi, bool flat, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> p;
  for (int i = 0; i < count; ++i)
    for (int c = 0; c < 3; ++c)
      p.push_back(flat && c == 2 ? 0.0 : u(rng));
  return p;
}

std::vector<GridCase> gridCases() {
  std::vector<GridCase> cases;
  cases.push_back({"cloud", cloud(400, -1.3, 2.1, false, 1), {}, 0.37});
  // Points on the cell faces of a lattice: the floor of an exact multiple of the side.
  std::vector<double> lattice;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      for (int k = 0; k < 3; ++k)
        lattice.insert(lattice.end(), {0.25 * i, 0.25 * j, 0.25 * k});
  cases.push_back({"lattice", lattice, {}, 0.25});
  cases.push_back({"plate", cloud(300, 0.0, 1.0, true, 2), {}, 0.2});
  cases.push_back({"one place", std::vector<double>(30, 0.5), {}, 0.0});
  // Askers below and beside the points set the corner.
  cases.push_back(
      {"askers outside", cloud(200, 0.0, 1.0, false, 3), cloud(60, -0.6, 1.5, false, 4), 0.3});
  return cases;
}

class CellGridTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(CellGridTest, VisitsEveryNearPointOnce) {
  const GridCase& g = GetParam();
  const std::size_t n = g.points.size() / 3, na = g.askers.size() / 3;
  const hyb::CellGrid grid(g.points.data(), n, g.cell, g.askers.empty() ? nullptr : g.askers.data(),
                           na);
  std::vector<double> askers = g.points;
  askers.insert(askers.end(), g.askers.begin(), g.askers.end());
  for (std::size_t a = 0; a < askers.size() / 3; ++a) {
    const double* x = askers.data() + 3 * a;
    std::vector<int> seen(n, 0);
    grid.forEachNear(x, [&](std::size_t j) {
      ASSERT_LT(j, n);
      ++seen[j];
    });
    for (std::size_t j = 0; j < n; ++j) {
      double far = 0; // largest axis distance, in cell sides
      for (int c = 0; c < 3; ++c)
        far = std::max(far, std::abs(g.points[3 * j + c] - x[c]));
      ASSERT_LE(seen[j], 1) << g.name << ": asker " << a << " saw " << j << " twice";
      if (far <= g.cell) {
        ASSERT_EQ(seen[j], 1) << g.name << ": asker " << a << " missed " << j;
      }
      if (far > 2 * g.cell + 1e-12) {
        ASSERT_EQ(seen[j], 0) << g.name << ": asker " << a << " saw the far " << j;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CellGridTest, ::testing::ValuesIn(gridCases()),
                         [](const ::testing::TestParamInfo<GridCase>& p) {
                           std::string s = p.param.name;
                           std::replace(s.begin(), s.end(), ' ', '_');
                           return s;
                         });

} // namespace
