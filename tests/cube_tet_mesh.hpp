// A box of nx x ny x nz cubes of side h, each split into five tetrahedra (four corners and a
// central one, mirrored in alternate cubes so that the faces match), with the grid points moved
// by a reproducible jitter. Used by the tests and the benchmark of the near-pair table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hyb::test {

struct TetMesh {
  std::vector<double> p;  // 3 x Np
  std::vector<int> t;     // 4 x Nt, 0-based
  int tetCount() const { return static_cast<int>(t.size() / 4); }
};

inline TetMesh cubeTetMesh(int nx, int ny, int nz, double h, double jitter, std::uint64_t seed) {
  TetMesh mesh;
  std::uint64_t state = seed * 6364136223846793005ULL + 1442695040888963407ULL;
  const auto uniform = [&state]() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0) - 0.5;
  };
  const auto id = [&](int i, int j, int k) { return (k * (ny + 1) + j) * (nx + 1) + i; };
  for (int k = 0; k <= nz; ++k) {
    for (int j = 0; j <= ny; ++j) {
      for (int i = 0; i <= nx; ++i) {
        mesh.p.push_back(h * (i + jitter * uniform()));
        mesh.p.push_back(h * (j + jitter * uniform()));
        mesh.p.push_back(h * (k + jitter * uniform()));
      }
    }
  }
  // Corners of a cube as (dx, dy, dz) bits: c[b] with b = dx + 2 dy + 4 dz.
  static const int kEven[5][4] = {{0, 1, 2, 4}, {3, 2, 1, 7}, {5, 4, 7, 1}, {6, 7, 4, 2},
                                  {1, 2, 4, 7}};
  static const int kOdd[5][4] = {{1, 0, 3, 5}, {2, 3, 0, 6}, {4, 5, 6, 0}, {7, 6, 5, 3},
                                 {0, 3, 5, 6}};
  for (int k = 0; k < nz; ++k) {
    for (int j = 0; j < ny; ++j) {
      for (int i = 0; i < nx; ++i) {
        const auto& split = (i + j + k) % 2 == 0 ? kEven : kOdd;
        for (const auto& tet : split) {
          for (int b : tet) mesh.t.push_back(id(i + (b & 1), j + ((b >> 1) & 1), k + (b >> 2)));
        }
      }
    }
  }
  return mesh;
}

} // namespace hyb::test
