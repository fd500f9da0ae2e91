#include "near_pairs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace hyb {

void nearPairs(const std::vector<double>& centroid, const std::vector<double>& radius,
               double factor, std::vector<std::vector<int>>& partners) {
  const std::size_t nt = radius.size();
  partners.assign(nt, {});
  if (nt < 2 || factor <= 0.0)
    return;
  const double rmax = *std::max_element(radius.begin(), radius.end());
  const double cell = std::max(2.0 * factor * rmax, 1e-300);
  double lo[3] = {centroid[0], centroid[1], centroid[2]};
  for (std::size_t i = 0; i < nt; ++i)
    for (int c = 0; c < 3; ++c)
      lo[c] = std::min(lo[c], centroid[3 * i + c]);
  auto cellOf = [&](std::size_t i, int c) {
    return static_cast<std::int64_t>(std::floor((centroid[3 * i + c] - lo[c]) / cell));
  };
  auto key = [](std::int64_t x, std::int64_t y, std::int64_t z) {
    return (x * 2097152 + y) * 2097152 + z; // 21 bits per axis
  };
  std::vector<std::pair<std::int64_t, int>> cells(nt);
  for (std::size_t i = 0; i < nt; ++i) {
    cells[i] = {key(cellOf(i, 0), cellOf(i, 1), cellOf(i, 2)), static_cast<int>(i)};
  }
  std::sort(cells.begin(), cells.end());
  const std::int64_t count = static_cast<std::int64_t>(nt);
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(dynamic, 64)
#endif
  for (std::int64_t ii = 0; ii < count; ++ii) {
    const std::size_t i = static_cast<std::size_t>(ii);
    const std::int64_t cx = cellOf(i, 0), cy = cellOf(i, 1), cz = cellOf(i, 2);
    std::vector<int>& list = partners[i];
    for (std::int64_t dx = -1; dx <= 1; ++dx)
      for (std::int64_t dy = -1; dy <= 1; ++dy)
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
          if (cx + dx < 0 || cy + dy < 0 || cz + dz < 0)
            continue;
          const std::int64_t k = key(cx + dx, cy + dy, cz + dz);
          auto range =
              std::equal_range(cells.begin(), cells.end(), std::make_pair(k, 0),
                               [](const auto& a, const auto& b) { return a.first < b.first; });
          for (auto it = range.first; it != range.second; ++it) {
            const std::size_t j = static_cast<std::size_t>(it->second);
            if (j <= i)
              continue;
            double d[3];
            for (int c = 0; c < 3; ++c)
              d[c] = centroid[3 * j + c] - centroid[3 * i + c];
            if (std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) <= factor * (radius[i] + radius[j]))
              list.push_back(static_cast<int>(j));
          }
        }
    std::sort(list.begin(), list.end());
  }
}


} // namespace hyb
