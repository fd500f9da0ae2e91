// Brute-force quadratures over a flat triangle, written independently of the closed forms and of
// the 7-point rule, to supply expected values: Gauss-Legendre products on collapsed squares,
// graded toward a singular apex or refined adaptively toward a nearby observation point.
#pragma once

#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace brute {

using Vec = std::array<double, 3>;

inline Vec sub(const Vec& a, const Vec& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline Vec add(const Vec& a, const Vec& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
inline Vec scale(const Vec& a, double s) {
  return {a[0] * s, a[1] * s, a[2] * s};
}
inline double dot(const Vec& a, const Vec& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double norm(const Vec& a) {
  return std::sqrt(dot(a, a));
}

// Gauss-Legendre nodes and weights on [0, 1], by Newton's method on P_n.
struct Gauss {
  std::vector<double> x, w;
  explicit Gauss(int n) {
    const double pi = std::acos(-1.0);
    for (int i = 0; i < n; ++i) {
      double z = std::cos(pi * (i + 0.75) / (n + 0.5));
      double dp = 0;
      for (int it = 0; it < 100; ++it) {
        double p0 = 1, p1 = z;
        for (int k = 2; k <= n; ++k) {
          const double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
          p0 = p1;
          p1 = p2;
        }
        dp = n * (z * p1 - p0) / (z * z - 1);
        const double dz = p1 / dp;
        z -= dz;
        if (std::fabs(dz) < 1e-16)
          break;
      }
      x.push_back(0.5 * (1 - z));
      w.push_back(1.0 / ((1 - z * z) * dp * dp));
    }
  }
};

// Integral over triangle (apex, p1, p2) of f with the collapsed map x = apex + u (p1 - apex +
// v (p2 - p1)), dA = u |(p1 - apex) x (p2 - p1)| du dv: a singularity of order 1/|x - apex| at the
// apex becomes bounded. u is split into panels graded geometrically toward the apex. f receives
// x - apex (formed without the apex's coordinates, so it keeps its digits near the apex).
template <class F>
void apexIntegral(const Vec& apex, const Vec& p1, const Vec& p2, double jacobian, F&& f) {
  static const Gauss g(20);
  const Vec e1 = sub(p1, apex);
  const Vec e2 = sub(p2, p1);
  std::vector<double> edges = {0.0};
  for (double a = 1e-15; a < 1; a *= 4)
    edges.push_back(a);
  edges.push_back(1.0);
  const int vPanels = 24;
  for (std::size_t pu = 0; pu + 1 < edges.size(); ++pu) {
    const double u0 = edges[pu], du = edges[pu + 1] - edges[pu];
    for (std::size_t i = 0; i < g.x.size(); ++i) {
      const double u = u0 + du * g.x[i];
      for (int pv = 0; pv < vPanels; ++pv) {
        for (std::size_t j = 0; j < g.x.size(); ++j) {
          const double v = (pv + g.x[j]) / vPanels;
          f(scale(add(e1, scale(e2, v)), u), du * g.w[i] * g.w[j] / vPanels * u * jacobian);
        }
      }
    }
  }
}

// Integral of 1/|x - r| over the triangle: the triangle is split into the three signed triangles
// with apex at the foot of r in its plane, each integrated with the graded collapsed map. Valid
// for any r, including r in the plane on the triangle's edges.
inline double inverseDistance(const Vec& v0, const Vec& v1, const Vec& v2, const Vec& r) {
  const Vec nn = cross(sub(v1, v0), sub(v2, v0));
  const Vec n = scale(nn, 1 / norm(nn));
  const Vec foot = sub(r, scale(n, dot(n, sub(r, v0))));
  const Vec vs[3] = {v0, v1, v2};
  double total = 0;
  for (int i = 0; i < 3; ++i) {
    const Vec& a = vs[i];
    const Vec& b = vs[(i + 1) % 3];
    const double signedArea2 = dot(cross(sub(a, foot), sub(b, a)), n);
    if (std::fabs(signedArea2) < 1e-13 * dot(nn, nn) / norm(nn))
      continue; // degenerate piece
    double part = 0;
    const Vec footToR = scale(n, dot(n, sub(r, v0)));
    apexIntegral(foot, a, b, std::fabs(signedArea2),
                 [&](const Vec& d, double w) { part += w / norm(sub(d, footToR)); });
    total += signedArea2 > 0 ? part : -part;
  }
  return total;
}

// Integral over the triangle of a smooth vector function, refined adaptively where the
// observation point r is within 6 diameters of a piece (r must not lie on the triangle).
inline void refine(const Vec& a, const Vec& b, const Vec& c, const Vec& r,
                   const std::function<void(const Vec&, double)>& f, int depth) {
  const Vec centre = scale(add(add(a, b), c), 1.0 / 3);
  const double diam = std::max({norm(sub(a, b)), norm(sub(b, c)), norm(sub(c, a))});
  if (norm(sub(centre, r)) < 6 * diam && depth < 40) {
    const Vec ab = scale(add(a, b), 0.5), bc = scale(add(b, c), 0.5), ca = scale(add(c, a), 0.5);
    refine(a, ab, ca, r, f, depth + 1);
    refine(ab, b, bc, r, f, depth + 1);
    refine(ca, bc, c, r, f, depth + 1);
    refine(ab, bc, ca, r, f, depth + 1);
    return;
  }
  static const Gauss g(10);
  const double jac = norm(cross(sub(b, a), sub(c, a)));
  for (std::size_t i = 0; i < g.x.size(); ++i) {
    for (std::size_t j = 0; j < g.x.size(); ++j) {
      const double u = g.x[i], v = g.x[j];
      const Vec x = add(a, scale(add(sub(b, a), scale(sub(c, b), v)), u));
      f(x, g.w[i] * g.w[j] * u * jac);
    }
  }
}

// (1/A) times the integral of grad_r (1/|r - x|) = (x - r)/|x - r|^3 over the triangle.
inline Vec averagedGradient(const Vec& v0, const Vec& v1, const Vec& v2, const Vec& r) {
  Vec sum = {0, 0, 0};
  refine(
      v0, v1, v2, r,
      [&](const Vec& x, double w) {
        const Vec d = sub(x, r);
        const double dd = norm(d);
        sum = add(sum, scale(d, w / (dd * dd * dd)));
      },
      0);
  const double area = 0.5 * norm(cross(sub(v1, v0), sub(v2, v0)));
  return scale(sum, 1 / area);
}

} // namespace brute
