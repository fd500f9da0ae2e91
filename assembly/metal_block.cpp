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

// Lower-triangle view of the matrix used by the scatters, restricted to the columns lo..hi-1.
// Every column is owned by one writer, and within a column the writes keep the order of the
// unrestricted scatter, so the sums do not depend on how the columns are divided.
class LowerScatter {
public:
  LowerScatter(MomentMatrix& z, const EdgeIncidence& inc, int lo, int hi)
      : data_(z.data()), n_(z.order()), inc_(inc), lo_(lo), hi_(hi) {}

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

// Which triangle pairs write into the columns lo..hi-1. A scatter with rows from triangle q and
// columns from triangle p writes something only if p has an edge c in the range and q an edge
// r >= c, that is firstOwn(p) <= lastEdge(q); pairs that write nothing are skipped.
struct ColumnShare {
  int lo = 0, hi = 0;
  const int* lastEdge = nullptr; // highest edge of each triangle, -1 for none
  int* firstOwn = nullptr;       // lowest edge of each triangle in lo..hi-1, INT_MAX for none
  int* owners = nullptr;         // the triangles with an edge in lo..hi-1, ascending
  int ownerCount = 0;
  double* pairRe = nullptr; // PairWork of this writer
  double* pairIm = nullptr;

  bool writes(int rowTri, int colTri) const { return firstOwn[colTri] <= lastEdge[rowTri]; }
};

void prepareShare(const EdgeIncidence& inc, ColumnShare& share) {
  share.ownerCount = 0;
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
    if (first != INT_MAX)
      share.owners[share.ownerCount++] = t;
  }
}

// One centroid pair (m > n): rows from n and columns from m, then the transposed orientation.
inline void centroidPair(const MetalGeom& geom, const FrequencyConstants& f,
                         const LowerScatter& out, const ColumnShare& share, int m, int n,
                         PairValues& v, VertexPairBlock& b) {
  const bool direct = share.writes(n, m);
  const bool transposed = share.writes(m, n);
  if (!direct && !transposed)
    return;
  centroidValues(geom, m, n, f, v); // T(vertex of n, vertex of m)
  formBlock(v, f, b);
  if (direct)
    out.scatter(n, m, b, 3, 1);
  if (transposed)
    out.scatter(m, n, b, 1, 3);
}

// Pairs m = 1..NT-1, n = 0..m-1 in ascending order. A pair writes into the share only if m or n
// has an edge there: for m outside the share only its owner triangles n need to be visited.
void centroidPass(const MetalGeom& geom, const FrequencyConstants& f, const LowerScatter& out,
                  const ColumnShare& share) {
  PairValues v;
  VertexPairBlock b;
  for (int m = 1; m < geom.triangleCount; ++m) {
    if (share.lastEdge[m] < 0)
      continue; // a triangle that supports no edge receives nothing
    if (share.firstOwn[m] != INT_MAX) {
      for (int n = 0; n < m; ++n)
        centroidPair(geom, f, out, share, m, n, v, b);
    } else {
      for (int i = 0; i < share.ownerCount && share.owners[i] < m; ++i)
        centroidPair(geom, f, out, share, m, share.owners[i], v, b);
    }
  }
}

void tablePass(const MetalGeom& geom, const FrequencyConstants& f, const LowerScatter& out,
               const ColumnShare& share) {
  const std::size_t m = static_cast<std::size_t>(geom.orderM);
  PairValues v;
  PairValues centroid;
  VertexPairBlock b;
  for (int k = 0; k < geom.tableLength; ++k) {
    const std::size_t sk = static_cast<std::size_t>(k);
    const int ti = geom.tableI[sk];
    const int tj = geom.tableJ[sk];
    const bool direct = share.writes(tj, ti);
    const bool transposed = ti != tj && share.writes(ti, tj);
    if (!direct && !transposed)
      continue;
    const std::size_t si = static_cast<std::size_t>(ti);
    const std::size_t sj = static_cast<std::size_t>(tj);
    // Smooth part by the OrderM-point rule: T(a, b) with a a vertex of J, b a vertex of I.
    v.g = greenSmoothRhoRho(geom.pointsM + 3 * m * si, geom.orderM, geom.wM, 3,
                            geom.pointsMRho + 9 * m * si, geom.pointsM + 3 * m * sj, geom.orderM,
                            geom.wM, 3, geom.pointsMRho + 9 * m * sj, f.kRe, f.kIm, v.tRe, v.tIm,
                            share.pairRe, share.pairIm, f.attenuation);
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
    if (direct)
      out.scatter(tj, ti, b, 3, 1);
    if (transposed)
      out.scatter(ti, tj, b, 1, 3);
  }
}

// Z(r, c) *= j omega EdgeLength(r) EdgeLength(c) on the metal lower triangle, columns lo..hi-1.
void edgeLengthPass(const MetalGeom& geom, double omegaRe, double omegaIm, MomentMatrix& z, int lo,
                    int hi) {
  const std::size_t nm = static_cast<std::size_t>(geom.edgeCount);
  const std::size_t n = z.order();
  double* data = z.data();
  for (std::size_t c = static_cast<std::size_t>(lo); c < static_cast<std::size_t>(hi); ++c) {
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

// The three passes for the columns of one share.
void fillShare(MetalGeom& geom, const FrequencyConstants& f, double omegaRe, double omegaIm,
               MomentMatrix& z, ColumnShare& share) {
  prepareShare(geom.incidence, share);
  const LowerScatter out(z, geom.incidence, share.lo, share.hi);
  centroidPass(geom, f, out, share);
  tablePass(geom, f, out, share);
  edgeLengthPass(geom, omegaRe, omegaIm, z, share.lo, share.hi);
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

int shareCount(const MetalGeom& geom) {
#ifdef HYB_HAVE_OPENMP
  // Below this many triangles the fill is too short to be worth starting threads.
  constexpr int kParallelTriangles = 1024;
  if (geom.triangleCount >= kParallelTriangles && geom.edgeCount > 1)
    return std::max(1, std::min(omp_get_max_threads(), geom.edgeCount));
#else
  (void)geom;
#endif
  return 1;
}

} // namespace

void fillMetalMetal(MetalGeom& geom, const FrequencyConstants& freq, double omegaRe, double omegaIm,
                    MomentMatrix& z) {
  const EdgeIncidence& inc = geom.incidence;
  const int nt = geom.triangleCount;
  const std::size_t snt = static_cast<std::size_t>(nt);
  std::vector<int> lastEdge(snt, -1);
  for (int t = 0; t < nt; ++t) {
    const std::size_t st = static_cast<std::size_t>(t);
    if (inc.plusEdgeCount[st] > 0)
      lastEdge[st] = inc.plusRow(t)[inc.plusEdgeCount[st] - 1];
    if (inc.minusEdgeCount[st] > 0)
      lastEdge[st] = std::max(lastEdge[st], inc.minusRow(t)[inc.minusEdgeCount[st] - 1]);
  }

  // Every share owns a range of columns and all the scratch it writes; share 0 uses PairWork.
  const int shares = shareCount(geom);
  const std::vector<int> bounds = columnBounds(inc, shares);
  const std::size_t mm = geom.pairWorkRe.size();
  const std::size_t ss = static_cast<std::size_t>(shares);
  std::vector<int> firstOwn(ss * snt), owners(ss * snt);
  std::vector<double> extraWork(2 * (ss - 1) * mm);
  std::vector<ColumnShare> share(ss);
  for (std::size_t s = 0; s < ss; ++s) {
    share[s].lo = bounds[s];
    share[s].hi = bounds[s + 1];
    share[s].lastEdge = lastEdge.data();
    share[s].firstOwn = firstOwn.data() + s * snt;
    share[s].owners = owners.data() + s * snt;
    share[s].pairRe = s == 0 ? geom.pairWorkRe.data() : extraWork.data() + 2 * (s - 1) * mm;
    share[s].pairIm = s == 0 ? geom.pairWorkIm.data() : extraWork.data() + (2 * s - 1) * mm;
  }
  // Edge-less metal (Nm = 0) still has one share with an empty range: nothing is written.
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(static, 1) num_threads(shares) if (shares > 1)
#endif
  for (int s = 0; s < shares; ++s)
    fillShare(geom, freq, omegaRe, omegaIm, z, share[static_cast<std::size_t>(s)]);
}

} // namespace hyb
