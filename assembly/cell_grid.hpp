// A uniform grid of cubic cells over points in space, for finding the points near a given one:
// the near-pair searches of the metal triangles and of the metal-dielectric coupling.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace hyb {

class CellGrid {
public:
  // The `count` (at least one) points, 3 coordinates each, in cells of side `cell` (raised to
  // 1e-300, so that points all in one place still divide) counted from the lowest corner of these
  // points and of the `alsoCoveredCount` points `alsoCovered` (those that will ask, if others).
  CellGrid(const double* points, std::size_t count, double cell,
           const double* alsoCovered = nullptr, std::size_t alsoCoveredCount = 0);

  // Calls visit(j) for every point j in the 27 cells around the cell of x (x covered by the
  // corner): cell by cell (offsets -1..1 in x, then y, then z fastest), ascending j in a cell.
  // Every point within one cell side of x in each axis is among them.
  template <typename Visit> void forEachNear(const double* x, Visit&& visit) const {
    const std::int64_t cx = cellOf(x, 0), cy = cellOf(x, 1), cz = cellOf(x, 2);
    const std::int64_t z0 = std::max<std::int64_t>(cz - 1, 0), z1 = cz + 1;
    // The cells z0..z1 of one (x, y) column have consecutive keys: one search for the three.
    for (std::int64_t dx = -1; dx <= 1; ++dx)
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        if (cx + dx < 0 || cy + dy < 0 || z1 < 0)
          continue;
        const auto first = std::lower_bound(
            cells_.begin(), cells_.end(), key(cx + dx, cy + dy, z0),
            [](const std::pair<std::int64_t, int>& a, std::int64_t k) { return a.first < k; });
        const std::int64_t last = key(cx + dx, cy + dy, z1);
        for (auto it = first; it != cells_.end() && it->first <= last; ++it)
          visit(static_cast<std::size_t>(it->second));
      }
  }

private:
  std::int64_t cellOf(const double* x, int axis) const {
    return static_cast<std::int64_t>(std::floor((x[axis] - lo_[axis]) / cell_));
  }
  static std::int64_t key(std::int64_t x, std::int64_t y, std::int64_t z) {
    return (x * 2097152 + y) * 2097152 + z; // 21 bits per axis
  }

  double lo_[3];
  double cell_;
  std::vector<std::pair<std::int64_t, int>> cells_; // (cell key, point), sorted
};

} // namespace hyb
