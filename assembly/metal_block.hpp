// The metal-metal block of the moment matrix.
#pragma once

#include "constants.hpp"
#include "metal_geom.hpp"
#include "moment_matrix.hpp"
#include "tiles.hpp"

#include <cstddef>
#include <vector>

namespace hyb {

// The two sides of every edge for the one-point rules: side 0 the plus triangle, side 1 the minus
// triangle, and rho, the vector from the edge's free vertex to that triangle's centroid.
struct EdgeSides {
  explicit EdgeSides(const MetalGeom& geom);
  std::vector<int> tri[2];
  std::vector<double> rho[2][3]; // rho[side][coordinate][edge]
};

// Per-thread scratch of MetalCentroidFill::block: O(NT + tile size^2), never O(Nm^2).
struct MetalTileScratch {
  explicit MetalTileScratch(int triangleCount) : rows(triangleCount), cols(triangleCount) {}
  LocalElements rows, cols;
  GreenTable green;
  std::vector<int> rowLocal[2]; // local row triangle of each row edge, plus and minus side
  std::vector<int> colLocal[2];
};

// The one-point (centroid) rule of the metal block, already multiplied by j omega L_r L_c:
//   Z(r, c) = j omega L_r L_c sum over the sides s_r, s_c (+ plus, - minus triangle) of
//             s_r s_c (cVector rho_r . rho_c + cScalar) G(centroid_r, centroid_c),
// rho the vector from the free vertex of the edge to the centroid of its triangle, and no term
// for a side pair on one triangle (that pair's value comes from the pair table).
class MetalCentroidFill {
public:
  MetalCentroidFill(const MetalGeom& geom, const FrequencyConstants& freq, double omegaRe,
                    double omegaIm);

  // Writes (does not add) the entries of rows r0..r1-1 and columns c0..c1-1, only those with
  // r >= c when `lowerOnly`, to out[2 ((r - r0) + ld (c - c0))] (real part; the imaginary part
  // follows). An entry's bits do not depend on the block it is computed in.
  void block(int r0, int r1, int c0, int c1, bool lowerOnly, double* out, std::size_t ld,
             MetalTileScratch& scratch) const;

private:
  const MetalGeom& geom_;
  double kRe_, kIm_;
  Attenuation attenuation_;
  Complex vector_, scalar_; // j omega cVector, j omega cScalar
  EdgeSides sides_;
};

// Fills rows and columns 0..Nm-1 (lower triangle): the centroid rule by tiles, then the
// corrections of the pair table. PairWork inside `geom` is the only scratch of `geom` it writes.
void fillMetalMetal(MetalGeom& geom, const FrequencyConstants& freq, double omegaRe, double omegaIm,
                    MomentMatrix& z);

} // namespace hyb
