#include "cell_grid.hpp"

namespace hyb {

CellGrid::CellGrid(const double* points, std::size_t count, double cell, const double* alsoCovered,
                   std::size_t alsoCoveredCount)
    : lo_{points[0], points[1], points[2]}, cell_(std::max(cell, 1e-300)), cells_(count) {
  for (std::size_t i = 0; i < count; ++i)
    for (int c = 0; c < 3; ++c)
      lo_[c] = std::min(lo_[c], points[3 * i + static_cast<std::size_t>(c)]);
  for (std::size_t i = 0; i < alsoCoveredCount; ++i)
    for (int c = 0; c < 3; ++c)
      lo_[c] = std::min(lo_[c], alsoCovered[3 * i + static_cast<std::size_t>(c)]);
  for (std::size_t i = 0; i < count; ++i) {
    const double* x = points + 3 * i;
    cells_[i] = {key(cellOf(x, 0), cellOf(x, 1), cellOf(x, 2)), static_cast<int>(i)};
  }
  std::sort(cells_.begin(), cells_.end());
}

} // namespace hyb
