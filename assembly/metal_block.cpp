#include "metal_block.hpp"

#include "kernels.hpp"

#include <cstddef>

namespace hyb {

namespace {

// B(a, b) = cVector T(a, b) + cScalar g of one ordered triangle pair, stored at 3a + b with a the
// vertex of the row triangle and b the vertex of the column triangle.
struct VertexPairBlock {
  double re[9];
  double im[9];
};

// T(a, b) and g of one triangle pair: T at 3a + b, as the kernels return it.
struct PairValues {
  double tRe[9];
  double tIm[9];
  Complex g;
};

void formBlock(const PairValues& v, const FrequencyConstants& f, VertexPairBlock& b) {
  const Complex cv = f.cVector;
  const Complex cs = f.cScalar;
  for (int i = 0; i < 9; ++i) {
    b.re[i] = cv.re * v.tRe[i] - cv.im * v.tIm[i] + cs.re * v.g.re - cs.im * v.g.im;
    b.im[i] = cv.im * v.tRe[i] + cv.re * v.tIm[i] + cs.re * v.g.im + cs.im * v.g.re;
  }
}

// Lower-triangle view of the matrix used by the scatters.
class LowerScatter {
public:
  LowerScatter(MomentMatrix& z, const EdgeIncidence& inc)
      : data_(z.data()), n_(z.order()), inc_(inc) {}

  // Adds s_r s_c B(vertex of r, vertex of c) to Z(r, c) for every edge r supported by triangle
  // `rowTri` and every edge c supported by `colTri`, keeping only r >= c. The block element of
  // (row vertex a, column vertex b) is at a * rowStride + b * colStride: (3, 1) reads the block as
  // computed, (1, 3) reads it transposed.
  void scatter(int rowTri, int colTri, const VertexPairBlock& b, int rowStride,
               int colStride) const {
    const int* colPlus = inc_.plusRow(colTri);
    const int* colMinus = inc_.minusRow(colTri);
    const int nColPlus = inc_.plusEdgeCount[static_cast<std::size_t>(colTri)];
    const int nColMinus = inc_.minusEdgeCount[static_cast<std::size_t>(colTri)];
    for (int i = 0; i < nColPlus; ++i) {
      const int c = colPlus[i];
      const int vc = inc_.plusVertex[static_cast<std::size_t>(c)] * colStride;
      addRows(rowTri, c, vc, b, rowStride, +1.0);
    }
    for (int i = 0; i < nColMinus; ++i) {
      const int c = colMinus[i];
      const int vc = inc_.minusVertex[static_cast<std::size_t>(c)] * colStride;
      addRows(rowTri, c, vc, b, rowStride, -1.0);
    }
  }

private:
  // For one column edge c: the plus edges of the row triangle, then its minus edges.
  void addRows(int rowTri, int c, int vc, const VertexPairBlock& b, int rowStride,
               double colSign) const {
    const int* rowPlus = inc_.plusRow(rowTri);
    const int* rowMinus = inc_.minusRow(rowTri);
    const int nRowPlus = inc_.plusEdgeCount[static_cast<std::size_t>(rowTri)];
    const int nRowMinus = inc_.minusEdgeCount[static_cast<std::size_t>(rowTri)];
    double* column = data_ + 2 * static_cast<std::size_t>(c) * n_;
    for (int j = 0; j < nRowPlus; ++j) {
      const int r = rowPlus[j];
      if (r < c)
        continue;
      const int e = inc_.plusVertex[static_cast<std::size_t>(r)] * rowStride + vc;
      add(column, r, colSign, b, e);
    }
    for (int j = 0; j < nRowMinus; ++j) {
      const int r = rowMinus[j];
      if (r < c)
        continue;
      const int e = inc_.minusVertex[static_cast<std::size_t>(r)] * rowStride + vc;
      add(column, r, -colSign, b, e);
    }
  }

  static void add(double* column, int r, double sign, const VertexPairBlock& b, int e) {
    double* p = column + 2 * static_cast<std::size_t>(r);
    if (sign > 0) {
      p[0] += b.re[e];
      p[1] += b.im[e];
    } else {
      p[0] -= b.re[e];
      p[1] -= b.im[e];
    }
  }

  double* data_;
  std::size_t n_;
  const EdgeIncidence& inc_;
};

// Whole Green's function between the centroids of triangles `a` and `b`: g and
// T(p, q) = (rho of vertex p of b . rho of vertex q of a) g at 3p + q.
void centroidValues(const MetalGeom& geom, int a, int b, const FrequencyConstants& f,
                    PairValues& v) {
  const std::size_t ia = static_cast<std::size_t>(a);
  const std::size_t ib = static_cast<std::size_t>(b);
  v.g =
      greenPointRhoRho(geom.pointsFC + 3 * ia, 3, geom.pointsFCRho + 9 * ia, geom.pointsFC + 3 * ib,
                       3, geom.pointsFCRho + 9 * ib, f.kRe, f.kIm, v.tRe, v.tIm);
}

void centroidPass(const MetalGeom& geom, const FrequencyConstants& f, const LowerScatter& out) {
  const EdgeIncidence& inc = geom.incidence;
  PairValues v;
  VertexPairBlock b;
  for (int m = 1; m < geom.triangleCount; ++m) {
    const std::size_t sm = static_cast<std::size_t>(m);
    // A triangle that supports no edge receives nothing from any pair.
    if (inc.plusEdgeCount[sm] + inc.minusEdgeCount[sm] == 0)
      continue;
    for (int n = 0; n < m; ++n) {
      const std::size_t sn = static_cast<std::size_t>(n);
      if (inc.plusEdgeCount[sn] + inc.minusEdgeCount[sn] == 0)
        continue;
      centroidValues(geom, m, n, f, v); // T(vertex of n, vertex of m)
      formBlock(v, f, b);
      out.scatter(n, m, b, 3, 1);
      out.scatter(m, n, b, 1, 3);
    }
  }
}

void tablePass(MetalGeom& geom, const FrequencyConstants& f, const LowerScatter& out) {
  const std::size_t m = static_cast<std::size_t>(geom.orderM);
  PairValues v;
  PairValues centroid;
  VertexPairBlock b;
  for (int k = 0; k < geom.tableLength; ++k) {
    const std::size_t sk = static_cast<std::size_t>(k);
    const int ti = geom.tableI[sk];
    const int tj = geom.tableJ[sk];
    const std::size_t si = static_cast<std::size_t>(ti);
    const std::size_t sj = static_cast<std::size_t>(tj);
    // Smooth part by the OrderM-point rule: T(a, b) with a a vertex of J, b a vertex of I.
    v.g = greenSmoothRhoRho(geom.pointsM + 3 * m * si, geom.orderM, geom.wM, 3,
                            geom.pointsMRho + 9 * m * si, geom.pointsM + 3 * m * sj, geom.orderM,
                            geom.wM, 3, geom.pointsMRho + 9 * m * sj, f.kRe, f.kIm, v.tRe, v.tIm,
                            geom.pairWorkRe.data(), geom.pairWorkIm.data());
    // Static 1/R part: real only; ttRS holds (a, b) at 9k + a + 3b with a the vertex of J.
    v.g.re += geom.ttSS[sk];
    const double* rs = geom.ttRS + 9 * sk;
    for (int a = 0; a < 3; ++a) {
      for (int bv = 0; bv < 3; ++bv)
        v.tRe[3 * a + bv] += rs[a + 3 * bv];
    }
    if (ti != tj) {
      // The centroid pass already added the one-point value of this pair; take it out again.
      centroidValues(geom, ti, tj, f, centroid);
      v.g.re -= centroid.g.re;
      v.g.im -= centroid.g.im;
      for (int i = 0; i < 9; ++i) {
        v.tRe[i] -= centroid.tRe[i];
        v.tIm[i] -= centroid.tIm[i];
      }
    }
    formBlock(v, f, b);
    out.scatter(tj, ti, b, 3, 1);
    if (ti != tj)
      out.scatter(ti, tj, b, 1, 3);
  }
}

// Z(r, c) *= j omega EdgeLength(r) EdgeLength(c) on the metal lower triangle.
void edgeLengthPass(const MetalGeom& geom, double omegaRe, double omegaIm, MomentMatrix& z) {
  const std::size_t nm = static_cast<std::size_t>(geom.edgeCount);
  const std::size_t n = z.order();
  double* data = z.data();
  for (std::size_t c = 0; c < nm; ++c) {
    double* column = data + 2 * c * n;
    const double lc = geom.edgeLength[c];
    for (std::size_t r = c; r < nm; ++r) {
      const double t = geom.edgeLength[r] * lc;
      double* p = column + 2 * r;
      const double re = p[0];
      const double im = p[1];
      p[0] = -t * (im * omegaRe + re * omegaIm);
      p[1] = t * (re * omegaRe - im * omegaIm);
    }
  }
}

} // namespace

void fillMetalMetal(MetalGeom& geom, const FrequencyConstants& freq, double omegaRe, double omegaIm,
                    MomentMatrix& z) {
  const LowerScatter out(z, geom.incidence);
  centroidPass(geom, freq, out);
  tablePass(geom, freq, out);
  edgeLengthPass(geom, omegaRe, omegaIm, z);
}

} // namespace hyb
