#include "near_pairs.hpp"

#include "cell_grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace hyb {

void nearPairs(const std::vector<double>& centroid, const std::vector<double>& radius,
               double factor, std::vector<std::vector<int>>& partners) {
  const std::size_t nt = radius.size();
  partners.assign(nt, {});
  if (nt < 2 || factor <= 0.0)
    return;
  const double rmax = *std::max_element(radius.begin(), radius.end());
  const CellGrid grid(centroid.data(), nt, 2.0 * factor * rmax);
  const std::int64_t count = static_cast<std::int64_t>(nt);
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(dynamic, 64)
#endif
  for (std::int64_t ii = 0; ii < count; ++ii) {
    const std::size_t i = static_cast<std::size_t>(ii);
    std::vector<int>& list = partners[i];
    grid.forEachNear(centroid.data() + 3 * i, [&](std::size_t j) {
      if (j <= i)
        return;
      double d[3];
      for (int c = 0; c < 3; ++c)
        d[c] = centroid[3 * j + c] - centroid[3 * i + c];
      if (std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) <= factor * (radius[i] + radius[j]))
        list.push_back(static_cast<int>(j));
    });
    std::sort(list.begin(), list.end());
  }
}

} // namespace hyb
