// Fields of the dielectric part of a solution: D, the polarisation P = kappa D and E per
// tetrahedron, the field of point dipoles, and which tetrahedron holds a point. The arithmetic
// follows the toolkit's dielectric_fields, dipole_field and locate_points.
#pragma once

#include "dielectric_geom.hpp"

#include <complex>
#include <cstddef>
#include <vector>

namespace hyb {

using complexd = std::complex<double>;

// Per tetrahedron (3 x Nt each): D = sum over its slots of X times BasisTC, P = kappa D and, when
// epsilonR is given, E = D / (epsilon eps_c) with eps_c = eps_r (1 - j tan_delta).
struct TetrahedronFields {
  std::vector<complexd> d, polarisation, e;
};
TetrahedronFields dielectricFields(const DielectricGeom& geom, const double* xRe, const double* xIm,
                                   double epsilon = 0, const double* epsilonR = nullptr,
                                   const double* tanDelta = nullptr);

// Adds the E and H (3 x M) of the dipoles p (3 x Q, C m) at `sources` (3 x Q) at the points, with
// time dependence exp(+j omega t) and wavenumber k; a point within 1e-12 of a source gets NaN.
void addDipoleField(const complexd* p, const double* sources, std::size_t q, const double* points,
                    std::size_t m, double k, double epsilon, double c, complexd* e, complexd* h);

// The first tetrahedron (0-based, in mesh order) that holds each point (barycentric coordinates
// >= -1e-10), or -1. P is 3 x Np, T 4 x Nt 0-based.
std::vector<int> locatePoints(const double* P, std::size_t np, const int* T, std::size_t nt,
                              const double* points, std::size_t m);

} // namespace hyb
