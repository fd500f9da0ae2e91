#include "metal_entries.hpp"

#include "kernels.hpp"

#include <algorithm>

namespace hyb::hmat {

namespace {

std::uint64_t pairKey(int a, int b) {
  const auto lo = static_cast<std::uint64_t>(std::min(a, b));
  const auto hi = static_cast<std::uint64_t>(std::max(a, b));
  return (hi << 32) | lo;
}

Scalar toScalar(const Complex& c) {
  return {c.re, c.im};
}

} // namespace

void MetalEntries::prepare(const MetalGeom& geom, const FrequencyConstants& freq, double omegaRe,
                           double omegaIm) {
  geom_ = &geom;
  freq_ = &freq;
  jOmega_ = Scalar(-omegaIm, omegaRe);
  table_.clear();
  for (int k = 0; k < geom.tableLength; ++k) {
    const std::size_t sk = static_cast<std::size_t>(k);
    table_[pairKey(geom.tableI[sk], geom.tableJ[sk])].push_back(k);
  }
}

void MetalEntries::centroidValues(int rowTri, int colTri, Scalar* t) const {
  const MetalGeom& g = *geom_;
  const std::size_t r = static_cast<std::size_t>(rowTri);
  const std::size_t c = static_cast<std::size_t>(colTri);
  double re[9], im[9];
  // T(vertex p of rowTri, vertex q of colTri) at 3p + q, as the centroid pass computes it.
  const Complex gv =
      greenPointRhoRho(g.pointsFC + 3 * c, 3, g.pointsFCRho + 9 * c, g.pointsFC + 3 * r, 3,
                       g.pointsFCRho + 9 * r, freq_->kRe, freq_->kIm, re, im, freq_->attenuation);
  for (int i = 0; i < 9; ++i)
    t[i] = Scalar(re[i], im[i]);
  t[9] = toScalar(gv);
}

void MetalEntries::pairBlock(int rowTri, int colTri, Scalar* b) const {
  const MetalGeom& g = *geom_;
  // t[0..8] = T(a, b) at 3a + b, t[9] = g.
  Scalar t[10] = {};
  if (rowTri != colTri)
    centroidValues(rowTri, colTri, t);
  const auto listed = table_.find(pairKey(rowTri, colTri));
  if (listed != table_.end()) {
    const std::size_t m = static_cast<std::size_t>(g.orderM);
    std::vector<double> pairRe(m * m), pairIm(m * m);
    for (int k : listed->second) {
      const std::size_t sk = static_cast<std::size_t>(k);
      const std::size_t si = static_cast<std::size_t>(g.tableI[sk]);
      const std::size_t sj = static_cast<std::size_t>(g.tableJ[sk]);
      double re[9], im[9];
      // T(a, b), a a vertex of J and b a vertex of I, smooth part plus the static table.
      Complex gv = greenSmoothRhoRho(g.pointsM + 3 * m * si, g.orderM, g.wM, 3,
                                     g.pointsMRho + 9 * m * si, g.pointsM + 3 * m * sj, g.orderM,
                                     g.wM, 3, g.pointsMRho + 9 * m * sj, freq_->kRe, freq_->kIm, re,
                                     im, pairRe.data(), pairIm.data(), freq_->attenuation);
      gv.re += g.ttSS[sk];
      const double* rs = g.ttRS + 9 * sk;
      for (int a = 0; a < 3; ++a) {
        for (int bv = 0; bv < 3; ++bv)
          re[3 * a + bv] += rs[a + 3 * bv];
      }
      Scalar corr[10];
      for (int i = 0; i < 9; ++i)
        corr[i] = Scalar(re[i], im[i]);
      corr[9] = toScalar(gv);
      if (si != sj) {
        // The listed value replaces the centroid value once per listing, as in the dense fill.
        Scalar cen[10];
        centroidValues(static_cast<int>(sj), static_cast<int>(si), cen);
        for (int i = 0; i < 10; ++i)
          corr[i] -= cen[i];
      }
      // corr is laid out with the rows on J; read it transposed when the rows are on I.
      const bool rowsOnJ = static_cast<int>(sj) == rowTri;
      for (int a = 0; a < 3; ++a) {
        for (int bv = 0; bv < 3; ++bv)
          t[3 * a + bv] += rowsOnJ ? corr[3 * a + bv] : corr[3 * bv + a];
      }
      t[9] += corr[9];
    }
  }
  const Scalar cv = toScalar(freq_->cVector);
  const Scalar cs = toScalar(freq_->cScalar);
  for (int i = 0; i < 9; ++i)
    b[i] = cv * t[i] + cs * t[9];
}

Scalar MetalEntries::entry(std::size_t r, std::size_t c) const {
  if (r < c)
    std::swap(r, c);
  const MetalGeom& g = *geom_;
  const EdgeIncidence& inc = g.incidence;
  const int rowTri[2] = {inc.plusTriangle[r], inc.minusTriangle[r]};
  const int rowVer[2] = {inc.plusVertex[r], inc.minusVertex[r]};
  const int colTri[2] = {inc.plusTriangle[c], inc.minusTriangle[c]};
  const int colVer[2] = {inc.plusVertex[c], inc.minusVertex[c]};
  Scalar sum = 0;
  Scalar b[9];
  for (int p = 0; p < 2; ++p) {
    for (int q = 0; q < 2; ++q) {
      pairBlock(rowTri[p], colTri[q], b);
      const Scalar v = b[3 * rowVer[p] + colVer[q]];
      sum += (p == q) ? v : -v;
    }
  }
  return jOmega_ * (g.edgeLength[r] * g.edgeLength[c]) * sum;
}

} // namespace hyb::hmat
