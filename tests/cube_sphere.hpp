// The unit sphere from the six faces of [-1, 1]^3, n x n cells each, two triangles per cell
// (12 n^2 triangles, 18 n^2 edges): a closed surface of nearly uniform cells.
#pragma once

#include <array>
#include <cmath>
#include <map>
#include <vector>

namespace hyb::testing {

struct CubeSphere {
  std::vector<std::array<double, 3>> vertices;
  std::vector<std::array<int, 3>> triangles; // 0-based
};

inline CubeSphere cubeSphereSurface(int n) {
  CubeSphere s;
  std::map<std::array<int, 3>, int> index;
  auto vertex = [&](std::array<int, 3> g) {
    const auto it = index.find(g);
    if (it != index.end())
      return it->second;
    double x[3];
    for (int d = 0; d < 3; ++d)
      x[d] = -1.0 + 2.0 * g[static_cast<std::size_t>(d)] / n;
    const double r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    s.vertices.push_back({x[0] / r, x[1] / r, x[2] / r});
    const int id = static_cast<int>(s.vertices.size()) - 1;
    index[g] = id;
    return id;
  };
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side <= n; side += n) {
      for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
          auto at = [&](int a, int b) {
            std::array<int, 3> g{};
            g[static_cast<std::size_t>(axis)] = side;
            g[static_cast<std::size_t>((axis + 1) % 3)] = a;
            g[static_cast<std::size_t>((axis + 2) % 3)] = b;
            return vertex(g);
          };
          const int v00 = at(i, j), v10 = at(i + 1, j), v11 = at(i + 1, j + 1), v01 = at(i, j + 1);
          s.triangles.push_back({v00, v10, v11});
          s.triangles.push_back({v00, v11, v01});
        }
      }
    }
  }
  return s;
}

} // namespace hyb::testing
