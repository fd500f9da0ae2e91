#include "surface_mesh.hpp"

#include "near_pairs.hpp"
#include "triangle_rules.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

namespace hyb {
namespace {

struct Side {
  std::int64_t a, b; // vertex numbers, a < b (0-based)
  int triangle;
  int opposite; // position 0..2 of the vertex opposite the side
};

double norm3(const double* v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

Status readTriangles(const RealArray& P, const RealArray& t, std::vector<int>& vertex) {
  if (P.rows != 3 && P.size() > 0) {
    return Status::error("P must be 3 x Np (one column x, y, z per vertex), got " +
                         std::to_string(P.rows) + " rows");
  }
  if (t.rows != 3 && t.rows != 4 && t.size() > 0) {
    return Status::error("t must be 3 x NT or 4 x NT (one column of vertex numbers per "
                         "triangle), got " +
                         std::to_string(t.rows) + " rows");
  }
  for (std::size_t i = 0; i < P.size(); ++i) {
    if (!std::isfinite(P[i])) {
      return Status::error("P(" + std::to_string(i % 3 + 1) + ", " + std::to_string(i / 3 + 1) +
                           ") is not finite");
    }
  }
  const std::size_t np = P.size() > 0 ? P.cols : 0;
  const std::size_t nt = t.size() > 0 ? t.cols : 0;
  if (nt > static_cast<std::size_t>(kMaxCount / 9))
    return Status::error("t has too many triangles");
  if (np > static_cast<std::size_t>(kMaxCount))
    return Status::error("P has too many vertices");
  vertex.assign(3 * nt, 0);
  for (std::size_t k = 0; k < nt; ++k) {
    const RealArray column{t.data + t.rows * k, 3, 1};
    HYB_RETURN_IF_ERROR(readIndices(column, 3, 1, 0, static_cast<int>(np) - 1,
                                    "t(:, " + std::to_string(k + 1) + ")", &vertex[3 * k]));
    const int* q = &vertex[3 * k];
    if (q[0] == q[1] || q[1] == q[2] || q[0] == q[2]) {
      return Status::error("triangle " + std::to_string(k + 1) + " (column of t) repeats a vertex");
    }
  }
  // The same three vertices twice would put two basis functions on one pair of coincident sheets.
  std::vector<std::pair<std::array<int, 3>, std::size_t>> sorted(nt);
  for (std::size_t k = 0; k < nt; ++k) {
    std::array<int, 3> q = {vertex[3 * k], vertex[3 * k + 1], vertex[3 * k + 2]};
    std::sort(q.begin(), q.end());
    sorted[k] = {q, k};
  }
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t k = 1; k < nt; ++k) {
    if (sorted[k].first == sorted[k - 1].first) {
      return Status::error("triangles " + std::to_string(sorted[k - 1].second + 1) + " and " +
                           std::to_string(sorted[k].second + 1) +
                           " (columns of t) have the same three vertices");
    }
  }
  return Status::ok();
}

} // namespace

Status buildSurfaceMesh(const RealArray& P, const RealArray& t, const SurfaceMeshOptions& options,
                        SurfaceMesh& out) {
  out = SurfaceMesh();
  if (!triangleRuleAvailable(options.orderM)) {
    return Status::error("OrderM = " + std::to_string(options.orderM) +
                         " is not offered: use 1, 3, 6, 7 or 12 points per triangle");
  }
  if (!(options.nearFactor >= 0.0) || !std::isfinite(options.nearFactor)) {
    return Status::error("NearFactor must be a finite number >= 0");
  }
  std::vector<int> vertex;
  HYB_RETURN_IF_ERROR(readTriangles(P, t, vertex));
  const std::size_t nt = vertex.size() / 3;
  out.triangleCount = static_cast<int>(nt);
  out.vertexCount = P.size() > 0 ? P.cols : 0;
  out.P.assign(P.data, P.data + P.size());
  out.t.resize(4 * nt);
  for (std::size_t k = 0; k < nt; ++k) {
    for (std::size_t v = 0; v < 3; ++v)
      out.t[4 * k + v] = vertex[3 * k + v] + 1.0;
    out.t[4 * k + 3] = t.rows == 4 ? t[4 * k + 3] : 1.0;
  }

  // Triangle geometry.
  const TriangleRule rule = triangleRule(options.orderM);
  const std::size_t m = static_cast<std::size_t>(rule.size());
  out.orderM = rule.size();
  out.wM = rule.weight;
  out.areaF.resize(nt);
  out.pointsFC.resize(3 * nt);
  out.pointsFCRho.resize(9 * nt);
  out.pointsM.resize(3 * m * nt);
  out.pointsMRho.resize(9 * m * nt);
  std::vector<double> corners(9 * nt), radius(nt);
  for (std::size_t k = 0; k < nt; ++k) {
    double* c = &corners[9 * k];
    for (std::size_t v = 0; v < 3; ++v)
      for (std::size_t i = 0; i < 3; ++i)
        c[3 * v + i] = P[3 * static_cast<std::size_t>(vertex[3 * k + v]) + i];
    const double e1[3] = {c[3] - c[0], c[4] - c[1], c[5] - c[2]};
    const double e2[3] = {c[6] - c[0], c[7] - c[1], c[8] - c[2]};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                         e1[0] * e2[1] - e1[1] * e2[0]};
    const double area = 0.5 * norm3(n);
    const double scale = std::max(norm3(e1), norm3(e2));
    if (!(area > 1e-12 * scale * scale)) {
      return Status::error("triangle " + std::to_string(k + 1) +
                           " (column of t) has zero area: its vertices are collinear");
    }
    out.areaF[k] = area;
    double fc[3];
    for (std::size_t i = 0; i < 3; ++i) {
      fc[i] = (c[i] + c[3 + i] + c[6 + i]) / 3.0;
      out.pointsFC[3 * k + i] = fc[i];
    }
    for (std::size_t v = 0; v < 3; ++v) {
      double d[3];
      for (std::size_t i = 0; i < 3; ++i) {
        d[i] = fc[i] - c[3 * v + i];
        out.pointsFCRho[9 * k + 3 * v + i] = d[i];
      }
      radius[k] = std::max(radius[k], norm3(d));
    }
    for (std::size_t q = 0; q < m; ++q) {
      const double* l = &rule.lambda[3 * q];
      double x[3];
      for (std::size_t i = 0; i < 3; ++i) {
        x[i] = l[0] * c[i] + l[1] * c[3 + i] + l[2] * c[6 + i];
        out.pointsM[3 * (m * k + q) + i] = x[i];
      }
      for (std::size_t v = 0; v < 3; ++v)
        for (std::size_t i = 0; i < 3; ++i)
          out.pointsMRho[3 * (m * (3 * k + v) + q) + i] = x[i] - c[3 * v + i];
    }
  }

  // Sides and edge basis functions.
  std::vector<Side> sides;
  sides.reserve(3 * nt);
  for (std::size_t k = 0; k < nt; ++k) {
    for (int v = 0; v < 3; ++v) {
      const std::int64_t a = vertex[3 * k + static_cast<std::size_t>((v + 1) % 3)];
      const std::int64_t b = vertex[3 * k + static_cast<std::size_t>((v + 2) % 3)];
      sides.push_back({std::min(a, b), std::max(a, b), static_cast<int>(k), v});
    }
  }
  std::sort(sides.begin(), sides.end(), [](const Side& x, const Side& y) {
    if (x.a != y.a)
      return x.a < y.a;
    if (x.b != y.b)
      return x.b < y.b;
    return x.triangle < y.triangle;
  });
  for (std::size_t s = 0; s < sides.size();) {
    std::size_t e = s + 1;
    while (e < sides.size() && sides[e].a == sides[s].a && sides[e].b == sides[s].b)
      ++e;
    const std::size_t count = e - s;
    if (count == 1)
      ++out.freeSides;
    if (count > 2)
      ++out.junctionSides;
    const double* pa = P.data + 3 * static_cast<std::size_t>(sides[s].a);
    const double* pb = P.data + 3 * static_cast<std::size_t>(sides[s].b);
    const double d[3] = {pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]};
    for (std::size_t o = s + 1; o < e; ++o) {
      out.triP.push_back(sides[o - 1].triangle + 1.0);
      out.verP.push_back(sides[o - 1].opposite + 1.0);
      out.triM.push_back(sides[o].triangle + 1.0);
      out.verM.push_back(sides[o].opposite + 1.0);
      out.edgeLength.push_back(norm3(d));
    }
    s = e;
  }
  out.edgeCount = static_cast<int>(out.triP.size());

  // Static pair table: each triangle with itself, then its near partners of higher number.
  std::vector<std::vector<int>> partners;
  nearPairs(out.pointsFC, radius, options.nearFactor, partners);
  std::vector<std::pair<int, int>> pairs;
  for (std::size_t i = 0; i < nt; ++i) {
    pairs.emplace_back(static_cast<int>(i), static_cast<int>(i));
    for (int j : partners[i])
      pairs.emplace_back(static_cast<int>(i), j);
  }
  const std::size_t kk = pairs.size();
  out.ttIS.resize(kk);
  out.ttJS.resize(kk);
  out.ttSS.resize(kk);
  out.ttRS.resize(9 * kk);
  const std::int64_t count = static_cast<std::int64_t>(kk);
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(dynamic, 64)
#endif
  for (std::int64_t p = 0; p < count; ++p) {
    const std::size_t k = static_cast<std::size_t>(p);
    const std::size_t i = static_cast<std::size_t>(pairs[k].first);
    const std::size_t j = static_cast<std::size_t>(pairs[k].second);
    const StaticPair s = staticPairIntegrals(&corners[9 * i], &corners[9 * j], options.pair);
    out.ttIS[k] = static_cast<double>(i);
    out.ttJS[k] = static_cast<double>(j);
    out.ttSS[k] = s.ss;
    std::copy(s.rs, s.rs + 9, out.ttRS.begin() + static_cast<std::ptrdiff_t>(9 * k));
  }
  return Status::ok();
}

} // namespace hyb
