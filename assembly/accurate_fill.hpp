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
#include "tiles.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace hyb {

// Points per triangle of the graded rule for two triangles whose centroids are `distance` apart,
// with radii rA, rB (largest centroid-vertex distance): 12, 6, or kMomentRule (the moment
// expansion, every pair beyond the point-rule bands).
constexpr int kMomentRule = 2;
int accuratePairPoints(double distance, double rA, double rB);

// The pairs (m, n), m > n, not in the table, that a point rule integrates (6 or 12 points); with
// the points of each, ordered by n, then by the points (12 first), then by m. Every other pair of
// distinct triangles outside the table takes the moment expansion.
struct AccurateBand {
  std::vector<int> first, second, points;
};
void findPointRuleBand(const MetalGeom& geom, AccurateBand& band);

// The pairs that the moment expansion does not take, both ways: for column triangle t the row
// triangles row[offset[t] .. offset[t + 1]), each with the band pair it is (band[k] >= 0,
// firstIsRow[k] when the row triangle is the pair's first) or -1 for a table pair, which keeps its
// centroid value for the table's correction.
struct ListedPairs {
  std::vector<int> offset, row, band;
  std::vector<unsigned char> firstIsRow;
};

// The tables of one tile: the row triangles' records (runs of ld), and for row triangle a and
// column triangle l the mean G at [l ld + a], p and q of vertex v at [(3 l + v) ld + a].
struct MomentTableBuffers {
  std::vector<double> rowData;
  std::vector<double> gsRe, gsIm;
  std::vector<double> pRe, pIm, qRe, qIm;
};

// What the graded rule needs beyond the geometry, computed once: the point-rule band with its
// sums, the listed pairs, the triangles' records; and the tables of a tile from its Green table.
class MetalMomentRule {
public:
  // The band's sums are computed on `threads` threads (their bits do not depend on it).
  MetalMomentRule(const MetalGeom& geom, const FrequencyConstants& freq, double omegaRe,
                  double omegaIm, int threads);

  // The tables of every (row triangle, column triangle) pair of a tile, `green` the Green table
  // of rows x cols (self pairs cleared) with runs of ld: the moment expansion, the band's point
  // rule, and the centroid value (p = q = 0) for the self and table pairs. Any sets of triangles.
  void tables(const LocalElements& rows, const LocalElements& cols, const GreenTable& green,
              std::size_t ld, MomentTableBuffers& s) const;

  const FrequencyConstants& freq() const { return freq_; }
  Complex vectorFactor() const { return vector_; } // j omega cVector
  Complex scalarFactor() const { return scalar_; } // j omega cScalar
  std::size_t bytes() const;

private:
  FrequencyConstants freq_;
  std::vector<double> data_;
  std::vector<double> bandSums_;
  ListedPairs listed_;
  Complex vector_, scalar_;
};

// Fills rows and columns 0..Nm-1 of the metal block (lower triangle) with the graded rule: the
// moment expansion by tiles (the centroid value for the table's and the band's pairs), the pair
// table's corrections, then the band's (point rule less centroid value). The result does not
// depend on the thread count. PairWork inside `geom` is not used.
void fillMetalMetalAccurate(const MetalGeom& geom, const FrequencyConstants& freq, double omegaRe,
                            double omegaIm, MomentMatrix& z);

// The same rule pair by pair, for a fill that corrects the centroid rule afterwards (the
// distributed fill): every pair (m, n), m > n, of distinct triangles outside the table, with its
// rule (12, 6 or kMomentRule), ordered by n (the point-rule pairs first); kRe is not used.
void findAccurateBand(const MetalGeom& geom, double kRe, AccurateBand& band);

// B(i, j) = cVector T(i, j) + cScalar g of the rule's value minus the centroid value for the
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

// Calls add(row, col, re, im), row >= col, for every entry that the correction block b of the pair
// (m, n) changes, with its value times j omega EdgeLength(row) EdgeLength(col); an edge of both
// triangles gives a diagonal entry twice its element. Element (vertex i of n, vertex j of m) at
// 3i + j couples an edge of n with one of m.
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

// Adds to a centroid fill (fillMetalMetal) the accurate rule's corrections, pair by pair: the
// matrix of fillMetalMetalAccurate to rounding, at the cost of every pair in turn.
void addAccurateMetalPairs(const MetalGeom& geom, const FrequencyConstants& freq, double omegaRe,
                           double omegaIm, MomentMatrix& z);

} // namespace hyb
