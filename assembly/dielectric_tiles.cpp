#include "dielectric_tiles.hpp"

#include <algorithm>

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
inline void addTetSum(const UnknownIncidence& inc, const DielectricSide& rows, int p,
                      const double* v, const double* gRe, const double* gIm, double& re,
                      double& im) {
  const int k0 = inc.tetStart[static_cast<std::size_t>(p)];
  const int k1 = inc.tetStart[static_cast<std::size_t>(p) + 1];
  const int first = rows.firstTet;
  for (int k = k0; k < k1; ++k) {
    const std::size_t l = static_cast<std::size_t>(rows.tetLocal[static_cast<std::size_t>(k - first)]);
    const double* a = inc.tc.data() + 3 * static_cast<std::size_t>(k);
    const double d = a[0] * v[0] + a[1] * v[1] + a[2] * v[2];
    re += d * gRe[l];
    im += d * gIm[l];
  }
}

// Adds sum over the face slots k of row unknown p of DC_k w G(face of k), G a table column.
inline void addFaceSum(const UnknownIncidence& inc, const DielectricSide& rows, int p, double wRe,
                       double wIm, const double* gRe, const double* gIm, double& re, double& im) {
  const int k0 = inc.faceStart[static_cast<std::size_t>(p)];
  const int k1 = inc.faceStart[static_cast<std::size_t>(p) + 1];
  const int first = rows.firstFace;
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
                                                       static_cast<std::size_t>(a)]) + 1];
  }
  for (int f = 0; f < g.faceCount; ++f) {
    for (int m = 0; m < g.faceUnknownCount[static_cast<std::size_t>(f)]; ++m)
      ++faceStart[static_cast<std::size_t>(g.faceUnknown[kBasisSlots * static_cast<std::size_t>(f) +
                                                         static_cast<std::size_t>(m)]) + 1];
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
      const std::size_t slot = kBasisSlots * static_cast<std::size_t>(t) + static_cast<std::size_t>(a);
      const std::size_t k = static_cast<std::size_t>(next[static_cast<std::size_t>(g.tetUnknown[slot])]++);
      tet[k] = t;
      std::copy(g.basisTC + 3 * slot, g.basisTC + 3 * slot + 3, tc.begin() + static_cast<std::ptrdiff_t>(3 * k));
    }
  }
  next.assign(faceStart.begin(), faceStart.end() - 1);
  for (int f = 0; f < g.faceCount; ++f) {
    for (int m = 0; m < g.faceUnknownCount[static_cast<std::size_t>(f)]; ++m) {
      const std::size_t slot = kBasisSlots * static_cast<std::size_t>(f) + static_cast<std::size_t>(m);
      const std::size_t k = static_cast<std::size_t>(next[static_cast<std::size_t>(g.faceUnknown[slot])]++);
      face[k] = f;
      dcRe[k] = g.diffContrastReal[slot];
      dcIm[k] = g.diffContrastImag[slot];
    }
  }
}

void DielectricSide::collect(const UnknownIncidence& inc, const DielectricGeom& g, int p0, int p1) {
  firstTet = inc.tetStart[static_cast<std::size_t>(p0)];
  firstFace = inc.faceStart[static_cast<std::size_t>(p0)];
  const std::size_t t0 = static_cast<std::size_t>(inc.tetStart[static_cast<std::size_t>(p0)]);
  const std::size_t t1 = static_cast<std::size_t>(inc.tetStart[static_cast<std::size_t>(p1)]);
  tetLocal.resize(t1 - t0);
  for (std::size_t k = t0; k < t1; ++k)
    tetLocal[k - t0] = tets.add(inc.tet[k], g.centerT);
  tets.seal(g.centerT);
  const std::size_t f0 = static_cast<std::size_t>(inc.faceStart[static_cast<std::size_t>(p0)]);
  const std::size_t f1 = static_cast<std::size_t>(inc.faceStart[static_cast<std::size_t>(p1)]);
  faceLocal.resize(f1 - f0);
  for (std::size_t k = f0; k < f1; ++k)
    faceLocal[k - f0] = faces.add(inc.face[k], g.centerF);
  faces.seal(g.centerF);
}

DielectricCentroidFill::DielectricCentroidFill(const DielectricGeom& geom,
                                               const UnknownIncidence& inc,
                                               const FrequencyConstants& freq)
    : geom_(geom), inc_(inc), freq_(freq) {
  contrastVolumes(geom, kRe_, kIm_);
}

HYB_TILE_CLONES void DielectricCentroidFill::block(int p0, int p1, int q0, int q1, bool lowerOnly,
                                                   double* out, std::size_t ld,
                                                   DielectricTileScratch& s) const {
  if (p1 <= p0 || q1 <= q0)
    return;
  s.rows.collect(inc_, geom_, p0, p1);
  s.cols.collect(inc_, geom_, q0, q1);
  // K_t K_u G(t, u) for the volume term, G(f, h) for the face term; no value for one element.
  s.volume.fill(s.rows.tets, s.cols.tets, freq_.kRe, freq_.kIm, true);
  s.volume.clearSelfPairs(s.rows.tets, s.cols.tets);
  {
    const int nr = s.rows.tets.size();
    std::vector<double> rowRe(static_cast<std::size_t>(nr)), rowIm(static_cast<std::size_t>(nr));
    for (int l = 0; l < s.cols.tets.size(); ++l) {
      const std::size_t u = static_cast<std::size_t>(s.cols.tets.id(l));
      for (int i = 0; i < nr; ++i) {
        const std::size_t t = static_cast<std::size_t>(s.rows.tets.id(i));
        rowRe[static_cast<std::size_t>(i)] = kRe_[t] * kRe_[u] - kIm_[t] * kIm_[u];
        rowIm[static_cast<std::size_t>(i)] = kRe_[t] * kIm_[u] + kIm_[t] * kRe_[u];
      }
      scaleColumn(s.volume.re(l), s.volume.im(l), nr, rowRe.data(), rowIm.data());
    }
  }
  const bool faces = s.rows.faces.size() > 0 && s.cols.faces.size() > 0;
  if (faces) {
    s.face.fill(s.rows.faces, s.cols.faces, freq_.kRe, freq_.kIm, true);
    s.face.clearSelfPairs(s.rows.faces, s.cols.faces);
  }

  const Complex cv = freq_.cVolume;
  const double cs = freq_.cStatic;
  const int* tetStart = inc_.tetStart.data();
  const int* faceStart = inc_.faceStart.data();
  for (int q = q0; q < q1; ++q) {
    double* column = out + 2 * ld * static_cast<std::size_t>(q - q0);
    for (int p = lowerOnly ? std::max(p0, q) : p0; p < p1; ++p) {
      double vRe = 0, vIm = 0;
      for (int kc = tetStart[q]; kc < tetStart[q + 1]; ++kc) {
        const int lc = s.cols.tetLocal[static_cast<std::size_t>(kc - s.cols.firstTet)];
        addTetSum(inc_, s.rows, p, inc_.tc.data() + 3 * static_cast<std::size_t>(kc),
                  s.volume.re(lc), s.volume.im(lc), vRe, vIm);
      }
      double re = cv.re * vRe - cv.im * vIm;
      double im = cv.re * vIm + cv.im * vRe;
      if (faces) {
        double fRe = 0, fIm = 0;
        for (int kc = faceStart[q]; kc < faceStart[q + 1]; ++kc) {
          const int lc = s.cols.faceLocal[static_cast<std::size_t>(kc - s.cols.firstFace)];
          addFaceSum(inc_, s.rows, p, inc_.dcRe[static_cast<std::size_t>(kc)],
                     inc_.dcIm[static_cast<std::size_t>(kc)], s.face.re(lc), s.face.im(lc), fRe,
                     fIm);
        }
        re -= cs * fRe;
        im -= cs * fIm;
      }
      double* z = column + 2 * static_cast<std::size_t>(p - p0);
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

HYB_TILE_CLONES void CouplingCentroidFill::block(int p0, int p1, int e0, int e1, double* out,
                                                 std::size_t ld, CouplingTileScratch& s) const {
  if (p1 <= p0 || e1 <= e0)
    return;
  s.rows.collect(inc_, geom_, p0, p1);
  for (int side = 0; side < 2; ++side) {
    s.colLocal[side].resize(static_cast<std::size_t>(e1 - e0));
    for (int e = e0; e < e1; ++e)
      s.colLocal[side][static_cast<std::size_t>(e - e0)] =
          s.cols.add(sides_.tri[side][static_cast<std::size_t>(e)], metal_.pointsFC);
  }
  s.cols.seal(metal_.pointsFC);
  // K_t G(c, t) between the centroids (no guard, as the pair kernels), G(c, f) guarded.
  const int nr = s.rows.tets.size();
  s.volume.fill(s.rows.tets, s.cols, freq_.kRe, freq_.kIm, false);
  {
    std::vector<double> rowRe(static_cast<std::size_t>(nr)), rowIm(static_cast<std::size_t>(nr));
    for (int i = 0; i < nr; ++i) {
      const std::size_t t = static_cast<std::size_t>(s.rows.tets.id(i));
      rowRe[static_cast<std::size_t>(i)] = kRe_[t];
      rowIm[static_cast<std::size_t>(i)] = kIm_[t];
    }
    for (int l = 0; l < s.cols.size(); ++l)
      scaleColumn(s.volume.re(l), s.volume.im(l), nr, rowRe.data(), rowIm.data());
  }
  const bool faces = s.rows.faces.size() > 0;
  if (faces)
    s.face.fill(s.rows.faces, s.cols, freq_.kRe, freq_.kIm, true);

  const Complex cv = {0.5 * freq_.cVolume.re, 0.5 * freq_.cVolume.im};
  const double cs = freq_.cStatic;
  for (int e = e0; e < e1; ++e) {
    const std::size_t se = static_cast<std::size_t>(e);
    const double length = metal_.edgeLength[se];
    double* column = out + 2 * ld * static_cast<std::size_t>(e - e0);
    for (int p = p0; p < p1; ++p) {
      double vRe = 0, vIm = 0, fRe = 0, fIm = 0;
      for (int side = 0; side < 2; ++side) {
        const int lc = s.colLocal[side][static_cast<std::size_t>(e - e0)];
        const double rho[3] = {sides_.rho[side][0][se], sides_.rho[side][1][se],
                               sides_.rho[side][2][se]};
        const double sign = side == 0 ? 1.0 : -1.0;
        double aRe = 0, aIm = 0;
        addTetSum(inc_, s.rows, p, rho, s.volume.re(lc), s.volume.im(lc), aRe, aIm);
        vRe += sign * aRe;
        vIm += sign * aIm;
        if (faces) {
          double bRe = 0, bIm = 0;
          addFaceSum(inc_, s.rows, p, 1.0, 0.0, s.face.re(lc), s.face.im(lc), bRe, bIm);
          fRe += sign * bRe;
          fIm += sign * bIm;
        }
      }
      double* z = column + 2 * static_cast<std::size_t>(p - p0);
      z[0] = length * ((cv.re * vRe - cv.im * vIm) + cs * fRe);
      z[1] = length * ((cv.re * vIm + cv.im * vRe) + cs * fIm);
    }
  }
  s.rows.clear();
  s.cols.clear();
}

} // namespace hyb
