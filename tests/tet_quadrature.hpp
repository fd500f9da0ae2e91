// Brute-force quadrature on tetrahedra for the tests: Gauss-Legendre rules on the unit cube mapped
// onto the tetrahedron by collapsing coordinates, independent of the closed-form integrals.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace hyb::test {

// Gauss-Legendre nodes and weights on [0, 1], by Newton's method on P_n.
inline void gaussLegendre01(int n, std::vector<double>& x, std::vector<double>& w) {
  x.assign(static_cast<std::size_t>(n), 0.0);
  w.assign(static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < n; ++i) {
    double z = std::cos(3.14159265358979323846 * (i + 0.75) / (n + 0.5));
    double dp = 1.0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1.0, p1 = z;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (z * p1 - p0) / (z * z - 1.0);
      const double dz = p1 / dp;
      z -= dz;
      if (std::fabs(dz) < 1e-16)
        break;
    }
    x[static_cast<std::size_t>(i)] = 0.5 * (1.0 - z);
    w[static_cast<std::size_t>(i)] = 1.0 / ((1.0 - z * z) * dp * dp);
  }
}

// An averaging rule with n^3 points: barycentric columns (for A, B, C, D) and weights summing to 1.
struct TetRule {
  std::vector<double> coeff;  // 4 x Nq
  std::vector<double> weight; // 1 x Nq
  std::size_t size() const { return weight.size(); }
};

inline TetRule collapsedGaussRule(int n) {
  std::vector<double> x, w;
  gaussLegendre01(n, x, w);
  TetRule rule;
  for (std::size_t i = 0; i < x.size(); ++i) {
    for (std::size_t j = 0; j < x.size(); ++j) {
      for (std::size_t k = 0; k < x.size(); ++k) {
        const double u = x[i], v = x[j], s = x[k];
        const double a = u, b = (1 - u) * v, c = (1 - u) * (1 - v) * s;
        rule.coeff.insert(rule.coeff.end(), {1 - a - b - c, a, b, c});
        rule.weight.push_back(6.0 * w[i] * w[j] * w[k] * (1 - u) * (1 - u) * (1 - v));
      }
    }
  }
  return rule;
}

using Point = std::array<double, 3>;

struct Tet {
  Point a, b, c, d;
  Point at(const double* bary) const {
    Point p;
    for (int i = 0; i < 3; ++i) {
      p[i] = bary[0] * a[i] + bary[1] * b[i] + bary[2] * c[i] + bary[3] * d[i];
    }
    return p;
  }
  double volume() const {
    const Point u = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Point v = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const Point q = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    return std::fabs(u[0] * (v[1] * q[2] - v[2] * q[1]) - u[1] * (v[0] * q[2] - v[2] * q[0]) +
                     u[2] * (v[0] * q[1] - v[1] * q[0])) /
           6.0;
  }
};

inline double distance(const Point& p, const Point& q) {
  return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                   (p[2] - q[2]) * (p[2] - q[2]));
}

// Integral over the tetrahedron of 1/|r - r'| dV' by the rule (r well away from it).
inline double bruteInvR(const Tet& t, const Point& r, const TetRule& rule) {
  double sum = 0.0;
  for (std::size_t q = 0; q < rule.size(); ++q) {
    sum += rule.weight[q] / distance(r, t.at(&rule.coeff[4 * q]));
  }
  return sum * t.volume();
}

} // namespace hyb::test
