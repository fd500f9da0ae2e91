#include "metal_block.hpp"

#include "kernels.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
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
    const double colRho[2][3] = {{rx0[sc], ry0[sc], rz0[sc]}, {rx1[sc], ry1[sc], rz1[sc]}};
    const double lc = length[sc];
    const Complex v = {vector_.re * lc, vector_.im * lc};
    const Complex w = {scalar_.re * lc, scalar_.im * lc};
    double* column = out + 2 * ld * static_cast<std::size_t>(c - c0);
    for (int r = lowerOnly ? std::max(r0, c) : r0; r < r1; ++r) {
      const std::size_t sr = static_cast<std::size_t>(r);
      const std::size_t i = static_cast<std::size_t>(r - r0);
      const int a0 = row0[i];
      const int a1 = row1[i];
      const double rowRho[2][3] = {{rx0[sr], ry0[sr], rz0[sr]}, {rx1[sr], ry1[sr], rz1[sr]}};
      const SideGreen g = {{{g0Re[a0], g1Re[a0]}, {g0Re[a1], g1Re[a1]}},
                           {{g0Im[a0], g1Im[a0]}, {g0Im[a1], g1Im[a1]}}};
      double* p = column + 2 * i;
      centroidEntry(rowRho, colRho, g, v, w, length[sr], p[0], p[1]);
    }
  }
  s.rows.clear();
  s.cols.clear();
}

void fillMetalMetal(MetalGeom& geom, const FrequencyConstants& freq, double omegaRe, double omegaIm,
                    MomentMatrix& z) {
  const int nt = geom.triangleCount;
  const int nm = geom.edgeCount;
  const int table = geom.tableLength;
  const std::size_t n = z.order();
  const int threads = fillThreads(0.5 * static_cast<double>(nm) * static_cast<double>(nm));

  // The corrections of the pair table, on all threads, then the lists of the entries that write
  // into each tile (item 2k + direction of table entry k, so a list runs in table order).
  std::unique_ptr<TablePairBlock[]> blocks(new TablePairBlock[static_cast<std::size_t>(table)]);
  const std::size_t mm =
      static_cast<std::size_t>(geom.orderM) * static_cast<std::size_t>(geom.orderM);
  HYB_TRACE_BEGIN(tr, "metalTable");
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel num_threads(threads) if (threads > 1 && table > 1)
#endif
  {
    std::vector<double> pairRe(mm), pairIm(mm);
#ifdef HYB_HAVE_OPENMP
#pragma omp for schedule(dynamic, 256) nowait
#endif
    for (int k = 0; k < table; ++k)
      tablePairBlock(geom, freq, k, pairRe.data(), pairIm.data(),
                     blocks[static_cast<std::size_t>(k)]);
    HYB_TRACE_DONE(tr);
  }
  HYB_TRACE_END(tr);
  const TileGrid grid(nm);
  const TileLists lists(2 * table, grid.tileCount(), threads, [&](int item, auto&& emit) {
    forEachTableWrite(geom, item / 2, item % 2,
                      [&](int r, int c, int, double) { emit(grid.tileOf(r, c)); });
  });

  // Tile by tile from the diagonal down each block of columns: the centroid rule, then the
  // corrections that land in the tile.
  const MetalCentroidFill centroid(geom, freq, omegaRe, omegaIm);
  forEachColumnBlock(
      nm, threads, [&] { return MetalTileScratch(nt); },
      [&](MetalTileScratch& scratch, int c0, int c1) {
        z.prepareLower(0, static_cast<std::size_t>(nm), static_cast<std::size_t>(c0),
                       static_cast<std::size_t>(c1));
        for (int r0 = c0; r0 < nm; r0 += kTileSize) {
          const int r1 = std::min(nm, r0 + kTileSize);
          const std::size_t offset =
              z.offset(static_cast<std::size_t>(r0), static_cast<std::size_t>(c0));
          centroid.block(r0, r1, c0, c1, true, z.data() + offset, n, scratch);
          const int tile = grid.tileAt(r0, c0);
          for (const int* item = lists.begin(tile); item != lists.end(tile); ++item) {
            const int k = *item / 2;
            forEachTableEntry(geom, k, *item % 2, blocks[static_cast<std::size_t>(k)], omegaRe,
                              omegaIm, [&](int r, int c, double re, double im) {
                                if (r >= r0 && r < r1 && c >= c0 && c < c1)
                                  z.add(static_cast<std::size_t>(r), static_cast<std::size_t>(c),
                                        re, im);
                              });
          }
        }
      });
}

} // namespace hyb
