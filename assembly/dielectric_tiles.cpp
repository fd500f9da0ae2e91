#include "dielectric_tiles.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace hyb {

namespace {

// p[] *= s for the `n` complex values of a table column: the element factors of the tile.
void scaleColumn(double* re, double* im, int n, const double* sRe, const double* sIm) {
  for (int i = 0; i < n; ++i) {
    const double a = re[i], b = im[i];
    re[i] = a * sRe[i] - b * sIm[i];
    im[i] = a * sIm[i] + b * sRe[i];
  }
}

// K_t = kappa_t V_t of every tetrahedron.
void contrastVolumes(const DielectricGeom& g, std::vector<double>& re, std::vector<double>& im) {
  const std::size_t nt = static_cast<std::size_t>(g.tetrahedronCount);
  re.resize(nt);
  im.resize(nt);
  for (std::size_t t = 0; t < nt; ++t) {
    re[t] = g.contrastReal[t] * g.volumeT[t];
    im[t] = g.contrastImag[t] * g.volumeT[t];
  }
}

// Adds sum over the tetrahedron slots k of row unknown p of (TC_k . v) G(tetrahedron of k), G a
// table column.
inline void addTetSum(const UnknownIncidence& inc, const DielectricSide& rows, int i, int p,
                      const double* v, const double* gRe, const double* gIm, double& re,
                      double& im) {
  const int k0 = inc.tetStart[static_cast<std::size_t>(p)];
  const int k1 = inc.tetStart[static_cast<std::size_t>(p) + 1];
  const int first = k0 - rows.tetBegin[static_cast<std::size_t>(i)];
  for (int k = k0; k < k1; ++k) {
    const std::size_t l =
        static_cast<std::size_t>(rows.tetLocal[static_cast<std::size_t>(k - first)]);
    const double* a = inc.tc.data() + 3 * static_cast<std::size_t>(k);
    const double d = a[0] * v[0] + a[1] * v[1] + a[2] * v[2];
    re += d * gRe[l];
    im += d * gIm[l];
  }
}

// Adds sum over the face slots k of row unknown p of DC_k w G(face of k), G a table column.
inline void addFaceSum(const UnknownIncidence& inc, const DielectricSide& rows, int i, int p,
                       double wRe, double wIm, const double* gRe, const double* gIm, double& re,
                       double& im) {
  const int k0 = inc.faceStart[static_cast<std::size_t>(p)];
  const int k1 = inc.faceStart[static_cast<std::size_t>(p) + 1];
  const int first = k0 - rows.faceBegin[static_cast<std::size_t>(i)];
  for (int k = k0; k < k1; ++k) {
    const std::size_t l =
        static_cast<std::size_t>(rows.faceLocal[static_cast<std::size_t>(k - first)]);
    const double aRe = inc.dcRe[static_cast<std::size_t>(k)];
    const double aIm = inc.dcIm[static_cast<std::size_t>(k)];
    const double cRe = aRe * wRe - aIm * wIm;
    const double cIm = aRe * wIm + aIm * wRe;
    re += cRe * gRe[l] - cIm * gIm[l];
    im += cRe * gIm[l] + cIm * gRe[l];
  }
}

} // namespace

UnknownIncidence::UnknownIncidence(const DielectricGeom& g) {
  const std::size_t nd = static_cast<std::size_t>(g.unknownCount);
  tetStart.assign(nd + 1, 0);
  faceStart.assign(nd + 1, 0);
  for (int t = 0; t < g.tetrahedronCount; ++t) {
    for (int a = 0; a < g.tetUnknownCount[static_cast<std::size_t>(t)]; ++a)
      ++tetStart[static_cast<std::size_t>(g.tetUnknown[kBasisSlots * static_cast<std::size_t>(t) +
                                                       static_cast<std::size_t>(a)]) +
                 1];
  }
  for (int f = 0; f < g.faceCount; ++f) {
    for (int m = 0; m < g.faceUnknownCount[static_cast<std::size_t>(f)]; ++m)
      ++faceStart[static_cast<std::size_t>(g.faceUnknown[kBasisSlots * static_cast<std::size_t>(f) +
                                                         static_cast<std::size_t>(m)]) +
                  1];
  }
  for (std::size_t p = 0; p < nd; ++p) {
    tetStart[p + 1] += tetStart[p];
    faceStart[p + 1] += faceStart[p];
  }
  tet.resize(static_cast<std::size_t>(tetStart[nd]));
  tc.resize(3 * tet.size());
  face.resize(static_cast<std::size_t>(faceStart[nd]));
  dcRe.resize(face.size());
  dcIm.resize(face.size());
  std::vector<int> next(tetStart.begin(), tetStart.end() - 1);
  for (int t = 0; t < g.tetrahedronCount; ++t) {
    for (int a = 0; a < g.tetUnknownCount[static_cast<std::size_t>(t)]; ++a) {
      const std::size_t slot =
          kBasisSlots * static_cast<std::size_t>(t) + static_cast<std::size_t>(a);
      const std::size_t k =
          static_cast<std::size_t>(next[static_cast<std::size_t>(g.tetUnknown[slot])]++);
      tet[k] = t;
      std::copy(g.basisTC + 3 * slot, g.basisTC + 3 * slot + 3,
                tc.begin() + static_cast<std::ptrdiff_t>(3 * k));
    }
  }
  next.assign(faceStart.begin(), faceStart.end() - 1);
  for (int f = 0; f < g.faceCount; ++f) {
    for (int m = 0; m < g.faceUnknownCount[static_cast<std::size_t>(f)]; ++m) {
      const std::size_t slot =
          kBasisSlots * static_cast<std::size_t>(f) + static_cast<std::size_t>(m);
      const std::size_t k =
          static_cast<std::size_t>(next[static_cast<std::size_t>(g.faceUnknown[slot])]++);
      face[k] = f;
      dcRe[k] = g.diffContrastReal[slot];
      dcIm[k] = g.diffContrastImag[slot];
    }
  }
}

std::vector<int> localityOrder(const DielectricGeom& g, const UnknownIncidence& inc) {
  const int nd = g.unknownCount;
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  for (int t = 0; t < g.tetrahedronCount; ++t) {
    for (int d = 0; d < 3; ++d) {
      const double x = g.centerT[3 * static_cast<std::size_t>(t) + static_cast<std::size_t>(d)];
      lo[d] = t == 0 ? x : std::min(lo[d], x);
      hi[d] = t == 0 ? x : std::max(hi[d], x);
    }
  }
  std::vector<std::pair<std::uint64_t, int>> key(static_cast<std::size_t>(nd));
  for (int p = 0; p < nd; ++p) {
    const std::size_t sp = static_cast<std::size_t>(p);
    const double* c = nullptr;
    if (inc.tetStart[sp + 1] > inc.tetStart[sp])
      c = g.centerT +
          3 * static_cast<std::size_t>(inc.tet[static_cast<std::size_t>(inc.tetStart[sp])]);
    else if (inc.faceStart[sp + 1] > inc.faceStart[sp])
      c = g.centerF +
          3 * static_cast<std::size_t>(inc.face[static_cast<std::size_t>(inc.faceStart[sp])]);
    std::uint64_t code = 0;
    if (c != nullptr) {
      for (int d = 0; d < 3; ++d) {
        const double span = hi[d] - lo[d];
        const double u = span > 0 ? (c[d] - lo[d]) / span : 0.0;
        const std::uint64_t q =
            static_cast<std::uint64_t>(std::min(std::max(u, 0.0), 1.0) * 2097151.0);
        for (int bit = 0; bit < 21; ++bit)
          code |= ((q >> bit) & 1u) << (3 * bit + d);
      }
    }
    key[sp] = {code, p};
  }
  std::sort(key.begin(), key.end());
  std::vector<int> order(static_cast<std::size_t>(nd));
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = key[i].second;
  return order;
}

void DielectricSide::collect(const UnknownIncidence& inc, const DielectricGeom& g,
                             const int* unknowns, int n) {
  tetLocal.clear();
  faceLocal.clear();
  tetBegin.assign(static_cast<std::size_t>(n) + 1, 0);
  faceBegin.assign(static_cast<std::size_t>(n) + 1, 0);
  for (int i = 0; i < n; ++i) {
    const std::size_t p = static_cast<std::size_t>(unknowns[i]);
    for (int k = inc.tetStart[p]; k < inc.tetStart[p + 1]; ++k)
      tetLocal.push_back(tets.add(inc.tet[static_cast<std::size_t>(k)], g.centerT));
    for (int k = inc.faceStart[p]; k < inc.faceStart[p + 1]; ++k)
      faceLocal.push_back(faces.add(inc.face[static_cast<std::size_t>(k)], g.centerF));
    tetBegin[static_cast<std::size_t>(i) + 1] = static_cast<int>(tetLocal.size());
    faceBegin[static_cast<std::size_t>(i) + 1] = static_cast<int>(faceLocal.size());
  }
  tets.seal(g.centerT);
  faces.seal(g.centerF);
}

DielectricCentroidFill::DielectricCentroidFill(const DielectricGeom& geom,
                                               const UnknownIncidence& inc,
                                               const FrequencyConstants& freq)
    : geom_(geom), inc_(inc), freq_(freq) {
  contrastVolumes(geom, kRe_, kIm_);
}

HYB_TILE_CLONES void DielectricCentroidFill::block(const int* rows, int nr, const int* cols, int nc,
                                                   bool lowerOnly, double* out, std::size_t ld,
                                                   DielectricTileScratch& s) const {
  if (nr <= 0 || nc <= 0)
    return;
  s.rows.collect(inc_, geom_, rows, nr);
  s.cols.collect(inc_, geom_, cols, nc);
  // K_t K_u G(t, u) for the volume term, G(f, h) for the face term; no value for one element.
  s.volume.fill(s.rows.tets, s.cols.tets, freq_.kRe, freq_.kIm, true, freq_.attenuation);
  s.volume.clearSelfPairs(s.rows.tets, s.cols.tets);
  {
    const int nt = s.rows.tets.size();
    std::vector<double> rowRe(static_cast<std::size_t>(nt)), rowIm(static_cast<std::size_t>(nt));
    for (int l = 0; l < s.cols.tets.size(); ++l) {
      const std::size_t u = static_cast<std::size_t>(s.cols.tets.id(l));
      for (int i = 0; i < nt; ++i) {
        const std::size_t t = static_cast<std::size_t>(s.rows.tets.id(i));
        rowRe[static_cast<std::size_t>(i)] = kRe_[t] * kRe_[u] - kIm_[t] * kIm_[u];
        rowIm[static_cast<std::size_t>(i)] = kRe_[t] * kIm_[u] + kIm_[t] * kRe_[u];
      }
      scaleColumn(s.volume.re(l), s.volume.im(l), nt, rowRe.data(), rowIm.data());
    }
  }
  const bool faces = s.rows.faces.size() > 0 && s.cols.faces.size() > 0;
  if (faces) {
    s.face.fill(s.rows.faces, s.cols.faces, freq_.kRe, freq_.kIm, true, freq_.attenuation);
    s.face.clearSelfPairs(s.rows.faces, s.cols.faces);
  }

  const Complex cv = freq_.cVolume;
  const double cs = freq_.cStatic;
  const int* tetStart = inc_.tetStart.data();
  const int* faceStart = inc_.faceStart.data();
  for (int j = 0; j < nc; ++j) {
    const int q = cols[j];
    const int colTet = tetStart[q] - s.cols.tetBegin[static_cast<std::size_t>(j)];
    const int colFace = faceStart[q] - s.cols.faceBegin[static_cast<std::size_t>(j)];
    double* column = out + 2 * ld * static_cast<std::size_t>(j);
    for (int i = lowerOnly ? j : 0; i < nr; ++i) {
      const int p = rows[i];
      double vRe = 0, vIm = 0;
      for (int kc = tetStart[q]; kc < tetStart[q + 1]; ++kc) {
        const int lc = s.cols.tetLocal[static_cast<std::size_t>(kc - colTet)];
        addTetSum(inc_, s.rows, i, p, inc_.tc.data() + 3 * static_cast<std::size_t>(kc),
                  s.volume.re(lc), s.volume.im(lc), vRe, vIm);
      }
      double re = cv.re * vRe - cv.im * vIm;
      double im = cv.re * vIm + cv.im * vRe;
      if (faces) {
        double fRe = 0, fIm = 0;
        for (int kc = faceStart[q]; kc < faceStart[q + 1]; ++kc) {
          const int lc = s.cols.faceLocal[static_cast<std::size_t>(kc - colFace)];
          addFaceSum(inc_, s.rows, i, p, inc_.dcRe[static_cast<std::size_t>(kc)],
                     inc_.dcIm[static_cast<std::size_t>(kc)], s.face.re(lc), s.face.im(lc), fRe,
                     fIm);
        }
        re -= cs * fRe;
        im -= cs * fIm;
      }
      double* z = column + 2 * static_cast<std::size_t>(i);
      z[0] = re;
      z[1] = im;
    }
  }
  s.rows.clear();
  s.cols.clear();
}

CouplingCentroidFill::CouplingCentroidFill(const MetalGeom& metal, const DielectricGeom& geom,
                                           const UnknownIncidence& inc,
                                           const FrequencyConstants& freq)
    : metal_(metal), geom_(geom), inc_(inc), freq_(freq), sides_(metal) {
  contrastVolumes(geom, kRe_, kIm_);
}

HYB_TILE_CLONES void CouplingCentroidFill::block(const int* rows, int nr, int e0, int e1,
                                                 double* out, std::size_t ld,
                                                 CouplingTileScratch& s) const {
  if (nr <= 0 || e1 <= e0)
    return;
  s.rows.collect(inc_, geom_, rows, nr);
  for (int side = 0; side < 2; ++side) {
    s.colLocal[side].resize(static_cast<std::size_t>(e1 - e0));
    for (int e = e0; e < e1; ++e)
      s.colLocal[side][static_cast<std::size_t>(e - e0)] =
          s.cols.add(sides_.tri[side][static_cast<std::size_t>(e)], metal_.pointsFC);
  }
  s.cols.seal(metal_.pointsFC);
  // K_t G(c, t) between the centroids (no guard, as the pair kernels), G(c, f) guarded.
  const int nt = s.rows.tets.size();
  s.volume.fill(s.rows.tets, s.cols, freq_.kRe, freq_.kIm, false, freq_.attenuation);
  {
    std::vector<double> rowRe(static_cast<std::size_t>(nt)), rowIm(static_cast<std::size_t>(nt));
    for (int i = 0; i < nt; ++i) {
      const std::size_t t = static_cast<std::size_t>(s.rows.tets.id(i));
      rowRe[static_cast<std::size_t>(i)] = kRe_[t];
      rowIm[static_cast<std::size_t>(i)] = kIm_[t];
    }
    for (int l = 0; l < s.cols.size(); ++l)
      scaleColumn(s.volume.re(l), s.volume.im(l), nt, rowRe.data(), rowIm.data());
  }
  const bool faces = s.rows.faces.size() > 0;
  if (faces)
    s.face.fill(s.rows.faces, s.cols, freq_.kRe, freq_.kIm, true, freq_.attenuation);

  const Complex cv = {0.5 * freq_.cVolume.re, 0.5 * freq_.cVolume.im};
  const double cs = freq_.cStatic;
  for (int e = e0; e < e1; ++e) {
    const std::size_t se = static_cast<std::size_t>(e);
    const double length = metal_.edgeLength[se];
    double* column = out + 2 * ld * static_cast<std::size_t>(e - e0);
    for (int i = 0; i < nr; ++i) {
      const int p = rows[i];
      double vRe = 0, vIm = 0, fRe = 0, fIm = 0;
      for (int side = 0; side < 2; ++side) {
        const int lc = s.colLocal[side][static_cast<std::size_t>(e - e0)];
        const double rho[3] = {sides_.rho[side][0][se], sides_.rho[side][1][se],
                               sides_.rho[side][2][se]};
        const double sign = side == 0 ? 1.0 : -1.0;
        double aRe = 0, aIm = 0;
        addTetSum(inc_, s.rows, i, p, rho, s.volume.re(lc), s.volume.im(lc), aRe, aIm);
        vRe += sign * aRe;
        vIm += sign * aIm;
        if (faces) {
          double bRe = 0, bIm = 0;
          addFaceSum(inc_, s.rows, i, p, 1.0, 0.0, s.face.re(lc), s.face.im(lc), bRe, bIm);
          fRe += sign * bRe;
          fIm += sign * bIm;
        }
      }
      double* z = column + 2 * static_cast<std::size_t>(i);
      z[0] = length * ((cv.re * vRe - cv.im * vIm) + cs * fRe);
      z[1] = length * ((cv.re * vIm + cv.im * vRe) + cs * fIm);
    }
  }
  s.rows.clear();
  s.cols.clear();
}

} // namespace hyb
