#include "metal_list_block.hpp"

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace hyb::hmat {

MetalListBlock::MetalListBlock(const MetalGeom& geom, const FrequencyConstants& freq,
                               double omegaRe, double omegaIm, bool accurate)
    : geom_(geom), kRe_(freq.kRe), kIm_(freq.kIm), attenuation_(freq.attenuation),
      omegaRe_(omegaRe), omegaIm_(omegaIm), sides_(geom) {
  vector_ = {-(freq.cVector.re * omegaIm + freq.cVector.im * omegaRe),
             freq.cVector.re * omegaRe - freq.cVector.im * omegaIm};
  scalar_ = {-(freq.cScalar.re * omegaIm + freq.cScalar.im * omegaRe),
             freq.cScalar.re * omegaRe - freq.cScalar.im * omegaIm};
  if (accurate) {
#ifdef HYB_HAVE_OPENMP
    const int threads = omp_get_max_threads();
#else
    const int threads = 1;
#endif
    rule_ = std::make_unique<MetalMomentRule>(geom, freq, omegaRe, omegaIm, threads);
  }
  const int length = geom.tableLength;
  corrections_.resize(static_cast<std::size_t>(length));
  const std::size_t mm =
      static_cast<std::size_t>(geom.orderM) * static_cast<std::size_t>(geom.orderM);
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel if (length > 512)
#endif
  {
    std::vector<double> pairRe(mm), pairIm(mm);
#ifdef HYB_HAVE_OPENMP
#pragma omp for schedule(static)
#endif
    for (int k = 0; k < length; ++k)
      tablePairBlock(geom, freq, k, pairRe.data(), pairIm.data(),
                     corrections_[static_cast<std::size_t>(k)]);
  }
  // Each listed pair (I, J) in the lists of both its triangles, a self pair once.
  const std::size_t nt = static_cast<std::size_t>(geom.triangleCount);
  neighbourStart_.assign(nt + 1, 0);
  for (int k = 0; k < length; ++k) {
    const std::size_t sk = static_cast<std::size_t>(k);
    ++neighbourStart_[static_cast<std::size_t>(geom.tableJ[sk]) + 1];
    if (geom.tableI[sk] != geom.tableJ[sk])
      ++neighbourStart_[static_cast<std::size_t>(geom.tableI[sk]) + 1];
  }
  for (std::size_t t = 0; t < nt; ++t)
    neighbourStart_[t + 1] += neighbourStart_[t];
  neighbours_.resize(neighbourStart_[nt]);
  std::vector<std::size_t> next(neighbourStart_.begin(), neighbourStart_.end() - 1);
  for (int k = 0; k < length; ++k) {
    const std::size_t sk = static_cast<std::size_t>(k);
    const int ti = geom.tableI[sk];
    const int tj = geom.tableJ[sk];
    neighbours_[next[static_cast<std::size_t>(tj)]++] = {ti, k, true};
    if (ti != tj)
      neighbours_[next[static_cast<std::size_t>(ti)]++] = {tj, k, false};
  }
}

MetalListBlock::~MetalListBlock() = default;

void MetalListBlock::block(const std::size_t* rows, std::size_t nRows, const std::size_t* cols,
                           std::size_t nCols, Scalar* out, std::size_t ld,
                           MetalListScratch& s) const {
  if (nRows == 0 || nCols == 0)
    return;
  MetalTileScratch& t = s.tile;
  for (int side = 0; side < 2; ++side) {
    t.rowLocal[side].resize(nRows);
    t.colLocal[side].resize(nCols);
    for (std::size_t i = 0; i < nRows; ++i)
      t.rowLocal[side][i] = t.rows.add(sides_.tri[side][rows[i]], geom_.pointsFC);
    for (std::size_t j = 0; j < nCols; ++j)
      t.colLocal[side][j] = t.cols.add(sides_.tri[side][cols[j]], geom_.pointsFC);
  }
  t.rows.seal(geom_.pointsFC);
  t.cols.seal(geom_.pointsFC);
  // The Green table runs over the longer side (a single row or column is a run of the other).
  const bool runsOverColumns = t.rows.size() < t.cols.size();
  if (runsOverColumns) {
    t.green.fill(t.cols, t.rows, kRe_, kIm_, false, attenuation_);
    t.green.clearSelfPairs(t.cols, t.rows);
  } else {
    t.green.fill(t.rows, t.cols, kRe_, kIm_, false, attenuation_);
    t.green.clearSelfPairs(t.rows, t.cols);
  }
  const GreenTable& green = t.green;
  const auto g = [&](int rowLocal, int colLocal, double& re, double& im) {
    if (runsOverColumns) {
      re = green.re(rowLocal)[colLocal];
      im = green.im(rowLocal)[colLocal];
    } else {
      re = green.re(colLocal)[rowLocal];
      im = green.im(colLocal)[rowLocal];
    }
  };
  const std::vector<double>* rho = sides_.rho[0];
  const std::vector<double>* rhoMinus = sides_.rho[1];
  const double* length = geom_.edgeLength;
  if (rule_) {
    accurateValues(rows, nRows, cols, nCols, runsOverColumns, out, ld, s);
  } else {
    for (std::size_t j = 0; j < nCols; ++j) {
      const std::size_t c = cols[j];
      const int l0 = t.colLocal[0][j];
      const int l1 = t.colLocal[1][j];
      const double colRho[2][3] = {{rho[0][c], rho[1][c], rho[2][c]},
                                   {rhoMinus[0][c], rhoMinus[1][c], rhoMinus[2][c]}};
      const double lc = length[c];
      const Complex v = {vector_.re * lc, vector_.im * lc};
      const Complex w = {scalar_.re * lc, scalar_.im * lc};
      Scalar* column = out + ld * j;
      for (std::size_t i = 0; i < nRows; ++i) {
        const std::size_t r = rows[i];
        const int a0 = t.rowLocal[0][i];
        const int a1 = t.rowLocal[1][i];
        SideGreen p;
        g(a0, l0, p.re[0][0], p.im[0][0]);
        g(a0, l1, p.re[0][1], p.im[0][1]);
        g(a1, l0, p.re[1][0], p.im[1][0]);
        g(a1, l1, p.re[1][1], p.im[1][1]);
        const double rowRho[2][3] = {{rho[0][r], rho[1][r], rho[2][r]},
                                     {rhoMinus[0][r], rhoMinus[1][r], rhoMinus[2][r]}};
        double re, im;
        centroidEntry(rowRho, colRho, p, v, w, length[r], re, im);
        column[i] = Scalar(re, im);
      }
    }
  }
  if (!neighbours_.empty()) {
    // Over the shorter side: a long column costs its few table entries, not a scan of its rows.
    if (nCols < nRows) {
      addTableCorrections(cols, nCols, t.rows, t.rowLocal, rows, nRows, s,
                          [&](std::size_t j, std::size_t i, Scalar v) { out[i + ld * j] += v; });
    } else {
      addTableCorrections(rows, nRows, t.cols, t.colLocal, cols, nCols, s,
                          [&](std::size_t i, std::size_t j, Scalar v) { out[i + ld * j] += v; });
    }
  }
  t.rows.clear();
  t.cols.clear();
}

void MetalListBlock::accurateValues(const std::size_t* rows, std::size_t nRows,
                                    const std::size_t* cols, std::size_t nCols,
                                    bool runsOverColumns, Scalar* out, std::size_t ld,
                                    MetalListScratch& s) const {
  // The tables run over the side the Green table runs over (a), the other side's triangles are
  // their columns (b). Z is symmetric: entry (a edge, b edge) lands at (row, column) either way.
  const MetalTileScratch& t = s.tile;
  const LocalElements& aElements = runsOverColumns ? t.cols : t.rows;
  const LocalElements& bElements = runsOverColumns ? t.rows : t.cols;
  const std::size_t* aEdges = runsOverColumns ? cols : rows;
  const std::size_t* bEdges = runsOverColumns ? rows : cols;
  const std::size_t nA = runsOverColumns ? nCols : nRows;
  const std::size_t nB = runsOverColumns ? nRows : nCols;
  const std::vector<int>* aLocal = runsOverColumns ? t.colLocal : t.rowLocal;
  const std::vector<int>* bLocal = runsOverColumns ? t.rowLocal : t.colLocal;
  const std::size_t strideA = runsOverColumns ? ld : 1;
  const std::size_t strideB = runsOverColumns ? 1 : ld;
  const std::size_t lt =
      std::max<std::size_t>(paddedRun(static_cast<std::size_t>(aElements.size())), kRunWidth);
  rule_->tables(aElements, bElements, t.green, lt, s.moments);
  const MomentTableBuffers& m = s.moments;
  const EdgeIncidence& inc = geom_.incidence;
  const std::vector<double>* rho = sides_.rho[0];
  const std::vector<double>* rhoMinus = sides_.rho[1];
  const int* vertex0 = inc.plusVertex.data();
  const int* vertex1 = inc.minusVertex.data();
  const double* length = geom_.edgeLength;
  const Complex vector = rule_->vectorFactor();
  const Complex scalar = rule_->scalarFactor();
  // The gather of the dense accurate fill, on lists of edges.
  for (std::size_t j = 0; j < nB; ++j) {
    const std::size_t c = bEdges[j];
    const std::size_t l0 = static_cast<std::size_t>(bLocal[0][j]);
    const std::size_t l1 = static_cast<std::size_t>(bLocal[1][j]);
    const double* g0Re = m.gsRe.data() + l0 * lt;
    const double* g0Im = m.gsIm.data() + l0 * lt;
    const double* g1Re = m.gsRe.data() + l1 * lt;
    const double* g1Im = m.gsIm.data() + l1 * lt;
    // p at the b edge's vertex of each side; q of both sides, indexed by the a edge's vertex.
    const std::size_t p0 = (3 * l0 + static_cast<std::size_t>(vertex0[c])) * lt;
    const std::size_t p1 = (3 * l1 + static_cast<std::size_t>(vertex1[c])) * lt;
    const double* q0Re = m.qRe.data() + 3 * l0 * lt;
    const double* q0Im = m.qIm.data() + 3 * l0 * lt;
    const double* q1Re = m.qRe.data() + 3 * l1 * lt;
    const double* q1Im = m.qIm.data() + 3 * l1 * lt;
    const double cx0 = rho[0][c], cy0 = rho[1][c], cz0 = rho[2][c];
    const double cx1 = rhoMinus[0][c], cy1 = rhoMinus[1][c], cz1 = rhoMinus[2][c];
    const double lc = length[c];
    const Complex v = {vector.re * lc, vector.im * lc};
    const Complex w = {scalar.re * lc, scalar.im * lc};
    for (std::size_t i = 0; i < nA; ++i) {
      const std::size_t r = aEdges[i];
      const std::size_t a0 = static_cast<std::size_t>(aLocal[0][i]);
      const std::size_t a1 = static_cast<std::size_t>(aLocal[1][i]);
      const std::size_t e0 = static_cast<std::size_t>(vertex0[r]) * lt + a0;
      const std::size_t e1 = static_cast<std::size_t>(vertex1[r]) * lt + a1;
      const double w00 = rho[0][r] * cx0 + rho[1][r] * cy0 + rho[2][r] * cz0;
      const double w01 = rho[0][r] * cx1 + rho[1][r] * cy1 + rho[2][r] * cz1;
      const double w10 = rhoMinus[0][r] * cx0 + rhoMinus[1][r] * cy0 + rhoMinus[2][r] * cz0;
      const double w11 = rhoMinus[0][r] * cx1 + rhoMinus[1][r] * cy1 + rhoMinus[2][r] * cz1;
      const double aRe = (w00 * g0Re[a0] - w01 * g1Re[a0]) - (w10 * g0Re[a1] - w11 * g1Re[a1]);
      const double aIm = (w00 * g0Im[a0] - w01 * g1Im[a0]) - (w10 * g0Im[a1] - w11 * g1Im[a1]);
      const double bRe = (g0Re[a0] - g1Re[a0]) - (g0Re[a1] - g1Re[a1]);
      const double bIm = (g0Im[a0] - g1Im[a0]) - (g0Im[a1] - g1Im[a1]);
      const double dRe = ((m.pRe[p0 + a0] - q0Re[e0]) - (m.pRe[p1 + a0] - q1Re[e0])) -
                         ((m.pRe[p0 + a1] - q0Re[e1]) - (m.pRe[p1 + a1] - q1Re[e1]));
      const double dIm = ((m.pIm[p0 + a0] - q0Im[e0]) - (m.pIm[p1 + a0] - q1Im[e0])) -
                         ((m.pIm[p0 + a1] - q0Im[e1]) - (m.pIm[p1 + a1] - q1Im[e1]));
      const double lr = length[r];
      out[i * strideA + j * strideB] =
          Scalar(lr * ((v.re * aRe - v.im * aIm) + (w.re * bRe - w.im * bIm) + lc * dRe),
                 lr * ((v.re * aIm + v.im * aRe) + (w.re * bIm + w.im * bRe) + lc * dIm));
    }
  }
}

template <class Add>
void MetalListBlock::addTableCorrections(const std::size_t* outer, std::size_t nOuter,
                                         const LocalElements& innerElements,
                                         const std::vector<int>* innerLocal,
                                         const std::size_t* inner, std::size_t nInner,
                                         MetalListScratch& s, Add&& add) const {
  // The inner edges on each local inner triangle (slot 2 j + side), then every listed neighbour
  // of every outer triangle that carries inner edges. The entry is symmetric, so which side is
  // outer does not matter: the stored block is read by which edge lies on the pair's J triangle.
  const std::size_t nl = static_cast<std::size_t>(innerElements.size());
  s.colStart.assign(nl + 1, 0);
  for (int side = 0; side < 2; ++side) {
    for (std::size_t j = 0; j < nInner; ++j)
      ++s.colStart[static_cast<std::size_t>(innerLocal[side][j]) + 1];
  }
  for (std::size_t l = 0; l < nl; ++l)
    s.colStart[l + 1] += s.colStart[l];
  s.colSlot.resize(2 * nInner);
  for (std::size_t j = 0; j < nInner; ++j) {
    for (int side = 0; side < 2; ++side) {
      int& next = s.colStart[static_cast<std::size_t>(innerLocal[side][j])];
      s.colSlot[static_cast<std::size_t>(next++)] = static_cast<int>(2 * j) + side;
    }
  }
  for (std::size_t l = nl; l > 0; --l)
    s.colStart[l] = s.colStart[l - 1];
  s.colStart[0] = 0;
  const EdgeIncidence& inc = geom_.incidence;
  const double* length = geom_.edgeLength;
  for (std::size_t i = 0; i < nOuter; ++i) {
    const std::size_t r = outer[i];
    for (int rs = 0; rs < 2; ++rs) {
      const int tr = sides_.tri[rs][r];
      const int vr = (rs == 0 ? inc.plusVertex : inc.minusVertex)[r];
      const std::size_t str = static_cast<std::size_t>(tr);
      for (std::size_t q = neighbourStart_[str]; q < neighbourStart_[str + 1]; ++q) {
        const Neighbour& n = neighbours_[q];
        const int l = innerElements.localOf(n.triangle);
        if (l < 0)
          continue;
        const TablePairBlock& b = corrections_[static_cast<std::size_t>(n.entry)];
        const std::size_t sl = static_cast<std::size_t>(l);
        for (int at = s.colStart[sl]; at < s.colStart[sl + 1]; ++at) {
          const int slot = s.colSlot[static_cast<std::size_t>(at)];
          const std::size_t j = static_cast<std::size_t>(slot / 2);
          const int cs = slot % 2;
          const std::size_t c = inner[j];
          const int vc = (cs == 0 ? inc.plusVertex : inc.minusVertex)[c];
          // Stored as 3 (vertex on J) + (vertex on I); on a self pair the row of the
          // lower-triangle entry is on J.
          const bool rowOnJ = n.triangle == tr ? r >= c : n.ownerIsJ;
          const int e = rowOnJ ? 3 * vr + vc : 3 * vc + vr;
          double re, im;
          scaleTableValue(length[r] * length[c], rs == cs ? 1.0 : -1.0, b.re[e], b.im[e], omegaRe_,
                          omegaIm_, re, im);
          add(i, j, Scalar(re, im));
        }
      }
    }
  }
}

} // namespace hyb::hmat
