// The static pair tables of the body record. Every table lists the near pairs of the closeness
// test radius * r_a * r_b > d^2 (centroids and circumradii about the centroid), each element with
// itself where the two element sets are the same. One element of a pair is integrated in closed
// form, the other by an averaging rule; the rule is refined where the elements touch, because the
// potential of the closed-form element has kinks across its boundary.
#include "body_geom.hpp"
#include "body_static.hpp"
#include "tet_pairs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace hyb {
namespace {

template <class I> constexpr std::size_t at(I i) {
  return static_cast<std::size_t>(i);
}

// Centroids and radii (largest centroid-to-vertex distance) of n elements of `corners` vertices.
void shapes(int n, int corners, const int* vertex, const double* P, std::vector<double>& center,
            std::vector<double>& radius) {
  center.assign(3 * at(n), 0);
  radius.assign(at(n), 0);
  for (std::size_t e = 0; e < at(n); ++e) {
    double* c = &center[3 * e];
    for (int i = 0; i < corners; ++i)
      for (int k = 0; k < 3; ++k)
        c[k] += P[3 * at(vertex[at(corners) * e + at(i)]) + at(k)] / corners;
    for (int i = 0; i < corners; ++i) {
      const double* x = P + 3 * at(vertex[at(corners) * e + at(i)]);
      const double d = std::sqrt((x[0] - c[0]) * (x[0] - c[0]) + (x[1] - c[1]) * (x[1] - c[1]) +
                                 (x[2] - c[2]) * (x[2] - c[2]));
      radius[e] = std::max(radius[e], d);
    }
  }
}

bool shareVertex(const int* a, int na, const int* b, int nb) {
  for (int i = 0; i < na; ++i)
    for (int j = 0; j < nb; ++j)
      if (a[i] == b[j])
        return true;
  return false;
}

double area(const double* a, const double* b, const double* c) {
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                       u[0] * v[1] - u[1] * v[0]};
  return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// Fills `table` with the pairs and `width` values per pair computed by value(a, b, out). The pair
// list is released once its indices are in the table, before the values are allocated: a large
// body's tables are most of its memory.
template <class Value>
void fillTable(std::vector<std::pair<int, int>>& pairs, int width, BodyPairTable& table,
               Value value) {
  const std::size_t k = pairs.size();
  table.is.resize(k);
  table.js.resize(k);
  for (std::size_t s = 0; s < k; ++s) {
    table.is[s] = pairs[s].first;
    table.js[s] = pairs[s].second;
  }
  std::vector<std::pair<int, int>>().swap(pairs);
  table.value.assign(k * at(width), 0);
  const long long count = static_cast<long long>(k);
#if defined(HYB_HAVE_OPENMP)
#pragma omp parallel for schedule(dynamic, 64)
#endif
  for (long long s = 0; s < count; ++s)
    value(static_cast<int>(table.is[at(s)]), static_cast<int>(table.js[at(s)]),
          &table.value[at(s) * at(width)]);
}

} // namespace

void buildBodyTables(const BodyMeshInput& in, BodyGeom& g) {
  const BodyTopology& topo = g.topology;
  std::vector<std::pair<int, int>> pairs;

  // Tetrahedron pairs: the near pairs of the volpair scan, mean of 1/R by the closed form over the
  // first and the 4-point rule in the second, the 27-point conical rule when they share a vertex
  // (self pairs included), where the 4-point rule is 2.6 % off.
  std::vector<TetShape> tetShapes(at(in.tetCount));
  std::vector<TetFaceGeometry> tetGeometry(at(in.tetCount));
  auto tetVertices = [&](int t, const double** x) {
    for (int i = 0; i < 4; ++i)
      x[i] = in.P + 3 * at(in.T[4 * at(t) + at(i)]);
  };
  std::vector<double> cT(3 * at(in.tetCount)), rT(at(in.tetCount));
  for (int t = 0; t < in.tetCount; ++t) {
    const double* x[4];
    tetVertices(t, x);
    tetShapes[at(t)] = tetShape(x[0], x[1], x[2], x[3]);
    tetGeometry[at(t)] = tetFaceGeometry(x[0], x[1], x[2], x[3]);
    cT[3 * at(t)] = tetShapes[at(t)].centroid.x;
    cT[3 * at(t) + 1] = tetShapes[at(t)].centroid.y;
    cT[3 * at(t) + 2] = tetShapes[at(t)].centroid.z;
    rT[at(t)] = tetShapes[at(t)].radius;
  }
  std::vector<TetPair> tetPairs;
  nearPairs(tetShapes, in.radius, tetPairs);
  const std::vector<std::uint8_t>& active = topo.activeTet;
  pairs.clear();
  pairs.reserve(tetPairs.size());
  for (const TetPair& tp : tetPairs)
    if (active[at(tp.m)] && active[at(tp.n)]) // no volume term without polarisation
      pairs.emplace_back(tp.m, tp.n);
  std::vector<TetPair>().swap(tetPairs);
  fillTable(pairs, 1, g.tt, [&](int m, int n, double* out) {
    const double* xn[4];
    tetVertices(n, xn);
    const BaryRule& rule =
        shareVertex(in.T + 4 * at(m), 4, in.T + 4 * at(n), 4) ? tetConicalRule27() : tetRule4();
    out[0] = tetPairValue(tetGeometry[at(m)], g.volumeT[at(m)], xn[0], xn[1], xn[2], xn[3],
                          at(rule.size()), rule.bary.data(), rule.weight.data());
  });

  // Face pairs: closed-form self term; otherwise the potential of the second face at 7 points of
  // the first (7 on each of 64 sub-triangles when they share a vertex).
  const int nf = g.facesNontrivial;
  std::vector<int> faceVertex(3 * at(nf));
  for (std::size_t f = 0; f < at(nf); ++f)
    for (int i = 0; i < 3; ++i)
      faceVertex[3 * f + at(i)] = topo.faceVertex[3 * at(g.faceIndex[f]) + at(i)];
  std::vector<double> cF, rF;
  shapes(nf, 3, faceVertex.data(), in.P, cF, rF);
  auto corners = [](const int* v, const double* P, const double** x) {
    for (int i = 0; i < 3; ++i)
      x[i] = P + 3 * at(v[i]);
  };
  auto meanOverRule = [](const BaryRule& rule, const double* const* xa, const double* const* xb) {
    double acc = 0;
    for (int q = 0; q < rule.size(); ++q) {
      double r[3];
      rulePoint(rule, q, xa, r);
      acc += rule.weight[at(q)] * trianglePotential(xb[0], xb[1], xb[2], r);
    }
    return acc / area(xb[0], xb[1], xb[2]);
  };
  findNearPairs(nf, cF.data(), rF.data(), nf, cF.data(), rF.data(), in.radius, true, pairs);
  fillTable(pairs, 1, g.ff, [&](int f, int h, double* out) {
    const double* xf[3];
    const double* xh[3];
    corners(&faceVertex[3 * at(f)], in.P, xf);
    corners(&faceVertex[3 * at(h)], in.P, xh);
    if (f == h) {
      out[0] = triangleSelfMean(xf[0], xf[1], xf[2]);
      return;
    }
    const bool touch = shareVertex(&faceVertex[3 * at(f)], 3, &faceVertex[3 * at(h)], 3);
    out[0] = meanOverRule(touch ? triangleRule7x64() : triangleRule7(), xf, xh);
  });

  if (in.triangleCount <= 0)
    return;
  std::vector<double> cM, rM;
  shapes(in.triangleCount, 3, in.metalT, in.metalP, cM, rM);
  auto overlap = [](const double* ca, double ra, const double* cb, double rb) {
    const double d2 = (ca[0] - cb[0]) * (ca[0] - cb[0]) + (ca[1] - cb[1]) * (ca[1] - cb[1]) +
                      (ca[2] - cb[2]) * (ca[2] - cb[2]);
    return d2 < (ra + rb) * (ra + rb);
  };

  // Metal triangle - face pairs: mean of 1/R, closed form over the face, or the self term when
  // the triangle is the face itself (a coating).
  findNearPairs(in.triangleCount, cM.data(), rM.data(), nf, cF.data(), rF.data(), in.radius, false,
                pairs);
  fillTable(pairs, 1, g.tF, [&](int c, int f, double* out) {
    const double* xc[3];
    const double* xf[3];
    corners(in.metalT + 3 * at(c), in.metalP, xc);
    corners(&faceVertex[3 * at(f)], in.P, xf);
    const double tol = 1e-9 * (rM[at(c)] + rF[at(f)]);
    int matched = 0;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        const double d = std::fabs(xc[i][0] - xf[j][0]) + std::fabs(xc[i][1] - xf[j][1]) +
                         std::fabs(xc[i][2] - xf[j][2]);
        if (d <= tol) {
          ++matched;
          break;
        }
      }
    }
    if (matched == 3) {
      out[0] = triangleSelfMean(xf[0], xf[1], xf[2]);
      return;
    }
    const bool near = overlap(&cM[3 * at(c)], rM[at(c)], &cF[3 * at(f)], rF[at(f)]);
    out[0] = meanOverRule(near ? triangleRule7x64() : triangleRule7(), xc, xf);
  });

  // Metal triangle - tetrahedron pairs: (1/(A_c V_t)) int_c rho_j(r) int_t dV'/|r - r'| dS, the
  // potential of the tetrahedron in closed form at the triangle's rule points.
  findNearPairs(in.triangleCount, cM.data(), rM.data(), in.tetCount, cT.data(), rT.data(),
                in.radius, false, pairs);
  pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                             [&](const std::pair<int, int>& p) { return !active[at(p.second)]; }),
              pairs.end());
  fillTable(pairs, 9, g.Tt, [&](int c, int t, double* out) {
    const double* xc[3];
    corners(in.metalT + 3 * at(c), in.metalP, xc);
    const bool near = overlap(&cM[3 * at(c)], rM[at(c)], &cT[3 * at(t)], rT[at(t)]);
    const BaryRule& rule = near ? triangleRule7x64() : triangleRule7();
    for (int q = 0; q < rule.size(); ++q) {
      double r[3];
      rulePoint(rule, q, xc, r);
      const double w =
          rule.weight[at(q)] * tetInvRIntegral(tetGeometry[at(t)], loadVec3(r)) / g.volumeT[at(t)];
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k)
          out[3 * j + k] += w * (r[k] - xc[j][k]);
    }
  });
}

} // namespace hyb
