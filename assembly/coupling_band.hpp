// The graded rule of the metal-dielectric coupling (const.AccurateFill): the triangle-tetrahedron
// and triangle-face pairs beyond the coupling tables but within kCouplingBand radius sums take the
// geoms' point rules (OrderM x OrderT, OrderM x OrderF) instead of the one-point rule; every
// pair farther apart the second-order moment expansion of G about the two centroids (the
// one-point rule errs by order k h at every distance).
#pragma once

#include "dielectric_geom.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace hyb {

// Centroid distance, in sums of the two element radii, within which a pair takes the point rules.
constexpr double kCouplingBand = 3.0;

// The band's pairs as two pair tables in the coupling tables' form, their static parts (the mean
// of rho_j / R, and of 1 / R) computed by the point rules, so that every function that takes the
// coupling tables takes the band too. Ordered by triangle, then element. Not copyable: the tables
// point into the owned values.
struct CouplingBand {
  PairTable tet, face;
  std::vector<double> tetValues, faceValues;
  CouplingBand() = default;
  CouplingBand(const CouplingBand&) = delete;
  CouplingBand& operator=(const CouplingBand&) = delete;
};

// Lists the band: radius of a triangle its largest centroid-vertex distance, of a tetrahedron that
// of the regular tetrahedron of its volume, of a face that of a face of the largest such
// tetrahedron. The pairs of geom's coupling tables are left out.
void findCouplingBand(const MetalGeom& metal, const DielectricGeom& geom, CouplingBand& band);

// fillCouplingBlocks with the band's pairs added after the tables', then the moment expansion of
// every other pair (its result does not depend on the thread count).
void fillCouplingBlocksAccurate(const MetalGeom& metal, const DielectricGeom& geom,
                                const FrequencyConstants& freq, std::size_t metalCount,
                                MomentMatrix& z);

// The moment expansion, less the one-point value, of every pair outside geom's tables and `band`
// that keepTet(c, t) or keepFace(c, f) keeps, pair by pair (for the distributed fill).
void addCouplingMomentPairs(const MetalGeom& metal, const DielectricGeom& geom,
                            const FrequencyConstants& freq, std::size_t metalCount,
                            const CouplingBand& band, const std::function<bool(int, int)>& keepTet,
                            const std::function<bool(int, int)>& keepFace, EntrySink& out);

// The graded rule for the pairs of any set of triangles with any set of elements (the compressed
// entries read blocks, rows and columns): the band and its corrections found and computed once,
// the moment expansion pair by pair, so a block costs in proportion to its pairs. The values and
// their order per entry are those of fillCouplingBlocksAccurate.
class CouplingRule {
public:
  // The records must outlive the rule (freq is copied).
  CouplingRule(const MetalGeom& metal, const DielectricGeom& geom, const FrequencyConstants& freq,
               std::size_t metalCount);
  ~CouplingRule();
  CouplingRule(const CouplingRule&) = delete;
  CouplingRule& operator=(const CouplingRule&) = delete;

  // Adds through `out` the rule's part (the band's corrections, then the expansion less the
  // one-point value) of every pair outside geom's tables of a triangle of triangles[k] with a
  // tetrahedron of tets[1 - k] or a face of faces[1 - k], k = 0, 1, each pair once (every list
  // ascending, without repeats).
  void addPairs(const std::vector<int> triangles[2], const std::vector<int> tets[2],
                const std::vector<int> faces[2], EntrySink& out) const;
  // Bytes held: the band's pairs, static parts and corrections, the elements' moments and the
  // per-triangle lists.
  std::size_t bytes() const;
  // About what a rule of these records will hold (from a search of the band's pairs alone, nothing
  // computed), for the memory check before the entries are prepared.
  static std::size_t estimateBytes(const MetalGeom& metal, const DielectricGeom& geom);

private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

} // namespace hyb
