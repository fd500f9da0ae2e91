#include "metal_block.hpp"

#include "kernels.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <vector>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace hyb {

namespace {

using VertexPairBlock = TablePairBlock;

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

// Lower-triangle view of the matrix used by the table scatter, restricted to the columns lo..hi-1.
// Every column is owned by one writer, and within a column the writes keep the order of the
// unrestricted scatter, so the sums do not depend on how the columns are divided.
class LowerScatter {
public:
  LowerScatter(MomentMatrix& z, const EdgeIncidence& inc, const double* edgeLength, double omegaRe,
               double omegaIm, int lo, int hi)
      : data_(z.data()), n_(z.order()), inc_(inc), edgeLength_(edgeLength), omegaRe_(omegaRe),
        omegaIm_(omegaIm), lo_(lo), hi_(hi) {}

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
      if (c < lo_ || c >= hi_)
        continue;
      const int vc = inc_.plusVertex[static_cast<std::size_t>(c)] * colStride;
      addRows(rowTri, c, vc, b, rowStride, +1.0);
    }
    for (int i = 0; i < nColMinus; ++i) {
      const int c = colMinus[i];
      if (c < lo_ || c >= hi_)
        continue;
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
      add(column, r, c, colSign, b, e);
    }
    for (int j = 0; j < nRowMinus; ++j) {
      const int r = rowMinus[j];
      if (r < c)
        continue;
      const int e = inc_.minusVertex[static_cast<std::size_t>(r)] * rowStride + vc;
      add(column, r, c, -colSign, b, e);
    }
  }

  // Z(r, c) += sign j omega L_r L_c B(e), the scaling that the centroid rule applies itself.
  void add(double* column, int r, int c, double sign, const VertexPairBlock& b, int e) const {
    double* p = column + 2 * static_cast<std::size_t>(r);
    double re, im;
    scaleTableValue(edgeLength_[r] * edgeLength_[c], sign, b.re[e], b.im[e], omegaRe_, omegaIm_, re,
                    im);
    p[0] += re;
    p[1] += im;
  }

  double* data_;
  std::size_t n_;
  const EdgeIncidence& inc_;
  const double* edgeLength_;
  double omegaRe_, omegaIm_;
  int lo_, hi_;
};

// Whole Green's function between the centroids of triangles `a` and `b`: g and
// T(p, q) = (rho of vertex p of b . rho of vertex q of a) g at 3p + q.
void centroidValues(const MetalGeom& geom, int a, int b, const FrequencyConstants& f,
                    PairValues& v) {
  const std::size_t ia = static_cast<std::size_t>(a);
  const std::size_t ib = static_cast<std::size_t>(b);
  v.g =
      greenPointRhoRho(geom.pointsFC + 3 * ia, 3, geom.pointsFCRho + 9 * ia, geom.pointsFC + 3 * ib,
                       3, geom.pointsFCRho + 9 * ib, f.kRe, f.kIm, v.tRe, v.tIm, f.attenuation);
}

// Which table pairs write into the columns lo..hi-1. A scatter with rows from triangle q and
// columns from triangle p writes something only if p has an edge c in the range and q an edge
// r >= c, that is firstOwn(p) <= lastEdge(q); pairs that write nothing are skipped.
struct ColumnShare {
  int lo = 0, hi = 0;
  const int* lastEdge = nullptr; // highest edge of each triangle, -1 for none
  int* firstOwn = nullptr;       // lowest edge of each triangle in lo..hi-1, INT_MAX for none
  double* pairRe = nullptr;      // PairWork of this writer
  double* pairIm = nullptr;

  bool writes(int rowTri, int colTri) const { return firstOwn[colTri] <= lastEdge[rowTri]; }
};

void prepareShare(const EdgeIncidence& inc, ColumnShare& share) {
  for (int t = 0; t < inc.triangleCount; ++t) {
    const std::size_t st = static_cast<std::size_t>(t);
    int first = INT_MAX;
    for (int i = 0; i < inc.plusEdgeCount[st]; ++i) {
      const int e = inc.plusRow(t)[i];
      if (e >= share.lo && e < share.hi)
        first = std::min(first, e);
    }
    for (int i = 0; i < inc.minusEdgeCount[st]; ++i) {
      const int e = inc.minusRow(t)[i];
      if (e >= share.lo && e < share.hi)
        first = std::min(first, e);
    }
    share.firstOwn[t] = first;
  }
}

void tablePass(const MetalGeom& geom, const FrequencyConstants& f, const LowerScatter& out,
               const ColumnShare& share) {
  VertexPairBlock b;
  for (int k = 0; k < geom.tableLength; ++k) {
    const std::size_t sk = static_cast<std::size_t>(k);
    const int ti = geom.tableI[sk];
    const int tj = geom.tableJ[sk];
    const bool direct = share.writes(tj, ti);
    const bool transposed = ti != tj && share.writes(ti, tj);
    if (!direct && !transposed)
      continue;
    tablePairBlock(geom, f, k, share.pairRe, share.pairIm, b);
    if (direct)
      out.scatter(tj, ti, b, 3, 1);
    if (transposed)
      out.scatter(ti, tj, b, 1, 3);
  }
}

// Column boundaries that give every share about the same number of centroid pairs: column c
// receives the pairs of its lower triangle t with every later triangle, about NT - t of them.
std::vector<int> columnBounds(const EdgeIncidence& inc, int shares) {
  const int nm = inc.edgeCount;
  std::vector<double> weight(static_cast<std::size_t>(nm));
  double total = 0;
  for (int c = 0; c < nm; ++c) {
    const std::size_t sc = static_cast<std::size_t>(c);
    const int t = std::min(inc.plusTriangle[sc], inc.minusTriangle[sc]);
    weight[sc] = static_cast<double>(inc.triangleCount - t) + 1.0;
    total += weight[sc];
  }
  std::vector<int> bounds(static_cast<std::size_t>(shares) + 1, nm);
  bounds[0] = 0;
  double acc = 0;
  int s = 1;
  for (int c = 0; c < nm && s < shares; ++c) {
    acc += weight[static_cast<std::size_t>(c)];
    while (s < shares && acc >= total * s / shares)
      bounds[static_cast<std::size_t>(s++)] = c + 1;
  }
  return bounds;
}

} // namespace

void tablePairBlock(const MetalGeom& geom, const FrequencyConstants& f, int k, double* pairRe,
                    double* pairIm, TablePairBlock& b) {
  const std::size_t m = static_cast<std::size_t>(geom.orderM);
  const std::size_t sk = static_cast<std::size_t>(k);
  const int ti = geom.tableI[sk];
  const int tj = geom.tableJ[sk];
  PairValues v;
  PairValues centroid;
  const std::size_t si = static_cast<std::size_t>(ti);
  const std::size_t sj = static_cast<std::size_t>(tj);
  // Smooth part by the OrderM-point rule: T(a, b) with a a vertex of J, b a vertex of I.
  v.g = greenSmoothRhoRho(geom.pointsM + 3 * m * si, geom.orderM, geom.wM, 3,
                          geom.pointsMRho + 9 * m * si, geom.pointsM + 3 * m * sj, geom.orderM,
                          geom.wM, 3, geom.pointsMRho + 9 * m * sj, f.kRe, f.kIm, v.tRe, v.tIm,
                          pairRe, pairIm, f.attenuation);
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
}

EdgeSides::EdgeSides(const MetalGeom& geom) {
  const EdgeIncidence& inc = geom.incidence;
  const std::size_t nm = static_cast<std::size_t>(geom.edgeCount);
  for (int s = 0; s < 2; ++s) {
    const std::vector<int>& t = s == 0 ? inc.plusTriangle : inc.minusTriangle;
    const std::vector<int>& ver = s == 0 ? inc.plusVertex : inc.minusVertex;
    tri[s] = t;
    for (int d = 0; d < 3; ++d)
      rho[s][d].resize(nm);
    for (std::size_t e = 0; e < nm; ++e) {
      const double* r = geom.pointsFCRho + 9 * static_cast<std::size_t>(t[e]) +
                        3 * static_cast<std::size_t>(ver[e]);
      for (int d = 0; d < 3; ++d)
        rho[s][d][e] = r[d];
    }
  }
}

MetalCentroidFill::MetalCentroidFill(const MetalGeom& geom, const FrequencyConstants& freq,
                                     double omegaRe, double omegaIm)
    : geom_(geom), kRe_(freq.kRe), kIm_(freq.kIm), attenuation_(freq.attenuation), sides_(geom) {
  // j omega times the two coefficients, so that a tile entry needs only L_r L_c more.
  vector_ = {-(freq.cVector.re * omegaIm + freq.cVector.im * omegaRe),
             freq.cVector.re * omegaRe - freq.cVector.im * omegaIm};
  scalar_ = {-(freq.cScalar.re * omegaIm + freq.cScalar.im * omegaRe),
             freq.cScalar.re * omegaRe - freq.cScalar.im * omegaIm};
}

void MetalCentroidFill::block(int r0, int r1, int c0, int c1, bool lowerOnly, double* out,
                              std::size_t ld, MetalTileScratch& s) const {
  if (r1 <= r0 || c1 <= c0)
    return;
  for (int side = 0; side < 2; ++side) {
    s.rowLocal[side].resize(static_cast<std::size_t>(r1 - r0));
    s.colLocal[side].resize(static_cast<std::size_t>(c1 - c0));
  }
  for (int r = r0; r < r1; ++r) {
    for (int side = 0; side < 2; ++side)
      s.rowLocal[side][static_cast<std::size_t>(r - r0)] =
          s.rows.add(sides_.tri[side][static_cast<std::size_t>(r)], geom_.pointsFC);
  }
  for (int c = c0; c < c1; ++c) {
    for (int side = 0; side < 2; ++side)
      s.colLocal[side][static_cast<std::size_t>(c - c0)] =
          s.cols.add(sides_.tri[side][static_cast<std::size_t>(c)], geom_.pointsFC);
  }
  s.rows.seal(geom_.pointsFC);
  s.cols.seal(geom_.pointsFC);
  s.green.fill(s.rows, s.cols, kRe_, kIm_, false, attenuation_);
  s.green.clearSelfPairs(s.rows, s.cols);

  const double* rx0 = sides_.rho[0][0].data();
  const double* ry0 = sides_.rho[0][1].data();
  const double* rz0 = sides_.rho[0][2].data();
  const double* rx1 = sides_.rho[1][0].data();
  const double* ry1 = sides_.rho[1][1].data();
  const double* rz1 = sides_.rho[1][2].data();
  const int* row0 = s.rowLocal[0].data();
  const int* row1 = s.rowLocal[1].data();
  const double* length = geom_.edgeLength;
  for (int c = c0; c < c1; ++c) {
    const std::size_t sc = static_cast<std::size_t>(c);
    const int l0 = s.colLocal[0][static_cast<std::size_t>(c - c0)];
    const int l1 = s.colLocal[1][static_cast<std::size_t>(c - c0)];
    const double* g0Re = s.green.re(l0);
    const double* g0Im = s.green.im(l0);
    const double* g1Re = s.green.re(l1);
    const double* g1Im = s.green.im(l1);
    const double cx0 = rx0[sc], cy0 = ry0[sc], cz0 = rz0[sc];
    const double cx1 = rx1[sc], cy1 = ry1[sc], cz1 = rz1[sc];
    const double lc = length[sc];
    const Complex v = {vector_.re * lc, vector_.im * lc};
    const Complex w = {scalar_.re * lc, scalar_.im * lc};
    double* column = out + 2 * ld * static_cast<std::size_t>(c - c0);
    for (int r = lowerOnly ? std::max(r0, c) : r0; r < r1; ++r) {
      const std::size_t sr = static_cast<std::size_t>(r);
      const std::size_t i = static_cast<std::size_t>(r - r0);
      const int a0 = row0[i];
      const int a1 = row1[i];
      // rho_r . rho_c for the four side pairs; the sign of a pair is the product of its sides.
      const double w00 = rx0[sr] * cx0 + ry0[sr] * cy0 + rz0[sr] * cz0;
      const double w01 = rx0[sr] * cx1 + ry0[sr] * cy1 + rz0[sr] * cz1;
      const double w10 = rx1[sr] * cx0 + ry1[sr] * cy0 + rz1[sr] * cz0;
      const double w11 = rx1[sr] * cx1 + ry1[sr] * cy1 + rz1[sr] * cz1;
      const double aRe = (w00 * g0Re[a0] - w01 * g1Re[a0]) - (w10 * g0Re[a1] - w11 * g1Re[a1]);
      const double aIm = (w00 * g0Im[a0] - w01 * g1Im[a0]) - (w10 * g0Im[a1] - w11 * g1Im[a1]);
      const double bRe = (g0Re[a0] - g1Re[a0]) - (g0Re[a1] - g1Re[a1]);
      const double bIm = (g0Im[a0] - g1Im[a0]) - (g0Im[a1] - g1Im[a1]);
      const double lr = length[sr];
      double* p = column + 2 * i;
      p[0] = lr * ((v.re * aRe - v.im * aIm) + (w.re * bRe - w.im * bIm));
      p[1] = lr * ((v.re * aIm + v.im * aRe) + (w.re * bIm + w.im * bRe));
    }
  }
  s.rows.clear();
  s.cols.clear();
}

void fillMetalMetal(MetalGeom& geom, const FrequencyConstants& freq, double omegaRe, double omegaIm,
                    MomentMatrix& z) {
  const EdgeIncidence& inc = geom.incidence;
  const int nt = geom.triangleCount;
  const int nm = geom.edgeCount;
  const std::size_t snt = static_cast<std::size_t>(nt);
  const std::size_t n = z.order();
  const int threads = fillThreads(0.5 * static_cast<double>(nm) * static_cast<double>(nm));

  // The centroid rule, tile by tile from the diagonal down each block of columns.
  const MetalCentroidFill centroid(geom, freq, omegaRe, omegaIm);
  forEachColumnBlock(
      nm, threads, [&] { return MetalTileScratch(nt); },
      [&](MetalTileScratch& scratch, int c0, int c1) {
        for (int r0 = c0; r0 < nm; r0 += kTileSize) {
          const std::size_t offset =
              z.offset(static_cast<std::size_t>(r0), static_cast<std::size_t>(c0));
          centroid.block(r0, std::min(nm, r0 + kTileSize), c0, c1, true, z.data() + offset, n,
                         scratch);
        }
      });

  // The pair table: every share owns a range of columns and all the scratch it writes; share 0
  // uses PairWork. Entries are added in table order within each column, for any division.
  std::vector<int> lastEdge(snt, -1);
  for (int t = 0; t < nt; ++t) {
    const std::size_t st = static_cast<std::size_t>(t);
    if (inc.plusEdgeCount[st] > 0)
      lastEdge[st] = inc.plusRow(t)[inc.plusEdgeCount[st] - 1];
    if (inc.minusEdgeCount[st] > 0)
      lastEdge[st] = std::max(lastEdge[st], inc.minusRow(t)[inc.minusEdgeCount[st] - 1]);
  }
  const int shares = geom.tableLength > 0 ? std::max(1, std::min(threads, nm)) : 1;
  const std::vector<int> bounds = columnBounds(inc, shares);
  const std::size_t mm = geom.pairWorkRe.size();
  const std::size_t ss = static_cast<std::size_t>(shares);
  std::vector<int> firstOwn(ss * snt);
  std::vector<double> extraWork(2 * (ss - 1) * mm);
  std::vector<ColumnShare> share(ss);
  for (std::size_t s = 0; s < ss; ++s) {
    share[s].lo = bounds[s];
    share[s].hi = bounds[s + 1];
    share[s].lastEdge = lastEdge.data();
    share[s].firstOwn = firstOwn.data() + s * snt;
    share[s].pairRe = s == 0 ? geom.pairWorkRe.data() : extraWork.data() + 2 * (s - 1) * mm;
    share[s].pairIm = s == 0 ? geom.pairWorkIm.data() : extraWork.data() + (2 * s - 1) * mm;
  }
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(static, 1) num_threads(shares) if (shares > 1)
#endif
  for (int s = 0; s < shares; ++s) {
    ColumnShare& own = share[static_cast<std::size_t>(s)];
    prepareShare(inc, own);
    const LowerScatter out(z, inc, geom.edgeLength, omegaRe, omegaIm, own.lo, own.hi);
    tablePass(geom, freq, out, own);
  }
}

} // namespace hyb
