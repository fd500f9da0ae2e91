// Closed-form static potentials of uniform triangles and tetrahedra, the self mean of 1/R over a
// triangle, the averaging quadrature rules of the body tables and the near-pair search.
#pragma once

#include <utility>
#include <vector>

namespace hyb {

// Integral over the triangle (a, b, c) of 1/|r - r'| dS', in closed form for any r.
double trianglePotential(const double* a, const double* b, const double* c, const double* r);

// Mean of 1/R over a triangle and itself, (1/A^2) int int dS dS' / R, in closed form.
double triangleSelfMean(const double* a, const double* b, const double* c);

// An averaging rule: barycentric coordinates (3 or 4 per point) and weights summing to 1.
struct BaryRule {
  int vertices = 0;
  std::vector<double> bary;
  std::vector<double> weight;
  int size() const { return static_cast<int>(weight.size()); }
};

const BaryRule& triangleRule7();    // degree-5 rule, 7 points
const BaryRule& triangleRule7x64(); // the same on each of 64 congruent sub-triangles
const BaryRule& tetRule4();         // degree-2 rule, 4 points
const BaryRule& tetConicalRule27(); // 3 x 3 x 3 conical Gauss (collapsed Gauss-Jacobi) rule

// Point k of `rule` on the element with the given vertices.
void rulePoint(const BaryRule& rule, int k, const double* const* vertex, double* out);

// Pairs (a, b) with radius * rB[b] * rA[a] > |cA[a] - cB[b]|^2, in ascending (a, b) order; with
// `lowerOnly` (A and B the same set) only b <= a. A NaN or non-positive radius finds nothing.
void findNearPairs(int nA, const double* cA, const double* rA, int nB, const double* cB,
                   const double* rB, double radius, bool lowerOnly,
                   std::vector<std::pair<int, int>>& out);

} // namespace hyb
