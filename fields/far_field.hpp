// Far-field patterns F = lim r exp(+j k r) E(r) (volts) of metal currents and of the polarisation
// of a dielectric body, split into theta and phi components, computed the way the toolkit's
// far_field and dielectric_far_field compute them.
#pragma once

#include "arrays.hpp"
#include "dielectric_geom.hpp"
#include "metal_fields.hpp"

#include <cstddef>
#include <vector>

namespace hyb {

// Unit vectors r, theta, phi (3 x n each, column-major) of the directions (theta, phi) in radians.
struct FarFieldDirections {
  std::size_t count = 0;
  std::vector<double> rhat, that, phat;
};
FarFieldDirections farFieldDirections(const double* theta, const double* phi, std::size_t n);

// Complex theta and phi components, one value per direction; accumulated by the functions below.
struct FarFieldPattern {
  std::vector<double> thetaRe, thetaIm, phiRe, phiIm;
  void reset(std::size_t n);
};

// Distance at which the metal currents are sampled: 1e6 times the larger of the mesh size (largest
// centroid distance from the mean centroid) and the wavelength c / f.
double farFieldDistance(const FieldGeom& geom, double frequency, double c);

// Adds the pattern of the metal edge currents I (A; the current j omega X of a solution X):
// E from metalFields at farFieldDistance along each direction, times R exp(j k R).
void addMetalFarField(const FieldGeom& geom, const double* iRe, const double* iIm, double frequency,
                      double c, double epsilon, const FarFieldDirections& dirs,
                      FarFieldPattern& out);

// Adds the pattern of the polarisation P = kappa D of the dielectric unknowns X (the flux of D):
// k^2 / (4 pi epsilon) times the transverse part of sum_t P_t int_t exp(j k rhat . r') dV', the
// integral by the tetrahedron rule of the record.
void addDielectricFarField(const DielectricGeom& geom, const double* xRe, const double* xIm,
                           double frequency, double c, double epsilon,
                           const FarFieldDirections& dirs, FarFieldPattern& out);

// The metal arrays the quadrature-rule far field reads: the builder's, numbers 1-based as in geom.
struct MetalRuleSources {
  std::size_t edgeCount = 0, triangleCount = 0, orderM = 0;
  const double *triP = nullptr, *triM = nullptr, *verP = nullptr, *verM = nullptr;
  const double* edgeLength = nullptr;
  const double* pointsM = nullptr;    // 3 x M x NT
  const double* pointsMRho = nullptr; // 3 x M x 3 x NT
  const double* wM = nullptr;         // M
};

// Adds the pattern of the metal edge currents I (A) summed over the quadrature points of the
// triangles, the rule the moment matrix is built with (the toolkit's far_field 'rule'):
// F = -j omega mu / (4 pi) sum_n I_n l_n / 2 sum_k w_k (rho+_k e^{jk rhat.r+_k} - rho-_k e^{jk
// rhat.r-_k}), its transverse part. Power and gain integrals use it.
void addMetalRuleFarField(const MetalRuleSources& geom, const double* iRe, const double* iIm,
                          double frequency, double c, double mu, const FarFieldDirections& dirs,
                          FarFieldPattern& out);

// A product rule on the unit sphere, exact for spherical harmonics of degree <= 2L + 1:
// Gauss-Legendre in cos(theta) with L + 1 nodes times 2L + 2 equally spaced phi; the weights sum
// to 4 pi. Points ordered theta fastest, as the toolkit's sphere_rule.
struct SphereRule {
  int degree = 0;
  std::vector<double> theta, phi, weight;
};
SphereRule sphereRule(int degree);

// The degree L that integrates |F|^2 of sources within 1.05 times the largest distance of
// `points` (3 x n) from their mean to 1e-10: L = ceil(ka + 1.8 d^(2/3) (ka)^(1/3)), d = 10, at
// least 4.
int radiationRuleDegree(const std::vector<double>& points, double k);

// 1/(2 eta) times the integral of |F|^2 over the directions of the rule (W).
double radiatedPower(const SphereRule& rule, const FarFieldPattern& pattern, double eta);

} // namespace hyb
