// Triangle pairs whose centroids lie within a multiple of their radii: the near pairs of the
// static pair table and the band of the accurate fill.
#pragma once

#include <vector>

namespace hyb {

// Uniform-grid search: partners[i] lists, ascending, every j > i with
// |c_i - c_j| <= factor (r_i + r_j); centroid holds 3 values per triangle, radius one.
void nearPairs(const std::vector<double>& centroid, const std::vector<double>& radius,
               double factor, std::vector<std::vector<int>>& partners);

} // namespace hyb
