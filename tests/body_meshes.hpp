// Small tetrahedral meshes for the body tests: a Kuhn-split block of cubes, a ball mapped from it,
// a block with a cubic cavity, and a torus of square cross-section.
#pragma once

#include "body_geom.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace bodytest {

struct Mesh {
  std::vector<double> P; // 3 x Np
  std::vector<int> T;    // 4 x Nt, 0-based
  int vertices() const { return static_cast<int>(P.size() / 3); }
  int tets() const { return static_cast<int>(T.size() / 4); }
};

// The six tetrahedra of a cube along its main diagonal (Kuhn): conforming between translated
// cubes. corner(a, b, c) gives the vertex number of the cube corner with offsets a, b, c.
inline void kuhnCube(const std::function<int(int, int, int)>& corner, std::vector<int>& T) {
  static constexpr int perm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                     {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& p : perm) {
    std::array<int, 3> o = {0, 0, 0};
    T.push_back(corner(0, 0, 0));
    for (int s = 0; s < 3; ++s) {
      o[static_cast<std::size_t>(p[s])] = 1;
      T.push_back(corner(o[0], o[1], o[2]));
    }
  }
}

// n x n x n cubes on [-1, 1]^3, keeping the cubes for which keep(i, j, k) holds.
inline Mesh block(int n, const std::function<bool(int, int, int)>& keep = nullptr) {
  Mesh m;
  const int s = n + 1;
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i)
        m.P.insert(m.P.end(), {-1.0 + 2.0 * i / n, -1.0 + 2.0 * j / n, -1.0 + 2.0 * k / n});
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        if (keep && !keep(i, j, k))
          continue;
        kuhnCube([&](int a, int b, int c) { return (i + a) + s * ((j + b) + s * (k + c)); }, m.T);
      }
  return m;
}

// A ball of the given radius and centre: the block mapped radially, x -> x |x|_inf / |x|_2.
inline Mesh ball(int n, double radius, std::array<double, 3> centre = {0, 0, 0}) {
  Mesh m = block(n);
  for (std::size_t v = 0; v < m.P.size(); v += 3) {
    double* x = &m.P[v];
    const double inf = std::max({std::fabs(x[0]), std::fabs(x[1]), std::fabs(x[2])});
    const double two = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    const double f = two > 0 ? inf / two : 0;
    for (int c = 0; c < 3; ++c)
      x[c] = centre[static_cast<std::size_t>(c)] + radius * f * x[c];
  }
  return m;
}

// A torus of square cross-section: nr x nz cells across, nphi cells around (nphi >= 3).
inline Mesh torus(int nr, int nz, int nphi, double major, double half) {
  Mesh m;
  const double pi = std::acos(-1.0);
  for (int k = 0; k < nphi; ++k)
    for (int j = 0; j <= nz; ++j)
      for (int i = 0; i <= nr; ++i) {
        const double r = major - half + 2 * half * i / nr;
        const double z = -half + 2 * half * j / nz;
        const double phi = 2 * pi * k / nphi;
        m.P.insert(m.P.end(), {r * std::cos(phi), r * std::sin(phi), z});
      }
  const int layer = (nr + 1) * (nz + 1);
  for (int k = 0; k < nphi; ++k)
    for (int j = 0; j < nz; ++j)
      for (int i = 0; i < nr; ++i)
        kuhnCube([&](int a, int b,
                     int c) { return (i + a) + (nr + 1) * (j + b) + layer * ((k + c) % nphi); },
                 m.T);
  return m;
}

// The builder's input for mesh m with per-tetrahedron materials; the arrays must outlive it.
inline hyb::BodyMeshInput bodyInput(const Mesh& m, const std::vector<double>& epsR,
                                    const std::vector<double>& tanD, double epsilon) {
  hyb::BodyMeshInput in;
  in.vertexCount = m.vertices();
  in.P = m.P.data();
  in.tetCount = m.tets();
  in.T = m.T.data();
  in.epsilonR = epsR.data();
  in.tanDelta = tanD.data();
  in.epsilon = epsilon;
  return in;
}

} // namespace bodytest
