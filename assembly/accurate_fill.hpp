// The accurate metal fill (const.AccurateFill): the triangle pairs beyond the near-pair table are
// integrated with a rule graded by their distance in triangle sizes: 6 x 6 points (12 x 12 for
// touching pairs the table leaves out) close by, and beyond that a second-order moment expansion
// of G about the two centroids, which keeps the current and charge moments of both triangles that
// the centroid rule loses (an error of order k h at every distance). The expansion is computed in
// the tiles of the fill, from the same Green's table as the centroid rule; the few close pairs are
// corrected afterwards.
#pragma once

#include "constants.hpp"
#include "kernels.hpp"
#include "metal_geom.hpp"
#include "moment_matrix.hpp"

#include <vector>

namespace hyb {

// Points per triangle of the graded rule for two triangles whose centroids are `distance` apart,
// with radii rA, rB (largest centroid-vertex distance): 12, 6, or kMomentRule (the moment
// expansion, every pair beyond the point-rule bands).
constexpr int kMomentRule = 2;
int accuratePairPoints(double distance, double rA, double rB);

// The pairs (m, n), m > n, not in the table, that a point rule integrates (6 or 12 points); with
// the points of each, ordered by n, then by the points (12 first), then by m. Every other pair of distinct triangles outside the table takes the moment
// expansion.
struct AccurateBand {
  std::vector<int> first, second, points;
};
void findAccurateBand(const MetalGeom& geom, AccurateBand& band);

// Fills rows and columns 0..Nm-1 of the metal block (lower triangle) with the graded rule: the
// moment expansion by tiles (the centroid value for the table's and the band's pairs), the pair
// table's corrections, then the band's (point rule less centroid value). The result does not
// depend on the thread count. PairWork inside `geom` is not used.
void fillMetalMetalAccurate(const MetalGeom& geom, const FrequencyConstants& freq, double omegaRe,
                            double omegaIm, MomentMatrix& z);

} // namespace hyb
