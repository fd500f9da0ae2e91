#include "triangle_rules.hpp"

#include <cmath>

namespace hyb {
namespace {

// Adds the orbit of the barycentric point (a, b, b): 3 points.
void addOrbit3(TriangleRule& r, double a, double w) {
  const double b = 0.5 * (1.0 - a);
  const double p[3][3] = {{a, b, b}, {b, a, b}, {b, b, a}};
  for (const auto& q : p) {
    r.lambda.insert(r.lambda.end(), q, q + 3);
    r.weight.push_back(w);
  }
}

// Adds the orbit of (a, b, c) with distinct coordinates: 6 points.
void addOrbit6(TriangleRule& r, double a, double b, double w) {
  const double c = 1.0 - a - b;
  const double p[6][3] = {{a, b, c}, {a, c, b}, {b, a, c}, {b, c, a}, {c, a, b}, {c, b, a}};
  for (const auto& q : p) {
    r.lambda.insert(r.lambda.end(), q, q + 3);
    r.weight.push_back(w);
  }
}

void addCentroid(TriangleRule& r, double w) {
  const double third = 1.0 / 3.0;
  r.lambda.insert(r.lambda.end(), {third, third, third});
  r.weight.push_back(w);
}

} // namespace

bool triangleRuleAvailable(int points) {
  return points == 1 || points == 3 || points == 6 || points == 7 || points == 12;
}

TriangleRule triangleRule(int points) {
  TriangleRule r;
  switch (points) {
  case 1:
    r.degree = 1;
    addCentroid(r, 1.0);
    break;
  case 3:
    r.degree = 2;
    addOrbit3(r, 2.0 / 3.0, 1.0 / 3.0);
    break;
  case 6:
    r.degree = 4;
    addOrbit3(r, 0.108103018168070, 0.223381589678011);
    addOrbit3(r, 0.816847572980459, 0.109951743655322);
    break;
  case 7:
    r.degree = 5;
    addCentroid(r, 0.225);
    addOrbit3(r, 0.059715871789770, 0.132394152788506);
    addOrbit3(r, 0.797426985353087, 0.125939180544827);
    break;
  case 12:
    r.degree = 6;
    addOrbit3(r, 0.501426509658179, 0.116786275726379);
    addOrbit3(r, 0.873821971016996, 0.050844906370207);
    addOrbit6(r, 0.053145049844817, 0.310352451033784, 0.082851075618374);
    break;
  default:
    break;
  }
  return r;
}

void gaussLegendre01(int n, std::vector<double>& x, std::vector<double>& w) {
  // Newton's method on the Legendre polynomial P_n, from the classical first guesses.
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
      if (n == 1)
        p0 = 1.0;
      dp = n * (z * p1 - p0) / (z * z - 1.0);
      const double dz = p1 / dp;
      z -= dz;
      if (std::fabs(dz) < 1e-16)
        break;
    }
    x[static_cast<std::size_t>(i)] = 0.5 * (1.0 - z);
    w[static_cast<std::size_t>(i)] = 1.0 / ((1.0 - z * z) * dp * dp); // half of 2/((1-z^2)P'^2)
  }
}

TriangleRule gaussProductRule(int n) {
  std::vector<double> x, w;
  gaussLegendre01(n, x, w);
  TriangleRule r;
  r.degree = 2 * n - 2;
  for (int i = 0; i < n; ++i) {
    const double u = x[static_cast<std::size_t>(i)];
    for (int j = 0; j < n; ++j) {
      const double v = x[static_cast<std::size_t>(j)];
      r.lambda.insert(r.lambda.end(), {u, (1.0 - u) * v, (1.0 - u) * (1.0 - v)});
      r.weight.push_back(2.0 * w[static_cast<std::size_t>(i)] * w[static_cast<std::size_t>(j)] *
                         (1.0 - u));
    }
  }
  return r;
}

} // namespace hyb
