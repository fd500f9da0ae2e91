// Integrals of the free-space Green's function g = exp(-jkR)/R, and of its static part 1/R, over
// one flat triangle. The triangle arrives as its three vertices V0, V1, V2 (9 doubles: x, y, z of
// each), the observation point r as 3 doubles. No mesh knowledge, no state, no allocation.
#pragma once

#include "constants.hpp"

namespace hyb {

// The 7-point rule on a triangle, exact for polynomials of degree 5, with its stored
// coefficients. The weights are averaging weights (they sum to 1.0000002).
constexpr int kTriangleRulePoints = 7;
constexpr double kRule7Weight[kTriangleRulePoints] = {0.225,     0.1259392, 0.1259392, 0.1259392,
                                                      0.1323942, 0.1323942, 0.1323942};

// Fills q with the 7 rule points of triangle tri (point j at q[3j .. 3j+2]).
void triangleRule7(const double* tri, double* q);

// Closed form of the integral of 1/|r - r'| over the triangle (dS'), for any r. Finite everywhere,
// including r in the plane of the triangle on the line through one of its edges.
double staticTriangleScalar(const double* tri, const double* r);

// Closed form of (1/A) grad_r of the integral of 1/|r - r'| over the triangle, A its area. In the
// plane of the triangle, inside it, the normal component is the limit from the side the normal
// (V1 - V0) x (V2 - V0) points to. Infinite only on the triangle's sides themselves (in plane).
void staticTriangleGradient(const double* tri, const double* r, double* out);

// The near zone is nearRatio <= 1 (a NaN ratio counts as near).
inline bool isNearZone(double nearRatio) {
  return !(nearRatio > 1);
}

// Integral of g over the triangle. Near: closed-form static part plus the sampled remainder
// (exp(-jkR) - 1)/R; far: g sampled by the rule. Rule points closer than 1e-8 to r are skipped.
Complex greenTriangleScalar(const double* tri, const double* r, double k, double nearRatio);

// Area average over the triangle of grad_r g (real and imaginary parts, 3 components each), with
// the same near/far split and skip rule.
void greenTriangleGradient(const double* tri, const double* r, double k, double nearRatio,
                           double* re, double* im);

// Both integrals at once, sharing the triangle's geometry and the kernel samples: the result is
// greenTriangleScalar's and gradRe, gradIm are greenTriangleGradient's, to the last bit.
Complex greenTriangleIntegrals(const double* tri, const double* r, double k, double nearRatio,
                               double* gradRe, double* gradIm);

} // namespace hyb
