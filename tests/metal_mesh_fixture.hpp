// Generated metal surface meshes for the tests and benchmarks: triangles with their edge basis
// functions, centroid and quadrature data and a self-and-near static pair table.
#pragma once

#include "constants.hpp"
#include "metal_geom.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <map>
#include <utility>
#include <vector>

namespace hyb::testing {

using Vec3 = std::array<double, 3>;

// Constants chosen freely (not derived from a medium) so that cVector and cScalar are independent.
inline FrequencyConstants testConstants() {
  FrequencyConstants f;
  f.kRe = 20.9;
  f.kIm = 0.7;
  f.cVector = {-3.1e-4, 2.3e-2};
  f.cScalar = {4.0e1, -1.9e2};
  return f;
}

inline Vec3 sub(const Vec3& a, const Vec3& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline double dot(const Vec3& a, const Vec3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline double norm(const Vec3& a) {
  return std::sqrt(dot(a, a));
}

// A triangle rule in barycentric coordinates with averaging weights (they sum to 1).
struct TriangleRule {
  std::vector<Vec3> bary;
  std::vector<double> weights;
};

inline TriangleRule threePointRule() {
  const double a = 2.0 / 3.0, b = 1.0 / 6.0;
  return {{{a, b, b}, {b, a, b}, {b, b, a}}, {1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0}};
}

// Degree-4 six-point rule.
inline TriangleRule sixPointRule() {
  const double a = 0.445948490915965, b = 1.0 - 2.0 * a;
  const double c = 0.091576213509771, d = 1.0 - 2.0 * c;
  const double wa = 0.223381589678011, wc = (1.0 - 3.0 * wa) / 3.0;
  return {{{b, a, a}, {a, b, a}, {a, a, b}, {d, c, c}, {c, d, c}, {c, c, d}},
          {wa, wa, wa, wc, wc, wc}};
}

struct MetalMesh {
  std::vector<Vec3> vertices;
  std::vector<std::array<int, 3>> triangles;
  // geom fields, laid out as the struct holds them.
  std::vector<double> triP, triM, verP, verM, edgeLength;
  std::vector<double> areaF, pointsFC, pointsFCRho, pointsM, pointsMRho, wM;
  std::vector<double> ttIS, ttJS, ttSS, ttRS;
  int orderM = 0;

  int triangleCount() const { return static_cast<int>(triangles.size()); }
  int edgeCount() const { return static_cast<int>(triP.size()); }
  Vec3 vertex(int t, int v) const {
    return vertices[static_cast<std::size_t>(
        triangles[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)])];
  }
  Vec3 centroid(int t) const {
    const Vec3 a = vertex(t, 0), b = vertex(t, 1), c = vertex(t, 2);
    return {(a[0] + b[0] + c[0]) / 3.0, (a[1] + b[1] + c[1]) / 3.0, (a[2] + b[2] + c[2]) / 3.0};
  }

  static RealArray row(const std::vector<double>& v) { return {v.data(), 1, v.size()}; }

  MetalGeomInput input() const {
    MetalGeomInput in;
    in.trianglesTotal = triangleCount();
    in.edgesTotal = edgeCount();
    in.triP = row(triP);
    in.triM = row(triM);
    in.verP = row(verP);
    in.verM = row(verM);
    in.edgeLength = row(edgeLength);
    in.pointsFC = row(pointsFC);
    in.pointsFCRho = row(pointsFCRho);
    in.orderM = orderM;
    in.pointsM = row(pointsM);
    in.pointsMRho = row(pointsMRho);
    in.wM = row(wM);
    in.ttIS = row(ttIS);
    in.ttJS = row(ttJS);
    in.ttSS = row(ttSS);
    in.ttRS = row(ttRS);
    return in;
  }

  void clearTable() {
    ttIS.clear();
    ttJS.clear();
    ttSS.clear();
    ttRS.clear();
  }
  // Appends entry (I, J) with its static values; rs(a, b) at a + 3b, a a vertex of J.
  void addEntry(int i, int j, double ss, const std::array<double, 9>& rs) {
    ttIS.push_back(i);
    ttJS.push_back(j);
    ttSS.push_back(ss);
    ttRS.insert(ttRS.end(), rs.begin(), rs.end());
  }
};

// Fills the per-triangle fields and, from the sides shared by two triangles, the edge basis
// functions: plus triangle the lower-numbered one, in order of first appearance of the side.
inline void completeMesh(MetalMesh& mesh, const TriangleRule& rule) {
  const int nt = mesh.triangleCount();
  const int m = static_cast<int>(rule.weights.size());
  mesh.orderM = m;
  mesh.wM = rule.weights;
  mesh.areaF.clear();
  mesh.pointsFC.clear();
  mesh.pointsFCRho.clear();
  mesh.pointsM.clear();
  mesh.pointsMRho.clear();
  for (int t = 0; t < nt; ++t) {
    const Vec3 c = mesh.centroid(t);
    const Vec3 u = sub(mesh.vertex(t, 1), mesh.vertex(t, 0));
    const Vec3 w = sub(mesh.vertex(t, 2), mesh.vertex(t, 0));
    const Vec3 x = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                    u[0] * w[1] - u[1] * w[0]};
    mesh.areaF.push_back(0.5 * norm(x));
    mesh.pointsFC.insert(mesh.pointsFC.end(), c.begin(), c.end());
    for (int v = 0; v < 3; ++v) {
      const Vec3 r = sub(c, mesh.vertex(t, v));
      mesh.pointsFCRho.insert(mesh.pointsFCRho.end(), r.begin(), r.end());
    }
    std::vector<Vec3> pts;
    for (int k = 0; k < m; ++k) {
      Vec3 p{0, 0, 0};
      for (int v = 0; v < 3; ++v) {
        const Vec3 q = mesh.vertex(t, v);
        for (int i = 0; i < 3; ++i)
          p[static_cast<std::size_t>(i)] +=
              rule.bary[static_cast<std::size_t>(k)][static_cast<std::size_t>(v)] *
              q[static_cast<std::size_t>(i)];
      }
      pts.push_back(p);
      mesh.pointsM.insert(mesh.pointsM.end(), p.begin(), p.end());
    }
    for (int v = 0; v < 3; ++v) {
      for (int k = 0; k < m; ++k) {
        const Vec3 r = sub(pts[static_cast<std::size_t>(k)], mesh.vertex(t, v));
        mesh.pointsMRho.insert(mesh.pointsMRho.end(), r.begin(), r.end());
      }
    }
  }
  std::map<std::pair<int, int>, std::pair<int, int>> firstSide; // side -> (triangle, free vertex)
  mesh.triP.clear();
  mesh.triM.clear();
  mesh.verP.clear();
  mesh.verM.clear();
  mesh.edgeLength.clear();
  for (int t = 0; t < nt; ++t) {
    const auto& tri = mesh.triangles[static_cast<std::size_t>(t)];
    for (int v = 0; v < 3; ++v) {
      int a = tri[static_cast<std::size_t>((v + 1) % 3)];
      int b = tri[static_cast<std::size_t>((v + 2) % 3)];
      if (a > b)
        std::swap(a, b);
      const auto it = firstSide.find({a, b});
      if (it == firstSide.end()) {
        firstSide[{a, b}] = {t, v};
        continue;
      }
      mesh.triP.push_back(it->second.first + 1);
      mesh.verP.push_back(it->second.second + 1);
      mesh.triM.push_back(t + 1);
      mesh.verM.push_back(v + 1);
      mesh.edgeLength.push_back(norm(sub(mesh.vertices[static_cast<std::size_t>(a)],
                                         mesh.vertices[static_cast<std::size_t>(b)])));
    }
  }
}

// Self pairs of every triangle and every pair of distinct triangles whose centroids are closer
// than `radius`, listed once as (I, J) with I > J. The static values are plausible one-point
// estimates of the 1/R averages (a near pair: 1/d at the centroid distance d; a self pair: 3.5 /
// sqrt(area), of the order of the exact average), not exact integrals.
inline void addNearTable(MetalMesh& mesh, double radius) {
  mesh.clearTable();
  const int nt = mesh.triangleCount();
  for (int i = 0; i < nt; ++i) {
    for (int j = 0; j <= i; ++j) {
      const Vec3 ci = mesh.centroid(i), cj = mesh.centroid(j);
      const double d = norm(sub(ci, cj));
      if (i != j && d >= radius)
        continue;
      const double inv =
          i == j ? 3.5 / std::sqrt(mesh.areaF[static_cast<std::size_t>(i)]) : 1.0 / d;
      std::array<double, 9> rs{};
      for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
          const Vec3 ra = sub(cj, mesh.vertex(j, a)), rb = sub(ci, mesh.vertex(i, b));
          rs[static_cast<std::size_t>(a + 3 * b)] = inv * dot(ra, rb);
        }
      }
      mesh.addEntry(i, j, inv, rs);
    }
  }
}

// A rectangular lx x ly plate of nx x ny cells, each split into two triangles, lifted by
// z = warp x y so that it is not planar.
inline MetalMesh plate(int nx, int ny, double lx, double ly, double warp,
                       const TriangleRule& rule) {
  MetalMesh mesh;
  for (int j = 0; j <= ny; ++j) {
    for (int i = 0; i <= nx; ++i) {
      const double x = lx * i / nx, y = ly * j / ny;
      mesh.vertices.push_back({x, y, warp * x * y});
    }
  }
  auto id = [nx](int i, int j) { return j * (nx + 1) + i; };
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      mesh.triangles.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
      mesh.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
    }
  }
  completeMesh(mesh, rule);
  return mesh;
}

} // namespace hyb::testing
