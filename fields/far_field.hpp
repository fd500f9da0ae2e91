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

// Adds the pattern of the metal edge currents by the quadrature rule of the triangles (the test rule
// of the accurate fill; the toolkit's far_field 'rule'): F = -j omega mu / (4 pi) sum_n I_n L_n / 2
// sum over the plus and minus triangle of +-sum_q w_q rho_q exp(j k rhat . x_q), x_q the `points`
// rule points of each triangle (pointsM, 3 per point), rho_q of PointsMRho's layout, weights wM.
void addMetalFarFieldRule(const FieldGeom& geom, int points, const double* pointsM,
                          const double* pointsMRho, const double* wM, const double* iRe,
                          const double* iIm, double frequency, double c, double mu,
                          const FarFieldDirections& dirs, FarFieldPattern& out);

// Adds the pattern of the polarisation P = kappa D of the dielectric unknowns X (the flux of D):
// k^2 / (4 pi epsilon) times the transverse part of sum_t P_t int_t exp(j k rhat . r') dV', the
// integral by the tetrahedron rule of the record.
void addDielectricFarField(const DielectricGeom& geom, const double* xRe, const double* xIm,
                           double frequency, double c, double epsilon,
                           const FarFieldDirections& dirs, FarFieldPattern& out);

} // namespace hyb
