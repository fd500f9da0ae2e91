// Symmetric quadrature rules on a triangle in barycentric form, with averaging weights (they sum
// to 1, so a weighted sum of samples is the area average of the integrand).
#pragma once

#include <vector>

namespace hyb {

struct TriangleRule {
  int degree = 0;             // highest total polynomial degree integrated exactly
  std::vector<double> lambda; // 3 barycentric coordinates per point
  std::vector<double> weight; // one averaging weight per point
  int size() const { return static_cast<int>(weight.size()); }
};

// The point counts offered: 1 (centroid, degree 1), 3 (degree 2), 6 (degree 4), 7 (degree 5),
// 12 (degree 6).
bool triangleRuleAvailable(int points);
TriangleRule triangleRule(int points);

// n-point Gauss-Legendre nodes and weights on [0, 1] (weights sum to 1).
void gaussLegendre01(int n, std::vector<double>& x, std::vector<double>& w);

// Conical (collapsed-square) product of n-point Gauss-Legendre rules (n^2 points, degree 2n - 2):
// the high-order outer rule of the static pair integrals.
TriangleRule gaussProductRule(int n);

} // namespace hyb
