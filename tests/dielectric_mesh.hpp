// Generated test meshes for the dielectric path: a cube of n^3 cells, each split into six
// tetrahedra around its main diagonal, with arbitrary but consistent slot data, quadrature rules
// and pair tables; a small flat metal triangle mesh beside it; and the Green's function in the
// closed form exp(-jkR)/R with the attenuation by the cubic series (or, with `exact`, by the
// exponential), written independently of the library's kernels.
#pragma once

#include "arrays.hpp"
#include "dielectric_geom.hpp"
#include "metal_geom.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <map>
#include <random>
#include <vector>

namespace testmesh {

using cd = std::complex<double>;
using Vec3 = std::array<double, 3>;

constexpr double kEps0 = 8.854187817e-12;
constexpr double kMu0 = 1.25663706212e-6;
constexpr double kC0 = 299792458.0;

inline hyb::RealArray row(const std::vector<double>& v) {
  return {v.data(), 1, v.size()};
}
inline hyb::RealArray col(const std::vector<double>& v) {
  return {v.data(), v.size(), 1};
}

inline double series3(double x) {
  return 1.0 + x + x * x / 2.0 + x * x * x / 6.0;
}
inline double attenuation(double x, bool exact) {
  return exact ? std::exp(x) : series3(x);
}

// Whole Green's function; `guarded` gives 0 for points closer than 1e-8.
inline cd green(const double* a, const double* b, double kRe, double kIm, bool guarded,
                bool exact = false) {
  const double r = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                             (a[2] - b[2]) * (a[2] - b[2]));
  if (guarded && r < 1e-8)
    return 0.0;
  return attenuation(kIm * r, exact) * std::exp(cd(0, -kRe * r)) / r;
}

inline double dist(const double* a, const double* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2]));
}

inline double dot(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Smooth part G(R) - 1/R in the cancellation-free form (d + (cos - 1) e)/R - j e sin/R, with
// e = 1 + d the attenuation.
inline cd smooth(double r, double kRe, double kIm, bool exact = false) {
  const double x = kIm * r;
  const double d = exact ? std::expm1(x) : x + x * x / 2 + x * x * x / 6;
  const double e = 1 + d;
  return {(d + (std::cos(kRe * r) - 1) * e) / r, -e * std::sin(kRe * r) / r};
}

// Weighted double sum of the smooth part over two point sets; `guard` is added to each distance.
inline cd quadrature(const double* a, int na, const double* wa, const double* b, int nb,
                     const double* wb, double kRe, double kIm, double guard = 1e-32,
                     bool exact = false) {
  cd s = 0;
  for (int i = 0; i < na; ++i)
    for (int j = 0; j < nb; ++j)
      s += wa[i] * wb[j] * smooth(dist(a + 3 * i, b + 3 * j) + guard, kRe, kIm, exact);
  return s;
}

// Every array of GEOM as owned vectors (1-based slot unknowns, 0-based tables), plus a view.
struct DielectricMesh {
  double tetrahedraTotal = 0, edgesTotal = 0, facesNontrivial = 0, orderT = 0, orderF = 0;
  std::vector<double> edgesFNI, edgesFN, edgesTNI, edgesTN, diffContrastReal, diffContrastImag,
      basisTC, basisTCn, volumeT, contrastReal, contrastImag, centerT, centerF, tetIS, tetJS, tetSS,
      faceIS, faceJS, faceSS, pointsT, wT, pointsF, wF, triFaceIS, triFaceJS, triFaceSS, triTetIS,
      triTetJS, triTetRS;
  std::vector<double> epsilonR, tanDelta;
  hyb::Attenuation attenuation = hyb::Attenuation::CubicSeries; // for medium()

  hyb::DielectricGeomInput input() const {
    hyb::DielectricGeomInput in;
    in.tetrahedraTotal = tetrahedraTotal;
    in.edgesTotal = edgesTotal;
    in.facesNontrivial = facesNontrivial;
    in.orderT = orderT;
    in.orderF = orderF;
    in.edgesFNI = row(edgesFNI);
    in.edgesFN = row(edgesFN);
    in.edgesTNI = row(edgesTNI);
    in.edgesTN = row(edgesTN);
    in.diffContrastReal = row(diffContrastReal);
    in.diffContrastImag = row(diffContrastImag);
    in.basisTC = row(basisTC);
    in.basisTCn = row(basisTCn);
    in.volumeT = row(volumeT);
    in.contrastReal = row(contrastReal);
    in.contrastImag = row(contrastImag);
    in.centerT = row(centerT);
    in.centerF = row(centerF);
    in.tetIS = row(tetIS);
    in.tetJS = row(tetJS);
    in.tetSS = row(tetSS);
    in.faceIS = row(faceIS);
    in.faceJS = row(faceJS);
    in.faceSS = row(faceSS);
    in.pointsT = row(pointsT);
    in.wT = row(wT);
    in.pointsF = row(pointsF);
    in.wF = row(wF);
    in.triFaceIS = row(triFaceIS);
    in.triFaceJS = row(triFaceJS);
    in.triFaceSS = row(triFaceSS);
    in.triTetIS = row(triTetIS);
    in.triTetJS = row(triTetJS);
    in.triTetRS = row(triTetRS);
    return in;
  }

  hyb::MediumConstants medium(double epsilon, double mu, double c) const {
    hyb::MediumConstants m;
    m.epsilon = epsilon;
    m.mu = mu;
    m.c = c;
    m.epsilonR = epsilonR.data();
    m.tanDelta = tanDelta.data();
    m.attenuation = attenuation;
    return m;
  }

  int tets() const { return static_cast<int>(tetrahedraTotal); }
  int faces() const { return static_cast<int>(facesNontrivial); }
};

// One tetrahedron, every array sized for it, no faces, empty tables.
inline DielectricMesh singleTetrahedron(int unknowns) {
  DielectricMesh m;
  m.tetrahedraTotal = 1;
  m.edgesTotal = unknowns;
  m.orderT = 1;
  m.orderF = 1;
  m.edgesTNI = {0};
  m.edgesTN.assign(6, 0.0);
  m.basisTC.assign(18, 0.0);
  m.basisTCn.assign(18, 0.0);
  m.volumeT = {1};
  m.contrastReal = {1};
  m.contrastImag = {0};
  m.centerT = {0, 0, 0};
  m.pointsT = {0, 0, 0};
  m.wT = {1};
  m.wF = {1};
  m.epsilonR = {1};
  m.tanDelta = {0};
  return m;
}

// The cube [0, side]^3 in n^3 cells, six tetrahedra per cell (the first `maxTets` of them when
// positive). Faces are the distinct triangles of the tetrahedra; slot counts cycle through 0..6
// for tetrahedra and 0..3 for faces, with unknowns drawn from 1..Nd (repeats allowed) and random
// vectors, contrasts and charge weights. The tetrahedron table lists every tetrahedron with itself
// and the pairs within one cell; the face table every face with itself and the faces of one
// tetrahedron. Four quadrature points per tetrahedron and three per face.
inline DielectricMesh cube(int n, double side, int unknowns, unsigned seed, int maxTets = 0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> pick(1, unknowns);
  const double h = side / n;
  std::vector<std::array<Vec3, 4>> tets;
  std::vector<int> cell;
  static const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k)
        for (const auto& p : perms) {
          if (maxTets > 0 && static_cast<int>(tets.size()) == maxTets)
            break;
          std::array<Vec3, 4> t;
          t[0] = {i * h, j * h, k * h};
          for (int s = 0; s < 3; ++s) {
            t[s + 1] = t[s];
            t[s + 1][p[s]] += h;
          }
          tets.push_back(t);
          cell.push_back((i * n + j) * n + k);
        }
  DielectricMesh m;
  const int nt = static_cast<int>(tets.size());
  m.tetrahedraTotal = nt;
  m.edgesTotal = unknowns;
  m.orderT = 4;
  m.orderF = 3;
  m.wT = {0.25, 0.25, 0.25, 0.25};
  m.wF = {1.0 / 3, 1.0 / 3, 1.0 / 3};
  const double a = 0.5854101966249685, b = 0.1381966011250105;
  std::map<std::array<long, 3>, int> faceIndex;
  std::vector<std::array<Vec3, 3>> faceCorners;
  std::vector<std::vector<int>> facesOfTet(static_cast<std::size_t>(nt));
  for (int t = 0; t < nt; ++t) {
    const auto& v = tets[static_cast<std::size_t>(t)];
    Vec3 c{};
    for (int s = 0; s < 4; ++s)
      for (int d = 0; d < 3; ++d)
        c[static_cast<std::size_t>(d)] += 0.25 * v[s][d];
    m.centerT.insert(m.centerT.end(), c.begin(), c.end());
    m.volumeT.push_back(h * h * h / 6.0);
    for (int q = 0; q < 4; ++q)
      for (int d = 0; d < 3; ++d) {
        double x = 0;
        for (int s = 0; s < 4; ++s)
          x += (s == q ? a : b) * v[s][d];
        m.pointsT.push_back(x);
      }
    const int used = t % 7;
    m.edgesTNI.push_back(used);
    for (int s = 0; s < 6; ++s)
      m.edgesTN.push_back(s < used ? pick(rng) : (s % 2 ? 0 : -7.5));
    // Flux-like basis vectors (1/area) and companions scaled by 1/eps0, as a physical mesh has.
    for (int s = 0; s < 18; ++s) {
      m.basisTC.push_back(u(rng) / (h * h));
      m.basisTCn.push_back(u(rng) / (h * h * kEps0));
    }
    m.contrastReal.push_back(0.5 + 0.4 * u(rng));
    m.contrastImag.push_back(0.2 * u(rng));
    m.epsilonR.push_back(2.5 + u(rng));
    m.tanDelta.push_back(0.1 + 0.05 * u(rng));
    for (int skip = 0; skip < 4; ++skip) {
      std::array<Vec3, 3> corners;
      std::array<long, 3> key;
      int w = 0;
      for (int s = 0; s < 4; ++s) {
        if (s == skip)
          continue;
        corners[static_cast<std::size_t>(w)] = v[s];
        key[static_cast<std::size_t>(w++)] = std::lround(v[s][0] / h) * 1000000 +
                                             std::lround(v[s][1] / h) * 1000 +
                                             std::lround(v[s][2] / h);
      }
      std::sort(key.begin(), key.end());
      auto it = faceIndex.find(key);
      if (it == faceIndex.end()) {
        it = faceIndex.emplace(key, static_cast<int>(faceCorners.size())).first;
        faceCorners.push_back(corners);
      }
      facesOfTet[static_cast<std::size_t>(t)].push_back(it->second);
    }
  }
  const int nf = static_cast<int>(faceCorners.size());
  m.facesNontrivial = nf;
  for (int f = 0; f < nf; ++f) {
    const auto& c = faceCorners[static_cast<std::size_t>(f)];
    for (int d = 0; d < 3; ++d)
      m.centerF.push_back((c[0][d] + c[1][d] + c[2][d]) / 3.0);
    for (int q = 0; q < 3; ++q)
      for (int d = 0; d < 3; ++d) {
        double x = 0;
        for (int s = 0; s < 3; ++s)
          x += (s == q ? 2.0 / 3 : 1.0 / 6) * c[s][d];
        m.pointsF.push_back(x);
      }
    const int used = f % 4;
    m.edgesFNI.push_back(used);
    for (int s = 0; s < 6; ++s) {
      m.edgesFN.push_back(s < used ? pick(rng) : 0);
      m.diffContrastReal.push_back(u(rng));
      m.diffContrastImag.push_back(0.3 * u(rng));
    }
  }
  for (int t = 0; t < nt; ++t) {
    m.tetIS.push_back(t);
    m.tetJS.push_back(t);
    m.tetSS.push_back(2.0 / h * (1 + 0.1 * u(rng)));
    for (int w = 0; w < t; ++w) {
      if (cell[static_cast<std::size_t>(w)] != cell[static_cast<std::size_t>(t)])
        continue;
      // Both index orders occur in the table.
      m.tetIS.push_back((t + w) % 2 ? t : w);
      m.tetJS.push_back((t + w) % 2 ? w : t);
      m.tetSS.push_back(1.0 / h * (1 + 0.1 * u(rng)));
    }
  }
  for (int f = 0; f < nf; ++f) {
    m.faceIS.push_back(f);
    m.faceJS.push_back(f);
    m.faceSS.push_back(3.0 / h * (1 + 0.1 * u(rng)));
  }
  for (int t = 0; t < nt; t += 3) {
    const auto& fs = facesOfTet[static_cast<std::size_t>(t)];
    for (std::size_t i = 1; i < fs.size(); ++i) {
      m.faceIS.push_back(fs[i]);
      m.faceJS.push_back(fs[0]);
      m.faceSS.push_back(1.5 / h * (1 + 0.1 * u(rng)));
    }
  }
  return m;
}

// A flat square [0, side]^2 at height z in cells x cells cells, two triangles each; every
// interior side is one edge basis function. One point per triangle at its centroid and a
// three-point rule.
struct MetalMesh {
  double trianglesTotal = 0, edgesTotal = 0, orderM = 3;
  std::vector<double> triP, triM, verP, verM, edgeLength, pointsFC, pointsFCRho, pointsM,
      pointsMRho, wM, empty;
  hyb::MetalGeomInput input() const {
    hyb::MetalGeomInput in;
    in.trianglesTotal = trianglesTotal;
    in.edgesTotal = edgesTotal;
    in.triP = row(triP);
    in.triM = row(triM);
    in.verP = row(verP);
    in.verM = row(verM);
    in.edgeLength = row(edgeLength);
    in.orderM = orderM;
    in.pointsFC = row(pointsFC);
    in.pointsFCRho = row(pointsFCRho);
    in.pointsM = row(pointsM);
    in.pointsMRho = row(pointsMRho);
    in.wM = row(wM);
    in.ttIS = row(empty);
    in.ttJS = row(empty);
    in.ttSS = row(empty);
    in.ttRS = row(empty);
    return in;
  }
};

inline MetalMesh plate(double side, double z, int cells = 2) {
  MetalMesh m;
  const double h = side / cells;
  std::vector<std::array<Vec3, 3>> tri;
  for (int i = 0; i < cells; ++i)
    for (int j = 0; j < cells; ++j) {
      const Vec3 p00{i * h, j * h, z}, p10{(i + 1) * h, j * h, z}, p01{i * h, (j + 1) * h, z},
          p11{(i + 1) * h, (j + 1) * h, z};
      tri.push_back({p00, p10, p11});
      tri.push_back({p00, p11, p01});
    }
  m.trianglesTotal = static_cast<double>(tri.size());
  m.wM = {1.0 / 3, 1.0 / 3, 1.0 / 3};
  for (const auto& t : tri) {
    Vec3 c{};
    for (int d = 0; d < 3; ++d)
      c[static_cast<std::size_t>(d)] = (t[0][d] + t[1][d] + t[2][d]) / 3;
    m.pointsFC.insert(m.pointsFC.end(), c.begin(), c.end());
    for (int v = 0; v < 3; ++v)
      for (int d = 0; d < 3; ++d)
        m.pointsFCRho.push_back(c[static_cast<std::size_t>(d)] - t[v][d]);
    std::array<Vec3, 3> q;
    for (int k = 0; k < 3; ++k)
      for (int d = 0; d < 3; ++d) {
        double x = 0;
        for (int s = 0; s < 3; ++s)
          x += (s == k ? 2.0 / 3 : 1.0 / 6) * t[s][d];
        q[static_cast<std::size_t>(k)][static_cast<std::size_t>(d)] = x;
        m.pointsM.push_back(x);
      }
    for (int v = 0; v < 3; ++v)
      for (int k = 0; k < 3; ++k)
        for (int d = 0; d < 3; ++d)
          m.pointsMRho.push_back(q[k][d] - t[v][d]);
  }
  // Edges: sides shared by two triangles; the free vertex is the one not on the side.
  for (std::size_t a = 0; a < tri.size(); ++a)
    for (std::size_t b = a + 1; b < tri.size(); ++b) {
      int shared = 0, freeA = -1, freeB = -1;
      for (int i = 0; i < 3; ++i) {
        bool found = false;
        for (int j = 0; j < 3; ++j)
          found = found || tri[a][i] == tri[b][j];
        if (found)
          ++shared;
        else
          freeA = i;
      }
      if (shared != 2)
        continue;
      for (int j = 0; j < 3; ++j) {
        bool found = false;
        for (int i = 0; i < 3; ++i)
          found = found || tri[a][i] == tri[b][j];
        if (!found)
          freeB = j;
      }
      const auto& s0 = tri[a][(freeA + 1) % 3];
      const auto& s1 = tri[a][(freeA + 2) % 3];
      m.triP.push_back(static_cast<double>(a + 1));
      m.triM.push_back(static_cast<double>(b + 1));
      m.verP.push_back(freeA + 1);
      m.verM.push_back(freeB + 1);
      m.edgeLength.push_back(dist(s0.data(), s1.data()));
    }
  m.edgesTotal = static_cast<double>(m.triP.size());
  return m;
}

// Lists triangle-tetrahedron and triangle-face pairs between `metal` and `d` (one of them twice)
// with arbitrary static parts.
inline void listCouplingPairs(DielectricMesh& d, const MetalMesh& metal) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> u(0.5, 1.5);
  const int nt = d.tets(), nf = d.faces();
  const int ntri = static_cast<int>(metal.trianglesTotal);
  for (int c = 0; c < ntri; ++c) {
    for (int t = c % 3; t < nt; t += 7) {
      d.triTetIS.push_back(c);
      d.triTetJS.push_back(t);
      for (int k = 0; k < 9; ++k)
        d.triTetRS.push_back(0.01 * u(rng));
    }
    for (int f = c % 4; f < nf; f += 11) {
      d.triFaceIS.push_back(c);
      d.triFaceJS.push_back(f);
      d.triFaceSS.push_back(80 * u(rng));
    }
  }
  d.triFaceIS.push_back(d.triFaceIS[0]);
  d.triFaceJS.push_back(d.triFaceJS[0]);
  d.triFaceSS.push_back(50);
}

} // namespace testmesh
