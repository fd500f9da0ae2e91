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

#include <algorithm>
#include <cstddef>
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

// B(i, j) = cVector T(i, j) + cScalar g of the rule's value minus the centroid value for the band
// pair (m, n) with `points` points, i a vertex of n, j of m (9 values each).
void accurateCorrectionBlock(const MetalGeom& geom, int m, int n, int points,
                             const FrequencyConstants& f, double* bRe, double* bIm);

// The edges of triangle t with their free-vertex position and sign (+1 plus, -1 minus).
template <typename Body> void forEdges(const EdgeIncidence& inc, int t, Body body) {
  const std::size_t st = static_cast<std::size_t>(t);
  for (int i = 0; i < inc.plusEdgeCount[st]; ++i) {
    const int e = inc.plusRow(t)[i];
    body(e, inc.plusVertex[static_cast<std::size_t>(e)], 1.0);
  }
  for (int i = 0; i < inc.minusEdgeCount[st]; ++i) {
    const int e = inc.minusRow(t)[i];
    body(e, inc.minusVertex[static_cast<std::size_t>(e)], -1.0);
  }
}

// Calls add(row, col, re, im), row >= col, for every entry that the correction block b of the band
// pair (m, n) changes, with its value times j omega EdgeLength(row) EdgeLength(col); an edge of
// both triangles gives a diagonal entry twice its element. Element (vertex i of n, vertex j of m)
// at 3i + j couples an edge of n with one of m.
template <typename Add>
void forEachAccurateEntry(const MetalGeom& geom, int m, int n, const double* bRe, const double* bIm,
                          double omegaRe, double omegaIm, Add&& add) {
  const EdgeIncidence& inc = geom.incidence;
  forEdges(inc, n, [&](int r, int vr, double sr) {
    forEdges(inc, m, [&](int c, int vc, double sc) {
      const int col = std::min(r, c);
      const int row = std::max(r, c);
      const double t = sr * sc * (r == c ? 2.0 : 1.0) *
                       geom.edgeLength[static_cast<std::size_t>(row)] *
                       geom.edgeLength[static_cast<std::size_t>(col)];
      const int e = 3 * vr + vc;
      // times j omega = -omegaIm + j omegaRe
      const double re = t * bRe[e];
      const double im = t * bIm[e];
      add(row, col, -(re * omegaIm + im * omegaRe), re * omegaRe - im * omegaIm);
    });
  });
}

// Adds, for every band pair, the rule's value minus the centroid value, times j omega EdgeLength(r)
// EdgeLength(c), into the lower triangle of the metal block. Runs after fillMetalMetal; the result
// does not depend on the thread count.
void addAccurateMetalPairs(const MetalGeom& geom, const FrequencyConstants& freq, double omegaRe,
                           double omegaIm, MomentMatrix& z);

} // namespace hyb
