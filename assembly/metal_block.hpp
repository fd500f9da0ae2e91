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

// One entry of the one-point rule below from rho of the row edge's and the column edge's two
// sides (rowRho[side] = x, y, z) and the Green values gRe/gIm[A][B] of the row's side A against the
// column's side B; v = j omega cVector L_c, w = j omega cScalar L_c, lr = L_r. The dense fill and
// the compressed matrix's entries both take it, so their entries are the same bits.
struct SideGreen {
  double re[2][2], im[2][2];
};
inline void centroidEntry(const double (&rowRho)[2][3], const double (&colRho)[2][3],
                          const SideGreen& g, Complex v, Complex w, double lr, double& re,
                          double& im) {
  // rho_r . rho_c for the four side pairs; the sign of a pair is the product of its sides.
  double dot[2][2];
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      dot[a][b] =
          rowRho[a][0] * colRho[b][0] + rowRho[a][1] * colRho[b][1] + rowRho[a][2] * colRho[b][2];
  const double aRe = (dot[0][0] * g.re[0][0] - dot[0][1] * g.re[0][1]) -
                     (dot[1][0] * g.re[1][0] - dot[1][1] * g.re[1][1]);
  const double aIm = (dot[0][0] * g.im[0][0] - dot[0][1] * g.im[0][1]) -
                     (dot[1][0] * g.im[1][0] - dot[1][1] * g.im[1][1]);
  const double bRe = (g.re[0][0] - g.re[0][1]) - (g.re[1][0] - g.re[1][1]);
  const double bIm = (g.im[0][0] - g.im[0][1]) - (g.im[1][0] - g.im[1][1]);
  re = lr * ((v.re * aRe - v.im * aIm) + (w.re * bRe - w.im * bIm));
  im = lr * ((v.re * aIm + v.im * aRe) + (w.re * bIm + w.im * bRe));
}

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

// B(a, b) = cVector T(a, b) + cScalar g of one table entry's correction to the centroid rule,
// stored at 3a + b with a the vertex of the row triangle J and b the vertex of the column
// triangle I of the entry (I, J).
struct TablePairBlock {
  double re[9];
  double im[9];
};

// The correction of table entry k: its quadrature value less the centroid value that the
// centroid rule gave the pair (a self pair has none). pairRe, pairIm: M x M scratch each.
void tablePairBlock(const MetalGeom& geom, const FrequencyConstants& freq, int k, double* pairRe,
                    double* pairIm, TablePairBlock& b);

// j omega t sign (re + j im), t = L_r L_c: the scaling of a table correction of Z(r, c).
inline void scaleTableValue(double t, double sign, double re, double im, double omegaRe,
                            double omegaIm, double& outRe, double& outIm) {
  if (sign < 0) {
    re = -re;
    im = -im;
  }
  outRe = -t * (im * omegaRe + re * omegaIm);
  outIm = t * (re * omegaRe - im * omegaIm);
}

// Calls write(r, c, e, sign) for every entry r >= c that table entry k corrects in one of its two
// directions: direction 0 takes the rows from triangle J and the columns from I, direction 1 (only
// when I != J; nothing otherwise) the rows from I and the columns from J, the block transposed.
// e is the element of the block of tablePairBlock and sign the product of the two sides' signs.
template <class Write>
void forEachTableWrite(const MetalGeom& geom, int k, int direction, Write&& write) {
  const EdgeIncidence& inc = geom.incidence;
  const std::size_t sk = static_cast<std::size_t>(k);
  const int ti = geom.tableI[sk];
  const int tj = geom.tableJ[sk];
  if (direction == 1 && ti == tj)
    return;
  const int rowTri = direction == 0 ? tj : ti;
  const int colTri = direction == 0 ? ti : tj;
  const int rowStride = direction == 0 ? 3 : 1;
  const int colStride = direction == 0 ? 1 : 3;
  for (int cs = 0; cs < 2; ++cs) {
    const int* cols = cs == 0 ? inc.plusRow(colTri) : inc.minusRow(colTri);
    const int nc =
        (cs == 0 ? inc.plusEdgeCount : inc.minusEdgeCount)[static_cast<std::size_t>(colTri)];
    for (int i = 0; i < nc; ++i) {
      const int c = cols[i];
      const int vc = (cs == 0 ? inc.plusVertex : inc.minusVertex)[static_cast<std::size_t>(c)];
      for (int rs = 0; rs < 2; ++rs) {
        const int* rows = rs == 0 ? inc.plusRow(rowTri) : inc.minusRow(rowTri);
        const int nr =
            (rs == 0 ? inc.plusEdgeCount : inc.minusEdgeCount)[static_cast<std::size_t>(rowTri)];
        for (int j = 0; j < nr; ++j) {
          const int r = rows[j];
          if (r < c)
            continue;
          const int vr = (rs == 0 ? inc.plusVertex : inc.minusVertex)[static_cast<std::size_t>(r)];
          write(r, c, vr * rowStride + vc * colStride, rs == cs ? 1.0 : -1.0);
        }
      }
    }
  }
}

// Calls add(r, c, re, im) for the entries of one direction of table entry k (forEachTableWrite)
// with the value of `b` (from tablePairBlock) already scaled by j omega L_r L_c.
template <class Add>
void forEachTableEntry(const MetalGeom& geom, int k, int direction, const TablePairBlock& b,
                       double omegaRe, double omegaIm, Add&& add) {
  forEachTableWrite(geom, k, direction, [&](int r, int c, int e, double sign) {
    double re, im;
    scaleTableValue(geom.edgeLength[r] * geom.edgeLength[c], sign, b.re[e], b.im[e], omegaRe,
                    omegaIm, re, im);
    add(r, c, re, im);
  });
}

// The same for both directions of table entry k, direction 0 first.
template <class Add>
void forEachTableEntry(const MetalGeom& geom, int k, const TablePairBlock& b, double omegaRe,
                       double omegaIm, Add&& add) {
  forEachTableEntry(geom, k, 0, b, omegaRe, omegaIm, add);
  forEachTableEntry(geom, k, 1, b, omegaRe, omegaIm, add);
}

// Fills rows and columns 0..Nm-1 (lower triangle): the corrections of the pair table are computed
// first, then every tile takes the centroid rule and, while it is in cache, the corrections that
// land in it, in table order. Writes nothing into `geom`.
void fillMetalMetal(MetalGeom& geom, const FrequencyConstants& freq, double omegaRe, double omegaIm,
                    MomentMatrix& z);

} // namespace hyb
