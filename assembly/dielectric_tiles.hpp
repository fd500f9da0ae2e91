// The one-point rules of the dielectric block and of the metal-dielectric coupling, by tiles (see
// tiles.hpp). Each entry is gathered from the element pairs that carry its row and its column,
// in a fixed order, and written once.
#pragma once

#include "dielectric_geom.hpp"
#include "metal_block.hpp"
#include "tiles.hpp"

#include <cstddef>
#include <vector>

namespace hyb {

// For every dielectric unknown, in slot order: the tetrahedron slots that carry it (element and
// TC vector) and the face slots (element and charge DC).
struct UnknownIncidence {
  explicit UnknownIncidence(const DielectricGeom& g);
  std::vector<int> tetStart, tet; // tet[tetStart[p] .. tetStart[p + 1] - 1]
  std::vector<double> tc;         // 3 per tetrahedron slot
  std::vector<int> faceStart, face;
  std::vector<double> dcRe, dcIm; // one per face slot
};

// The dielectric unknowns in an order that keeps neighbours together (by the Morton code of the
// centroid of the first element that carries each): a tile of consecutive unknowns in this order
// touches few elements. The unknowns' own numbering may be scattered over the body.
std::vector<int> localityOrder(const DielectricGeom& g, const UnknownIncidence& inc);

// The tetrahedra and faces of a list of dielectric unknowns (the rows or the columns of a tile)
// with their local numbers.
struct DielectricSide {
  DielectricSide(int tetCount, int faceCount) : tets(tetCount), faces(faceCount) {}
  LocalElements tets, faces;
  std::vector<int> tetLocal, faceLocal; // local element of each incidence entry of the list
  std::vector<int> tetBegin, faceBegin; // where each unknown of the list starts in them
  void collect(const UnknownIncidence& inc, const DielectricGeom& g, const int* unknowns, int n);
  void clear() {
    tets.clear();
    faces.clear();
  }
};

struct DielectricTileScratch {
  explicit DielectricTileScratch(const DielectricGeom& g)
      : rows(g.tetrahedronCount, g.faceCount), cols(g.tetrahedronCount, g.faceCount) {}
  DielectricSide rows, cols;
  GreenTable volume, face;
};

// The centroid rule of the dielectric block for distinct element pairs, over both orders:
//   Z(p, q) = cVolume sum_{t ~ p, u ~ q, t != u} K_t K_u G(t, u) TC(t, p) . TC(u, q)
//           - cStatic sum_{f ~ p, h ~ q, f != h} DC(f, p) DC(h, q) G(f, h),
// K = kappa V the contrast times the volume, p and q dielectric unknowns (0-based).
class DielectricCentroidFill {
public:
  DielectricCentroidFill(const DielectricGeom& geom, const UnknownIncidence& inc,
                         const FrequencyConstants& freq);
  // Writes the entries Z(rows[i], cols[j]) of i < nr, j < nc, only i >= j when `lowerOnly`, to
  // out[2 (i + ld j)] (real part; the imaginary part follows).
  void block(const int* rows, int nr, const int* cols, int nc, bool lowerOnly, double* out,
             std::size_t ld, DielectricTileScratch& scratch) const;

private:
  const DielectricGeom& geom_;
  const UnknownIncidence& inc_;
  FrequencyConstants freq_;
  std::vector<double> kRe_, kIm_; // K per tetrahedron
};

struct CouplingTileScratch {
  CouplingTileScratch(const MetalGeom& m, const DielectricGeom& g)
      : rows(g.tetrahedronCount, g.faceCount), cols(m.triangleCount) {}
  DielectricSide rows;
  LocalElements cols;
  std::vector<int> colLocal[2];
  GreenTable volume, face;
};

// The one-point rule of the coupling, rows Nm + p, columns e (metal edges):
//   Z(Nm + p, e) = L_e sum_{s = +, -} s [ cVolume / 2 sum_{t ~ p} K_t G(c_s, t) TC(t, p) . rho_s(e)
//                                        + cStatic sum_{f ~ p} DC(f, p) G(c_s, f) ],
// c_s the centroid of the plus or minus triangle of e and rho_s(e) its vector from the free vertex.
class CouplingCentroidFill {
public:
  CouplingCentroidFill(const MetalGeom& metal, const DielectricGeom& geom,
                       const UnknownIncidence& inc, const FrequencyConstants& freq);
  // Writes the entries of the dielectric rows rows[i], i < nr, and edge columns e0..e1-1 to
  // out[2 (i + ld (e - e0))].
  void block(const int* rows, int nr, int e0, int e1, double* out, std::size_t ld,
             CouplingTileScratch& scratch) const;

private:
  const MetalGeom& metal_;
  const DielectricGeom& geom_;
  const UnknownIncidence& inc_;
  FrequencyConstants freq_;
  std::vector<double> kRe_, kIm_;
  EdgeSides sides_;
};

} // namespace hyb
