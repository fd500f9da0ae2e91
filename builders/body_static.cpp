// Closed-form static potentials, averaging rules and the near-pair search of the body tables.
#include "body_static.hpp"
#include "tet_integral.hpp"
#include "triangle_integrals.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace hyb {

double trianglePotential(const double* a, const double* b, const double* c, const double* r) {
  const double tri[9] = {a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]};
  return staticTriangleScalar(tri, r);
}

// The result depends on the three side lengths alone and scales as one over length. For an
// equilateral triangle of side 1 each term is log 3, so the mean is 4 log 3, about 4.394. The
// triangle must have positive area, because a collapsed one makes a denominator below zero.
double triangleSelfMean(const double* a, const double* b, const double* c) {
  const Vec3 v[3] = {loadVec3(a), loadVec3(b), loadVec3(c)};
  // Side i is opposite vertex i; the sum runs over the sides taken cyclically.
  const double l[3] = {norm(v[2] - v[1]), norm(v[0] - v[2]), norm(v[1] - v[0])};
  double sum = 0;
  for (int i = 0; i < 3; ++i) {
    const double li = l[i];
    const double lj = l[(i + 1) % 3];
    const double lk = l[(i + 2) % 3];
    // The quotient reduces to perimeter / (perimeter - 2 li), which is positive by the triangle
    // inequality. For sides 3, 4, 5 with li = 3 it is (49 - 25) / (16 - 4) = 2, the same as 12 /
    // 6.
    sum += std::log(((li + lj) * (li + lj) - lk * lk) / (lj * lj - (li - lk) * (li - lk))) / li;
  }
  return sum * (4.0 / 3.0);
}

// The rule is built on first use and shared afterwards. A function-local static is initialised
// once even if several threads arrive together, which matters because the value callbacks of
// fillTable ask for rules inside a parallel loop.
const BaryRule& triangleRule7() {
  static const BaryRule rule = [] {
    const double s15 = std::sqrt(15.0);
    const double a1 = (6.0 - s15) / 21.0;
    const double a2 = (6.0 + s15) / 21.0;
    const double w1 = (155.0 - s15) / 1200.0;
    const double w2 = (155.0 + s15) / 1200.0;
    BaryRule r;
    r.vertices = 3;
    r.bary = {1.0 / 3, 1.0 / 3, 1.0 / 3};
    r.weight = {0.225};
    // Each (a, w) pair yields three points, one leaning to each corner, with coordinates big, a, a
    // that sum to 1. The weights add up as 0.225 + 3 (w1 + w2) = 0.225 + 0.775 = 1.
    for (const auto& [a, w] : {std::pair{a1, w1}, std::pair{a2, w2}}) {
      const double big = 1.0 - 2.0 * a;
      for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i)
          r.bary.push_back(i == k ? big : a);
        r.weight.push_back(w);
      }
    }
    return r;
  }();
  return rule;
}

const BaryRule& triangleRule7x64() {
  static const BaryRule rule = [] {
    constexpr int n = 8; // 8 x 8 = 64 congruent sub-triangles
    const BaryRule& base = triangleRule7();
    BaryRule r;
    r.vertices = 3;
    // Maps the 7 base points into the sub-triangle p0, p1, p2. Here s and t are the barycentric
    // coordinates of the second and third corners, so the first one is 1 - s - t. The
    // sub-triangles have equal area, hence the plain division by 64.
    auto add = [&](std::array<double, 2> p0, std::array<double, 2> p1, std::array<double, 2> p2) {
      for (int k = 0; k < base.size(); ++k) {
        const double* b = &base.bary[3 * static_cast<std::size_t>(k)];
        const double s = b[0] * p0[0] + b[1] * p1[0] + b[2] * p2[0];
        const double t = b[0] * p0[1] + b[1] * p1[1] + b[2] * p2[1];
        r.bary.insert(r.bary.end(), {1.0 - s - t, s, t});
        r.weight.push_back(base.weight[static_cast<std::size_t>(k)] / (n * n));
      }
    };
    for (int i = 0; i < n; ++i) {
      for (int j = 0; i + j < n; ++j) {
        const double s = static_cast<double>(i) / n, t = static_cast<double>(j) / n, h = 1.0 / n;
        add({s, t}, {s + h, t}, {s, t + h});
        // Each grid cell holds an upright and an inverted triangle, except on the last diagonal,
        // where the inverted one would lie outside. This gives 36 upright and 28 inverted
        // triangles, 64 in all, and 448 points.
        if (i + j < n - 1)
          add({s + h, t}, {s + h, t + h}, {s, t + h});
      }
    }
    return r;
  }();
  return rule;
}

// Each point puts the large coordinate on one corner and the small one on the other three, and
// 0.5854 + 3 x 0.1382 = 1.
const BaryRule& tetRule4() {
  static const BaryRule rule = [] {
    BaryRule r;
    r.vertices = 4;
    for (int k = 0; k < 4; ++k) {
      for (int i = 0; i < 4; ++i)
        r.bary.push_back(i == k ? 0.5854101966249685 : 0.1381966011250105);
      r.weight.push_back(0.25);
    }
    return r;
  }();
  return rule;
}

const BaryRule& tetConicalRule27() {
  static const BaryRule rule = [] {
    // Gauss-Jacobi nodes and weights on [0, 1] for the weights (1-x)^2, (1-x)^1 and 1 of the
    // collapsed map l1 = u, l2 = v (1-u), l3 = w (1-u)(1-v), whose Jacobian is (1-u)^2 (1-v).
    static constexpr double u[3] = {0.072994024073149727, 0.34700376603835187, 0.70500220988849838};
    static constexpr double wu[3] = {0.15713636106488663, 0.14624626925986603,
                                     0.029950703008580697};
    static constexpr double v[3] = {0.088587959512703943, 0.40946686444073471, 0.787659461760847};
    static constexpr double wv[3] = {0.20093191373895963, 0.22924110635958625,
                                     0.069826979901454117};
    static constexpr double w[3] = {0.11270166537925831, 0.5, 0.8872983346207417};
    static constexpr double ww[3] = {5.0 / 18, 8.0 / 18, 5.0 / 18};
    BaryRule r;
    r.vertices = 4;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) {
          const double l1 = u[i];
          const double l2 = v[j] * (1 - u[i]);
          const double l3 = w[k] * (1 - u[i]) * (1 - v[j]);
          r.bary.insert(r.bary.end(), {1 - l1 - l2 - l3, l1, l2, l3});
          // The three weight sets sum to 1/3, 1/2 and 1, so their products sum to 1/6, the volume
          // of the reference tetrahedron. The factor 6 turns the rule into an average with weights
          // summing to 1.
          r.weight.push_back(6 * wu[i] * wv[j] * ww[k]);
        }
      }
    }
    return r;
  }();
  return rule;
}

// rule.vertices sets both the stride in bary and the number of corners read, so `vertex` must hold
// at least 3 pointers for a triangle rule and 4 for a tetrahedron rule.
void rulePoint(const BaryRule& rule, int k, const double* const* vertex, double* out) {
  const double* b =
      &rule.bary[static_cast<std::size_t>(rule.vertices) * static_cast<std::size_t>(k)];
  for (int c = 0; c < 3; ++c) {
    double s = 0;
    for (int i = 0; i < rule.vertices; ++i)
      s += b[i] * vertex[i][c];
    out[c] = s;
  }
}

void findNearPairs(int nA, const double* cA, const double* rA, int nB, const double* cB,
                   const double* rB, double radius, bool lowerOnly,
                   std::vector<std::pair<int, int>>& out) {
  out.clear();
  // Written as a negated comparison so that a NaN radius also returns here, with `out` already
  // emptied.
  if (!(radius > 0) || nA <= 0 || nB <= 0)
    return;
  double rMaxA = 0, rMaxB = 0;
  for (int a = 0; a < nA; ++a)
    rMaxA = std::max(rMaxA, rA[a]);
  for (int b = 0; b < nB; ++b)
    rMaxB = std::max(rMaxB, rB[b]);
  // The comparison is strict: an element of positive radius pairs with itself at distance 0, but
  // one of radius 0 pairs with nothing.
  auto near = [&](int a, int b) {
    const double* p = cA + 3 * static_cast<std::size_t>(a);
    const double* q = cB + 3 * static_cast<std::size_t>(b);
    const double dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
    return radius * rB[b] * rA[a] > dx * dx + dy * dy + dz * dz;
  };
  // Every near pair is closer than `cell`: bin B in cubes of that size and search the 27 cubes
  // around each element of A.
  const double cell = std::sqrt(radius * rMaxA * rMaxB);
  if (!(cell > 0) || !std::isfinite(cell))
    return;
  // The grid starts at the lowest B coordinates, so B cubes are numbered from 0, while elements of
  // A may fall in cubes with negative numbers.
  double origin[3] = {std::numeric_limits<double>::infinity(),
                      std::numeric_limits<double>::infinity(),
                      std::numeric_limits<double>::infinity()};
  for (int b = 0; b < nB; ++b)
    for (int c = 0; c < 3; ++c)
      origin[c] = std::min(origin[c], cB[3 * static_cast<std::size_t>(b) + c]);
  using Key = std::array<std::int64_t, 3>;
  auto keyOf = [&](const double* p) {
    Key k;
    for (int c = 0; c < 3; ++c) {
      // Clamping is monotone, so neighbours stay neighbours; far cubes may merge, which only adds
      // candidates.
      const double f = std::floor((p[c] - origin[c]) / cell);
      // The limit also keeps the conversion to a 64-bit integer in range and leaves room for the
      // +1 and -1 of the probes.
      k[c] = static_cast<std::int64_t>(std::clamp(f, -1e15, 1e15));
    }
    return k;
  };
  std::vector<std::pair<Key, int>> bins(static_cast<std::size_t>(nB));
  for (int b = 0; b < nB; ++b)
    bins[static_cast<std::size_t>(b)] = {keyOf(cB + 3 * static_cast<std::size_t>(b)), b};
  // Sorting by cube and then by index makes the contents of each cube one contiguous run that a
  // binary search can find, so empty cubes take no storage.
  std::sort(bins.begin(), bins.end());
  std::vector<int> found;
  for (int a = 0; a < nA; ++a) {
    found.clear();
    const Key k = keyOf(cA + 3 * static_cast<std::size_t>(a));
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dz = -1; dz <= 1; ++dz) {
          const Key probe = {k[0] + dx, k[1] + dy, k[2] + dz};
          // The index -1 sorts before every real element, so the search lands on the first entry
          // of the probed cube, or past it when the cube is empty.
          auto lo = std::lower_bound(bins.begin(), bins.end(), std::pair<Key, int>{probe, -1});
          for (auto it = lo; it != bins.end() && it->first == probe; ++it) {
            const int b = it->second;
            if (lowerOnly && b > a)
              continue;
            if (near(a, b))
              found.push_back(b);
          }
        }
      }
    }
    // The cubes are visited in grid order, not element order, so the hits are sorted to keep the
    // promised (a, b) order. Each b sits in a single cube and the 27 probes differ, so there are
    // no duplicates.
    std::sort(found.begin(), found.end());
    for (int b : found)
      out.emplace_back(a, b);
  }
}

} // namespace hyb
