// The accurate metal fill (const.AccurateFill): triangle pairs beyond the near-pair table are
// integrated with a rule graded by their distance in triangle sizes (6 x 6 points close by, a
// second-order moment expansion further out, to 40 radius sums, about 5 wavelengths at 10 edges
// per wavelength) and keep the centroid rule beyond. It runs as a
// correction pass after the metal block: for every pair of the band it adds the rule's value minus
// the centroid value that the centroid pass stored.
#pragma once

#include "constants.hpp"
#include "kernels.hpp"
#include "metal_geom.hpp"
#include "moment_matrix.hpp"

#include <vector>

namespace hyb {

// Points per triangle of the graded rule for two triangles whose centroids are `distance` apart,
// with radii rA, rB (largest centroid-vertex distance): 1 (the centroid rule), kMomentRule, 6 or
// 12. The wavenumber is not used by the present bands.
constexpr int kMomentRule = 2; // the second-order moment expansion about the centroids
int accuratePairPoints(double distance, double rA, double rB, double kRe);

// The largest centroid distance at which accuratePairPoints can answer more than one point, for
// triangles of radius up to rMax at the wavenumber kRe: the reach of the band search.
double accurateBandDistance(double rMax, double kRe);

// A triangle as the metal record holds it: centroid (3) and the rho vectors of its three vertices
// at the centroid (centroid - vertex v at 3v).
struct PairTriangle {
  const double* centroid;
  const double* rho;
};

// The whole Green's function of the pair (A, B) by the `points`-point rule on each triangle:
// g = mean over A and B of G(R) and T(i, j) = mean of G(R) rho_B,i . rho_A,j at 3i + j, i a
// vertex of B, j a vertex of A (the layout of the centroid values). The attenuation exp(kIm R) is
// taken as the other kernels take it.
Complex accuratePairValues(const PairTriangle& a, const PairTriangle& b, int points, double kRe,
                           double kIm, double* tRe, double* tIm,
                           Attenuation attenuation = Attenuation::CubicSeries);

// The second-order expansion of G(R0 + dx - dy) about the centroids, averaged over both triangles
// with their covariances: the pair's value less its centroid value, in the layout above. As
// accurate as a 3-point rule on each triangle at the cost of about one kernel evaluation.
Complex momentCorrection(const PairTriangle& a, const PairTriangle& b, double kRe, double kIm,
                         double* tRe, double* tIm,
                         Attenuation attenuation = Attenuation::CubicSeries);

// The band pairs (m, n), m > n, not in the table, whose rule has more than one point; with the
// points of each.
struct AccurateBand {
  std::vector<int> first, second, points;
};
void findAccurateBand(const MetalGeom& geom, double kRe, AccurateBand& band);

// Adds, for every band pair, the rule's value minus the centroid value, times j omega EdgeLength(r)
// EdgeLength(c), into the lower triangle of the metal block. Runs after fillMetalMetal; the result
// does not depend on the thread count.
void addAccurateMetalPairs(const MetalGeom& geom, const FrequencyConstants& freq, double omegaRe,
                           double omegaIm, MomentMatrix& z);

} // namespace hyb
