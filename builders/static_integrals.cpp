#include "static_integrals.hpp"

#include "triangle_rules.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace hyb {
namespace {

inline double dot(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline void cross(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}
inline void sub(const double* a, const double* b, double* c) {
  c[0] = a[0] - b[0];
  c[1] = a[1] - b[1];
  c[2] = a[2] - b[2];
}

// Distance from point p to the segment a-b.
double segmentDistance(const double* p, const double* a, const double* b) {
  double ab[3], ap[3];
  sub(b, a, ab);
  sub(p, a, ap);
  const double len2 = dot(ab, ab);
  double s = len2 > 0.0 ? dot(ap, ab) / len2 : 0.0;
  s = std::min(1.0, std::max(0.0, s));
  const double d[3] = {ap[0] - s * ab[0], ap[1] - s * ab[1], ap[2] - s * ab[2]};
  return std::sqrt(dot(d, d));
}

// The rules, built once (thread-safe static initialisation) for 1..kMaxOuterOrder points.
struct RuleCache {
  std::vector<TriangleRule> product;
  std::vector<std::vector<double>> x, w;
  RuleCache() {
    for (int k = 0; k <= kMaxOuterOrder; ++k) {
      product.push_back(gaussProductRule(std::max(1, k)));
      x.emplace_back();
      w.emplace_back();
      gaussLegendre01(std::max(1, k), x.back(), w.back());
    }
  }
  static const RuleCache& get() {
    static const RuleCache cache;
    return cache;
  }
};
std::size_t clampOrder(int n) {
  return static_cast<std::size_t>(std::min(std::max(n, 1), kMaxOuterOrder));
}
const TriangleRule& productRule(int n) {
  return RuleCache::get().product[clampOrder(n)];
}
const std::vector<double>& gaussNodes(int n) {
  return RuleCache::get().x[clampOrder(n)];
}
const std::vector<double>& gaussWeights(int n) {
  return RuleCache::get().w[clampOrder(n)];
}

// True when a corner of one triangle lies on a side of the other (shared corners, shared sides,
// the same triangle, or a corner of one touching a side of the other).
bool touches(const double* a, const double* b) {
  double scale = 0.0;
  for (int k = 0; k < 3; ++k) {
    double d[3];
    sub(a + 3 * k, a + 3 * ((k + 1) % 3), d);
    scale = std::max(scale, dot(d, d));
  }
  const double eps = 1e-9 * std::sqrt(scale);
  for (int pass = 0; pass < 2; ++pass) {
    const double* p = pass == 0 ? a : b;
    const double* q = pass == 0 ? b : a;
    for (int k = 0; k < 3; ++k) {
      for (int e = 0; e < 3; ++e) {
        if (segmentDistance(p + 3 * k, q + 3 * e, q + 3 * ((e + 1) % 3)) <= eps)
          return true;
      }
    }
  }
  return false;
}

struct Accumulator {
  // Moments over the outer triangle, coordinates relative to `origin`:
  // m0 = <S>, m1 = <S r>, m2 = <S r.r>, q1 = <V>, q2 = <V.r>, <.> the area average over I.
  double m0 = 0, m1[3] = {0, 0, 0}, m2 = 0, q1[3] = {0, 0, 0}, q2 = 0;
};

struct PairContext {
  const double* triJ;
  const double* origin;
  const TriangleRule* rule;
  const StaticPairOptions* options;
  Accumulator acc;
};

void samplePoint(PairContext& ctx, const double* r, double w) {
  double s = 0.0, vec[3];
  staticTriangleMoments(ctx.triJ, r, s, vec);
  double x[3];
  sub(r, ctx.origin, x);
  Accumulator& a = ctx.acc;
  a.m0 += w * s;
  for (int i = 0; i < 3; ++i) {
    a.m1[i] += w * s * x[i];
    a.q1[i] += w * vec[i];
  }
  a.m2 += w * s * dot(x, x);
  a.q2 += w * dot(vec, x);
}

void sampleLeaf(PairContext& ctx, const double* v, double fraction) {
  const TriangleRule& rule = *ctx.rule;
  for (int k = 0; k < rule.size(); ++k) {
    const double* l = &rule.lambda[3 * static_cast<std::size_t>(k)];
    double r[3];
    for (int i = 0; i < 3; ++i)
      r[i] = l[0] * v[i] + l[1] * v[3 + i] + l[2] * v[6 + i];
    samplePoint(ctx, r, fraction * rule.weight[static_cast<std::size_t>(k)]);
  }
}

void visit(PairContext& ctx, const double* v, int depth, double fraction) {
  double c[3], radius2 = 0.0;
  for (int i = 0; i < 3; ++i)
    c[i] = (v[i] + v[3 + i] + v[6 + i]) / 3.0;
  for (int k = 0; k < 3; ++k) {
    double d[3];
    sub(v + 3 * k, c, d);
    radius2 = std::max(radius2, dot(d, d));
  }
  const double* J = ctx.triJ;
  const double dist = std::min({segmentDistance(c, J, J + 3), segmentDistance(c, J + 3, J + 6),
                                segmentDistance(c, J + 6, J)});
  const double limit = ctx.options->closeness * std::sqrt(radius2);
  if (depth >= ctx.options->maxDepth || dist > limit) {
    sampleLeaf(ctx, v, fraction);
    return;
  }
  double m[9]; // midpoints of the sides 01, 12, 20
  for (int i = 0; i < 3; ++i) {
    m[i] = 0.5 * (v[i] + v[3 + i]);
    m[3 + i] = 0.5 * (v[3 + i] + v[6 + i]);
    m[6 + i] = 0.5 * (v[6 + i] + v[i]);
  }
  const double* children[4][3] = {
      {v, m, m + 6}, {m, v + 3, m + 3}, {m + 6, m + 3, v + 6}, {m, m + 3, m + 6}};
  for (const auto& ch : children) {
    double t[9];
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3; ++i)
        t[3 * k + i] = ch[k][i];
    visit(ctx, t, depth + 1, 0.25 * fraction);
  }
}

// The outer rule of a pair that touches: I is split at its centroid into three sub-triangles, each
// with one side of I as its base, and each is sampled on a product Gauss rule whose points crowd
// toward the base (height t = s^3) and toward both ends of the base (a smoothstep map of the
// position along it). The inner closed form has its singular derivatives on the sides and at the
// corners of J, which for a touching pair lie on the sides and corners of I: there the mapped
// integrand becomes smooth and the product rule converges quickly.
void sampleGraded(PairContext& ctx, const double* triI, int n) {
  const std::vector<double>& x = gaussNodes(n);
  const std::vector<double>& w = gaussWeights(n);
  double c[3];
  for (int i = 0; i < 3; ++i)
    c[i] = (triI[i] + triI[3 + i] + triI[6 + i]) / 3.0;
  for (int side = 0; side < 3; ++side) {
    const double* b0 = triI + 3 * side;
    const double* b1 = triI + 3 * ((side + 1) % 3);
    for (int i = 0; i < n; ++i) {
      const double s = x[static_cast<std::size_t>(i)];
      const double t = s * s * s, dt = 3.0 * s * s;
      for (int j = 0; j < n; ++j) {
        const double q = x[static_cast<std::size_t>(j)];
        const double v = q * q * (3.0 - 2.0 * q);
        const double dv = 6.0 * q * (1.0 - q);
        double r[3];
        for (int k = 0; k < 3; ++k)
          r[k] = (1.0 - t) * ((1.0 - v) * b0[k] + v * b1[k]) + t * c[k];
        // Each sub-triangle holds a third of the area; 2 (1 - t) dt dv averages over it.
        const double weight = (2.0 / 3.0) * (1.0 - t) * dt * dv * w[static_cast<std::size_t>(i)] *
                              w[static_cast<std::size_t>(j)];
        samplePoint(ctx, r, weight);
      }
    }
  }
}

// ln((R+ + l+)/(R- + l-)) along one edge, evaluated without cancellation on either side of the
// foot of the perpendicular. Only called with r0sq > 0.
double edgeLog(double lp, double lm, double rp, double rm, double r0sq) {
  if (lm >= 0.0)
    return std::log((rp + lp) / (rm + lm));
  if (lp <= 0.0)
    return std::log((rm - lm) / (rp - lp));
  return std::log((rp + lp) * (rm - lm) / r0sq);
}

} // namespace

void staticTriangleMoments(const double tri[9], const double r[3], double& scalar,
                           double vector[3]) {
  double e1[3], e2[3], nn[3];
  sub(tri + 3, tri, e1);
  sub(tri + 6, tri, e2);
  cross(e1, e2, nn);
  const double twoA = std::sqrt(dot(nn, nn));
  const double n[3] = {nn[0] / twoA, nn[1] / twoA, nn[2] / twoA};
  double rv[3];
  sub(r, tri, rv);
  const double d = dot(n, rv); // signed height of r above the plane
  const double ad = std::fabs(d);
  const double rho[3] = {r[0] - d * n[0], r[1] - d * n[1], r[2] - d * n[2]};
  // Below this squared distance to an edge line the point is on the line: the edge's terms then
  // vanish in the limit (they carry a factor P0 or R0^2 that beats the logarithm).
  const double tiny = 1e-28 * twoA;

  double s = 0.0, inPlane[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < 3; ++i) {
    const double* b = tri + 3 * i;
    const double* a = tri + 3 * ((i + 1) % 3);
    double t[3], u[3], ar[3], br[3];
    sub(a, b, t);
    const double len = std::sqrt(dot(t, t));
    for (double& x : t)
      x /= len;
    cross(t, n, u); // in-plane edge normal pointing out of the triangle
    sub(a, rho, ar);
    sub(b, rho, br);
    const double lp = dot(ar, t), lm = dot(br, t);
    const double p0 = dot(br, u); // signed: positive when rho is on the inner side of the edge
    const double r0sq = p0 * p0 + d * d;
    const double rp = std::sqrt(lp * lp + r0sq), rm = std::sqrt(lm * lm + r0sq);
    double f = 0.0;
    if (r0sq > tiny) {
      f = edgeLog(lp, lm, rp, rm, r0sq);
      s += p0 * f;
      if (ad > 0.0) {
        s -= ad * (std::atan(p0 * lp / (r0sq + ad * rp)) - std::atan(p0 * lm / (r0sq + ad * rm)));
      }
    }
    const double g = 0.5 * (r0sq * f + lp * rp - lm * rm);
    for (int k = 0; k < 3; ++k)
      inPlane[k] += g * u[k];
  }
  scalar = s;
  for (int k = 0; k < 3; ++k)
    vector[k] = inPlane[k] - d * n[k] * s;
}

StaticPair staticPairIntegrals(const double triI[9], const double triJ[9],
                               const StaticPairOptions& options) {
  const TriangleRule& rule = productRule(options.outerOrder);
  double origin[3];
  for (int i = 0; i < 3; ++i)
    origin[i] = (triI[i] + triI[3 + i] + triI[6 + i]) / 3.0;
  PairContext ctx{triJ, origin, &rule, &options, Accumulator()};
  if (touches(triI, triJ)) {
    sampleGraded(ctx, triI, options.gradedOrder);
  } else {
    visit(ctx, triI, 0, 1.0);
  }

  double e1[3], e2[3], nn[3];
  sub(triJ + 3, triJ, e1);
  sub(triJ + 6, triJ, e2);
  cross(e1, e2, nn);
  const double areaJ = 0.5 * std::sqrt(dot(nn, nn));
  const Accumulator& a = ctx.acc;
  StaticPair out;
  out.ss = a.m0 / areaJ;
  // <(r'-r + r - Ja).(r - Ib) S-weighted>: V.(r - Ib) + (r - Ja).(r - Ib) S, relative to origin.
  for (int b = 0; b < 3; ++b) {
    double ib[3];
    sub(triI + 3 * b, origin, ib);
    for (int aa = 0; aa < 3; ++aa) {
      double ja[3];
      sub(triJ + 3 * aa, origin, ja);
      const double v =
          a.q2 - dot(a.q1, ib) + a.m2 - dot(a.m1, ib) - dot(ja, a.m1) + dot(ja, ib) * a.m0;
      out.rs[aa + 3 * b] = v / areaJ;
    }
  }
  return out;
}

} // namespace hyb
