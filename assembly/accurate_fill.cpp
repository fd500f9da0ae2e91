#include "accurate_fill.hpp"

#include "kernels.hpp"
#include "metal_block.hpp"
#include "near_pairs.hpp"
#include "tiles.hpp"
#include "triangle_rules.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <utility>

namespace hyb {

namespace {

constexpr int kMaxRulePoints = 12;

// A triangle as the metal record holds it: centroid (3) and the rho vectors of its three vertices
// at the centroid (centroid - vertex v at 3v).
struct PairTriangle {
  const double* centroid;
  const double* rho;
};

// The symmetric rules the graded fill uses, built once.
const TriangleRule& cachedRule(int points) {
  static const TriangleRule r3 = triangleRule(3);
  static const TriangleRule r6 = triangleRule(6);
  static const TriangleRule r7 = triangleRule(7);
  static const TriangleRule r12 = triangleRule(12);
  switch (points) {
  case 3:
    return r3;
  case 6:
    return r6;
  case 7:
    return r7;
  default:
    return r12;
  }
}

// Offsets of the rule's points from the centroid: x - c = sum_v lambda_v (V_v - c) = -sum_v
// lambda_v rho_v.
void pointOffsets(const PairTriangle& t, const TriangleRule& rule, double* d) {
  for (int p = 0; p < rule.size(); ++p) {
    const double* l = &rule.lambda[static_cast<std::size_t>(3 * p)];
    for (int i = 0; i < 3; ++i)
      d[3 * p + i] = -(l[0] * t.rho[i] + l[1] * t.rho[3 + i] + l[2] * t.rho[6 + i]);
  }
}

} // namespace

namespace {

// Bands in units of the radius sum rA + rB (the largest centroid-vertex distances), chosen from
// the measured error of the rules on RWG pairs and on the almond's RCS (see the README).
constexpr double kTwelveBand = 1.5; // touching neighbours (only when the table leaves them out)
constexpr double kSixBand = 4.0;

} // namespace

int accuratePairPoints(double distance, double rA, double rB) {
  const double sum = rA + rB;
  if (distance <= kTwelveBand * sum)
    return 12;
  if (distance <= kSixBand * sum)
    return 6;
  return kMomentRule;
}

namespace {

PairTriangle pairTriangle(const MetalGeom& geom, int t) {
  const std::size_t st = static_cast<std::size_t>(t);
  return {geom.pointsFC + 3 * st, geom.pointsFCRho + 9 * st};
}

double triangleRadius(const MetalGeom& geom, int t) {
  const double* rho = geom.pointsFCRho + 9 * static_cast<std::size_t>(t);
  double r = 0;
  for (int v = 0; v < 3; ++v)
    r = std::max(r, std::sqrt(rho[3 * v] * rho[3 * v] + rho[3 * v + 1] * rho[3 * v + 1] +
                              rho[3 * v + 2] * rho[3 * v + 2]));
  return r;
}

// Per-thread scratch of the point-rule band: the points of a run of partners, their G and the
// sums of every pair.
struct BandScratch {
  std::vector<double> x, y, z, gRe, gIm, offsets, sums;
};

// The sums of a pair: w G, w G dx (3), w G dy (3), w G dx.dy, each real and imaginary.
constexpr std::size_t kPairSums = 16;

// B(i, j) = cVector T(i, j) + cScalar g of the point rule's value minus the centroid value for
// the band pairs [begin, end), which share their second triangle and their rule, to out[18 k]
// (9 real, 9 imaginary parts); i a vertex of the second triangle, j of the first. The points of
// all first triangles form one run for greenRun, evaluated once per point of the second.
void bandGroupBlocks(const MetalGeom& geom, const AccurateBand& band, std::size_t begin,
                     std::size_t end, const FrequencyConstants& f, BandScratch& s, double* out) {
  const TriangleRule& rule = cachedRule(band.points[begin]);
  const std::size_t np = static_cast<std::size_t>(rule.size());
  const std::size_t pairs = end - begin;
  const std::size_t run = pairs * np;
  const std::size_t padded = std::max<std::size_t>(paddedRun(run), kRunWidth);
  for (std::vector<double>* v : {&s.x, &s.y, &s.z, &s.gRe, &s.gIm})
    v->resize(padded);
  // Offsets of the first triangles' points from their centroids (x - cA), and their positions,
  // padded with copies of the first point.
  s.offsets.resize(3 * run);
  for (std::size_t k = 0; k < pairs; ++k) {
    const PairTriangle a = pairTriangle(geom, band.first[begin + k]);
    double* d = s.offsets.data() + 3 * np * k;
    pointOffsets(a, rule, d);
    for (std::size_t p = 0; p < np; ++p) {
      s.x[np * k + p] = a.centroid[0] + d[3 * p];
      s.y[np * k + p] = a.centroid[1] + d[3 * p + 1];
      s.z[np * k + p] = a.centroid[2] + d[3 * p + 2];
    }
  }
  for (std::size_t i = run; i < padded; ++i) {
    s.x[i] = s.x[0];
    s.y[i] = s.y[0];
    s.z[i] = s.z[0];
  }
  const PairTriangle b = pairTriangle(geom, band.second[begin]);
  double db[3 * kMaxRulePoints];
  pointOffsets(b, rule, db);
  s.sums.assign(kPairSums * pairs, 0.0);
  for (std::size_t q = 0; q < np; ++q) {
    const double* y = db + 3 * q;
    const double at[3] = {b.centroid[0] + y[0], b.centroid[1] + y[1], b.centroid[2] + y[2]};
    greenRun(run, s.x.data(), s.y.data(), s.z.data(), at, f.kRe, f.kIm, false, f.attenuation,
             s.gRe.data(), s.gIm.data());
    const double wq = rule.weight[q];
    for (std::size_t k = 0; k < pairs; ++k) {
      double g[2] = {0, 0}, gx[6] = {0, 0, 0, 0, 0, 0};
      for (std::size_t p = 0; p < np; ++p) {
        const double w = rule.weight[p];
        const double gr = w * s.gRe[np * k + p], gi = w * s.gIm[np * k + p];
        const double* x = s.offsets.data() + 3 * (np * k + p);
        g[0] += gr;
        g[1] += gi;
        for (int c = 0; c < 3; ++c) {
          gx[2 * c] += gr * x[c];
          gx[2 * c + 1] += gi * x[c];
        }
      }
      double* sk = s.sums.data() + kPairSums * k;
      sk[0] += wq * g[0];
      sk[1] += wq * g[1];
      for (int c = 0; c < 3; ++c) {
        sk[2 + 2 * c] += wq * gx[2 * c];
        sk[3 + 2 * c] += wq * gx[2 * c + 1];
        sk[8 + 2 * c] += wq * g[0] * y[c];
        sk[9 + 2 * c] += wq * g[1] * y[c];
        sk[14] += wq * gx[2 * c] * y[c];
        sk[15] += wq * gx[2 * c + 1] * y[c];
      }
    }
  }
  const Complex cv = f.cVector;
  const Complex cs = f.cScalar;
  for (std::size_t k = 0; k < pairs; ++k) {
    const PairTriangle a = pairTriangle(geom, band.first[begin + k]);
    const double* sk = s.sums.data() + kPairSums * k;
    double cRe[9], cIm[9];
    const Complex c = greenPointRhoRho(a.centroid, 3, a.rho, b.centroid, 3, b.rho, f.kRe, f.kIm,
                                       cRe, cIm, f.attenuation);
    const double gRe = sk[0] - c.re, gIm = sk[1] - c.im;
    double* bRe = out + 18 * k;
    double* bIm = bRe + 9;
    // With x = cA + dx and y = cB + dy, rho_B,i(y) . rho_A,j(x) = (rho_B,i + dy) . (rho_A,j + dx):
    // the sums of w G, w G dx, w G dy and w G dx.dy give every T(i, j) without cancellation.
    for (int i = 0; i < 3; ++i) {
      const double* rb = b.rho + 3 * i;
      for (int j = 0; j < 3; ++j) {
        const double* ra = a.rho + 3 * j;
        const double rr = rb[0] * ra[0] + rb[1] * ra[1] + rb[2] * ra[2];
        double re = rr * sk[0] + sk[14];
        double im = rr * sk[1] + sk[15];
        for (int c3 = 0; c3 < 3; ++c3) {
          re += rb[c3] * sk[2 + 2 * c3] + ra[c3] * sk[8 + 2 * c3];
          im += rb[c3] * sk[3 + 2 * c3] + ra[c3] * sk[9 + 2 * c3];
        }
        const int e = 3 * i + j;
        re -= cRe[e];
        im -= cIm[e];
        bRe[e] = cv.re * re - cv.im * im + cs.re * gRe - cs.im * gIm;
        bIm[e] = cv.im * re + cv.re * im + cs.re * gIm + cs.im * gRe;
      }
    }
  }
}

// The edges of triangle t with their free-vertex position and sign (+1 plus, -1 minus).
template <typename Body> void forEdges(const EdgeIncidence& inc, int t, Body body) {
  const std::size_t st = static_cast<std::size_t>(t);
  for (int i = 0; i < inc.plusEdgeCount[st]; ++i) {
    const int e = inc.plusRow(t)[i];
    body(e, inc.plusVertex[static_cast<std::size_t>(e)], 1.0);
  }
  for (int i = 0; i < inc.minusEdgeCount[st]; ++i) {
    const int e = inc.minusRow(t)[i];
    body(e, inc.minusVertex[static_cast<std::size_t>(e)], -1.0);
  }
}

// What the moment expansion reads of a triangle, 19 values: centroid (3), second moments about
// the centroid (1/12) sum_v rho_v rho_v^T as xx, xy, xz, yy, yz, zz (6), their trace (1) and the
// rho vectors (9, vertex v at 3v).
constexpr int kTriangleData = 19;
enum : int { kCentroid = 0, kMoment = 3, kTrace = 9, kRho = 10 };

std::vector<double> triangleData(const MetalGeom& geom) {
  const std::size_t nt = static_cast<std::size_t>(geom.triangleCount);
  std::vector<double> data(kTriangleData * nt);
  for (std::size_t t = 0; t < nt; ++t) {
    double* d = data.data() + kTriangleData * t;
    const double* rho = geom.pointsFCRho + 9 * t;
    for (int i = 0; i < 3; ++i)
      d[kCentroid + i] = geom.pointsFC[3 * t + static_cast<std::size_t>(i)];
    const int pairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
    for (int k = 0; k < 6; ++k) {
      double s = 0;
      for (int v = 0; v < 3; ++v)
        s += rho[3 * v + pairs[k][0]] * rho[3 * v + pairs[k][1]];
      d[kMoment + k] = s / 12.0;
    }
    d[kTrace] = d[kMoment] + d[kMoment + 3] + d[kMoment + 5];
    for (int i = 0; i < 9; ++i)
      d[kRho + i] = rho[i];
  }
  return data;
}

// The moment expansion's tables of one tile, for column triangle B and every row triangle A
// (a run of n, padded): with G(cA - cB + dx - dy) expanded to second order and averaged over both
// triangles (u the unit vector from cB to cA, M the second moments, H = G'' u u^T + (G'/R)(I - u
// u^T) the Hessian),
//   mean G              = G + dg,      dg  = H : (MA + MB) / 2
//   mean G dx . dy      = dxy,         dxy = -H : (MA MB)
//   mean G dx, mean G dy = MA u G', -MB u G',
// so that T(i, j) = rho_B,i . rho_A,j (G + dg) + G' (rho_B,i . MA u - rho_A,j . MB u) + dxy. The
// tables hold gs = G + dg, p_i = V (G' rho_B,i . MA u + dxy) and q_j = V G' rho_A,j . MB u with
// V = j omega cVector, p and q at [v ld + a] for vertex v.
HYB_TILE_CLONES
void momentColumn(std::size_t n, std::size_t ld, const double* __restrict rowData,
                  const double* __restrict col, const double* __restrict gRe,
                  const double* __restrict gIm, double kRe, double kIm, Complex v,
                  double* __restrict gsRe, double* __restrict gsIm, double* __restrict pRe,
                  double* __restrict pIm, double* __restrict qRe, double* __restrict qIm) {
  const double* ax = rowData + kCentroid * ld;
  const double* ay = ax + ld;
  const double* az = ay + ld;
  const double* m0 = rowData + kMoment * ld;
  const double* m1 = m0 + ld;
  const double* m2 = m1 + ld;
  const double* m3 = m2 + ld;
  const double* m4 = m3 + ld;
  const double* m5 = m4 + ld;
  const double* tr = rowData + kTrace * ld;
  const double* rho = rowData + kRho * ld;
  const double bx = col[0], by = col[1], bz = col[2];
  const double b0 = col[kMoment], b1 = col[kMoment + 1], b2 = col[kMoment + 2];
  const double b3 = col[kMoment + 3], b4 = col[kMoment + 4], b5 = col[kMoment + 5];
  const double trB = col[kTrace];
  double rb[9];
  for (int i = 0; i < 9; ++i)
    rb[i] = col[kRho + i];
  const double vRe = v.re, vIm = v.im;
  // The tables of the three vertices lie ld apart in one array: no row's values overlap another's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
  for (std::size_t a = 0; a < n; ++a) {
    const double dx = ax[a] - bx, dy = ay[a] - by, dz = az[a] - bz;
    const double ir = 1.0 / std::sqrt(dx * dx + dy * dy + dz * dz);
    const double ux = dx * ir, uy = dy * ir, uz = dz * ir;
    const double aux = m0[a] * ux + m1[a] * uy + m2[a] * uz;
    const double auy = m1[a] * ux + m3[a] * uy + m4[a] * uz;
    const double auz = m2[a] * ux + m4[a] * uy + m5[a] * uz;
    const double bux = b0 * ux + b1 * uy + b2 * uz;
    const double buy = b1 * ux + b3 * uy + b4 * uz;
    const double buz = b2 * ux + b4 * uy + b5 * uz;
    const double uSum = ux * (aux + bux) + uy * (auy + buy) + uz * (auz + buz);
    const double uProduct = aux * bux + auy * buy + auz * buz;
    const double trProduct =
        m0[a] * b0 + m3[a] * b3 + m5[a] * b5 + 2.0 * (m1[a] * b1 + m2[a] * b2 + m4[a] * b4);
    // G' = G q and G'' = G (q^2 + 1/R^2) with q = -jk - 1/R.
    const double gr = gRe[a], gi = gIm[a];
    const double qr = kIm - ir, qi = -kRe;
    const double g1Re = gr * qr - gi * qi;
    const double g1Im = gr * qi + gi * qr;
    const double hRe = qr * qr - qi * qi + ir * ir, hIm = 2.0 * qr * qi;
    const double g2Re = gr * hRe - gi * hIm;
    const double g2Im = gr * hIm + gi * hRe;
    const double across = (tr[a] + trB - uSum) * ir;
    const double dgRe = 0.5 * (g2Re * uSum + g1Re * across);
    const double dgIm = 0.5 * (g2Im * uSum + g1Im * across);
    const double offAxis = (trProduct - uProduct) * ir;
    const double dxyRe = -(g2Re * uProduct + g1Re * offAxis);
    const double dxyIm = -(g2Im * uProduct + g1Im * offAxis);
    gsRe[a] = gr + dgRe;
    gsIm[a] = gi + dgIm;
    // Vertex k of each triangle; written out three times (no inner loop) so that the loop over
    // the row triangles vectorises.
    auto vertex = [&](std::size_t k) {
      const double tb = rb[3 * k] * aux + rb[3 * k + 1] * auy + rb[3 * k + 2] * auz;
      const double pr = g1Re * tb + dxyRe, pi = g1Im * tb + dxyIm;
      pRe[k * ld + a] = vRe * pr - vIm * pi;
      pIm[k * ld + a] = vRe * pi + vIm * pr;
      const double ta = rho[3 * k * ld + a] * bux + rho[(3 * k + 1) * ld + a] * buy +
                        rho[(3 * k + 2) * ld + a] * buz;
      const double sr = g1Re * ta, si = g1Im * ta;
      qRe[k * ld + a] = vRe * sr - vIm * si;
      qIm[k * ld + a] = vRe * si + vIm * sr;
    };
    vertex(0);
    vertex(1);
    vertex(2);
  }
}

// Per-thread scratch of a tile: O(NT + tile size^2).
struct AccurateTileScratch {
  explicit AccurateTileScratch(int triangleCount) : rows(triangleCount), cols(triangleCount) {}
  LocalElements rows, cols;
  GreenTable green;
  std::vector<int> rowLocal[2], colLocal[2];
  std::vector<double> rowData;                 // kTriangleData runs of ld
  std::vector<double> gsRe, gsIm;              // [l ld + a]
  std::vector<double> pRe, pIm, qRe, qIm;      // [(3 l + v) ld + a]
};

// The triangles whose pairs keep the centroid value in the tiles (the table's and the band's),
// both ways: partners of t at list[offset[t] .. offset[t + 1]).
struct CentroidPartners {
  std::vector<int> offset, list;
};

CentroidPartners centroidPartners(const MetalGeom& geom, const AccurateBand& band) {
  const std::size_t nt = static_cast<std::size_t>(geom.triangleCount);
  std::vector<std::pair<int, int>> pairs;
  pairs.reserve(2 * (band.first.size() + static_cast<std::size_t>(geom.tableLength)));
  auto both = [&](int i, int j) {
    if (i == j)
      return;
    pairs.emplace_back(i, j);
    pairs.emplace_back(j, i);
  };
  for (std::size_t p = 0; p < band.first.size(); ++p)
    both(band.first[p], band.second[p]);
  for (int k = 0; k < geom.tableLength; ++k)
    both(geom.tableI[static_cast<std::size_t>(k)], geom.tableJ[static_cast<std::size_t>(k)]);
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  CentroidPartners out;
  out.offset.assign(nt + 1, 0);
  out.list.resize(pairs.size());
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    ++out.offset[static_cast<std::size_t>(pairs[p].first) + 1];
    out.list[p] = pairs[p].second;
  }
  for (std::size_t t = 0; t < nt; ++t)
    out.offset[t + 1] += out.offset[t];
  return out;
}

class MetalMomentFill {
public:
  MetalMomentFill(const MetalGeom& geom, const FrequencyConstants& freq, double omegaRe,
                  double omegaIm, const CentroidPartners& partners)
      : geom_(geom), freq_(freq), partners_(partners), sides_(geom), data_(triangleData(geom)) {
    vector_ = {-(freq.cVector.re * omegaIm + freq.cVector.im * omegaRe),
               freq.cVector.re * omegaRe - freq.cVector.im * omegaIm};
    scalar_ = {-(freq.cScalar.re * omegaIm + freq.cScalar.im * omegaRe),
               freq.cScalar.re * omegaRe - freq.cScalar.im * omegaIm};
  }

  // Writes the entries r >= c of rows r0..r1-1 and columns c0..c1-1 to out[2 ((r - r0) + ld (c -
  // c0))]; an entry's bits do not depend on the block.
  void block(int r0, int r1, int c0, int c1, double* out, std::size_t ldOut,
             AccurateTileScratch& s) const;

private:
  void tables(AccurateTileScratch& s, std::size_t ld) const;

  const MetalGeom& geom_;
  const FrequencyConstants& freq_;
  const CentroidPartners& partners_;
  EdgeSides sides_;
  std::vector<double> data_;
  Complex vector_, scalar_;
};

void MetalMomentFill::tables(AccurateTileScratch& s, std::size_t ld) const {
  const int nr = s.rows.size();
  const int nc = s.cols.size();
  s.rowData.resize(kTriangleData * ld);
  for (std::size_t a = 0; a < ld; ++a) {
    // Padding copies the first row triangle; its values are never read.
    const int t = s.rows.id(a < static_cast<std::size_t>(nr) ? static_cast<int>(a) : 0);
    const double* d = data_.data() + kTriangleData * static_cast<std::size_t>(t);
    for (int k = 0; k < kTriangleData; ++k)
      s.rowData[static_cast<std::size_t>(k) * ld + a] = d[k];
  }
  const std::size_t size = ld * static_cast<std::size_t>(nc);
  if (s.gsRe.size() < size) {
    s.gsRe.resize(size);
    s.gsIm.resize(size);
    s.pRe.resize(3 * size);
    s.pIm.resize(3 * size);
    s.qRe.resize(3 * size);
    s.qIm.resize(3 * size);
  }
  for (int l = 0; l < nc; ++l) {
    const std::size_t sl = static_cast<std::size_t>(l);
    const int tb = s.cols.id(l);
    momentColumn(ld, ld, s.rowData.data(), data_.data() + kTriangleData * static_cast<std::size_t>(tb),
                 s.green.re(l), s.green.im(l), freq_.kRe, freq_.kIm, vector_,
                 s.gsRe.data() + sl * ld, s.gsIm.data() + sl * ld, s.pRe.data() + 3 * sl * ld,
                 s.pIm.data() + 3 * sl * ld, s.qRe.data() + 3 * sl * ld, s.qIm.data() + 3 * sl * ld);
    // The self pair (G already 0) and the pairs the table or the band integrate keep the
    // centroid value and no expansion.
    auto plain = [&](int a) {
      const std::size_t sa = static_cast<std::size_t>(a);
      s.gsRe[sl * ld + sa] = s.green.re(l)[sa];
      s.gsIm[sl * ld + sa] = s.green.im(l)[sa];
      for (std::size_t v = 0; v < 3; ++v) {
        const std::size_t i = (3 * sl + v) * ld + sa;
        s.pRe[i] = s.pIm[i] = s.qRe[i] = s.qIm[i] = 0.0;
      }
    };
    const int self = s.rows.localOf(tb);
    if (self >= 0)
      plain(self);
    const std::size_t stb = static_cast<std::size_t>(tb);
    for (int p = partners_.offset[stb]; p < partners_.offset[stb + 1]; ++p) {
      const int a = s.rows.localOf(partners_.list[static_cast<std::size_t>(p)]);
      if (a >= 0)
        plain(a);
    }
  }
}

void MetalMomentFill::block(int r0, int r1, int c0, int c1, double* out, std::size_t ldOut,
                            AccurateTileScratch& s) const {
  if (r1 <= r0 || c1 <= c0)
    return;
  for (int side = 0; side < 2; ++side) {
    s.rowLocal[side].resize(static_cast<std::size_t>(r1 - r0));
    s.colLocal[side].resize(static_cast<std::size_t>(c1 - c0));
  }
  for (int r = r0; r < r1; ++r)
    for (int side = 0; side < 2; ++side)
      s.rowLocal[side][static_cast<std::size_t>(r - r0)] =
          s.rows.add(sides_.tri[side][static_cast<std::size_t>(r)], geom_.pointsFC);
  for (int c = c0; c < c1; ++c)
    for (int side = 0; side < 2; ++side)
      s.colLocal[side][static_cast<std::size_t>(c - c0)] =
          s.cols.add(sides_.tri[side][static_cast<std::size_t>(c)], geom_.pointsFC);
  s.rows.seal(geom_.pointsFC);
  s.cols.seal(geom_.pointsFC);
  s.green.fill(s.rows, s.cols, freq_.kRe, freq_.kIm, false, freq_.attenuation);
  s.green.clearSelfPairs(s.rows, s.cols);
  const std::size_t ld = std::max<std::size_t>(paddedRun(static_cast<std::size_t>(s.rows.size())),
                                               kRunWidth);
  tables(s, ld);

  const EdgeIncidence& inc = geom_.incidence;
  const double* rx0 = sides_.rho[0][0].data();
  const double* ry0 = sides_.rho[0][1].data();
  const double* rz0 = sides_.rho[0][2].data();
  const double* rx1 = sides_.rho[1][0].data();
  const double* ry1 = sides_.rho[1][1].data();
  const double* rz1 = sides_.rho[1][2].data();
  const int* row0 = s.rowLocal[0].data();
  const int* row1 = s.rowLocal[1].data();
  const int* vertex0 = inc.plusVertex.data();
  const int* vertex1 = inc.minusVertex.data();
  const double* length = geom_.edgeLength;
  for (int c = c0; c < c1; ++c) {
    const std::size_t sc = static_cast<std::size_t>(c);
    const std::size_t l0 = static_cast<std::size_t>(s.colLocal[0][sc - static_cast<std::size_t>(c0)]);
    const std::size_t l1 = static_cast<std::size_t>(s.colLocal[1][sc - static_cast<std::size_t>(c0)]);
    const double* g0Re = s.gsRe.data() + l0 * ld;
    const double* g0Im = s.gsIm.data() + l0 * ld;
    const double* g1Re = s.gsRe.data() + l1 * ld;
    const double* g1Im = s.gsIm.data() + l1 * ld;
    // p at the column edge's vertex of each side; q of both sides, indexed by the row's vertex.
    const double* p0Re = s.pRe.data() + (3 * l0 + static_cast<std::size_t>(vertex0[sc])) * ld;
    const double* p0Im = s.pIm.data() + (3 * l0 + static_cast<std::size_t>(vertex0[sc])) * ld;
    const double* p1Re = s.pRe.data() + (3 * l1 + static_cast<std::size_t>(vertex1[sc])) * ld;
    const double* p1Im = s.pIm.data() + (3 * l1 + static_cast<std::size_t>(vertex1[sc])) * ld;
    const double* q0Re = s.qRe.data() + 3 * l0 * ld;
    const double* q0Im = s.qIm.data() + 3 * l0 * ld;
    const double* q1Re = s.qRe.data() + 3 * l1 * ld;
    const double* q1Im = s.qIm.data() + 3 * l1 * ld;
    const double cx0 = rx0[sc], cy0 = ry0[sc], cz0 = rz0[sc];
    const double cx1 = rx1[sc], cy1 = ry1[sc], cz1 = rz1[sc];
    const double lc = length[sc];
    const Complex v = {vector_.re * lc, vector_.im * lc};
    const Complex w = {scalar_.re * lc, scalar_.im * lc};
    double* column = out + 2 * ldOut * (sc - static_cast<std::size_t>(c0));
    for (int r = std::max(r0, c); r < r1; ++r) {
      const std::size_t sr = static_cast<std::size_t>(r);
      const std::size_t i = static_cast<std::size_t>(r - r0);
      const std::size_t a0 = static_cast<std::size_t>(row0[i]);
      const std::size_t a1 = static_cast<std::size_t>(row1[i]);
      const std::size_t e0 = static_cast<std::size_t>(vertex0[sr]) * ld + a0;
      const std::size_t e1 = static_cast<std::size_t>(vertex1[sr]) * ld + a1;
      const double w00 = rx0[sr] * cx0 + ry0[sr] * cy0 + rz0[sr] * cz0;
      const double w01 = rx0[sr] * cx1 + ry0[sr] * cy1 + rz0[sr] * cz1;
      const double w10 = rx1[sr] * cx0 + ry1[sr] * cy0 + rz1[sr] * cz0;
      const double w11 = rx1[sr] * cx1 + ry1[sr] * cy1 + rz1[sr] * cz1;
      const double aRe = (w00 * g0Re[a0] - w01 * g1Re[a0]) - (w10 * g0Re[a1] - w11 * g1Re[a1]);
      const double aIm = (w00 * g0Im[a0] - w01 * g1Im[a0]) - (w10 * g0Im[a1] - w11 * g1Im[a1]);
      const double bRe = (g0Re[a0] - g1Re[a0]) - (g0Re[a1] - g1Re[a1]);
      const double bIm = (g0Im[a0] - g1Im[a0]) - (g0Im[a1] - g1Im[a1]);
      const double dRe = ((p0Re[a0] - q0Re[e0]) - (p1Re[a0] - q1Re[e0])) -
                         ((p0Re[a1] - q0Re[e1]) - (p1Re[a1] - q1Re[e1]));
      const double dIm = ((p0Im[a0] - q0Im[e0]) - (p1Im[a0] - q1Im[e0])) -
                         ((p0Im[a1] - q0Im[e1]) - (p1Im[a1] - q1Im[e1]));
      const double lr = length[sr];
      double* p = column + 2 * i;
      p[0] = lr * ((v.re * aRe - v.im * aIm) + (w.re * bRe - w.im * bIm) + lc * dRe);
      p[1] = lr * ((v.re * aIm + v.im * aRe) + (w.re * bIm + w.im * bRe) + lc * dIm);
    }
  }
  s.rows.clear();
  s.cols.clear();
}

// Adds the table's corrections (its quadrature less the centroid value), every thread into its
// own columns in table order. The blocks are computed in chunks, in parallel.
void addTablePairs(const MetalGeom& geom, const FrequencyConstants& f, double omegaRe,
                   double omegaIm, int threads, MomentMatrix& z) {
  const std::size_t k = static_cast<std::size_t>(geom.tableLength);
  const std::size_t mm = static_cast<std::size_t>(geom.orderM) * static_cast<std::size_t>(geom.orderM);
  constexpr std::size_t kChunk = 65536;
  std::vector<TablePairBlock> blocks(std::min(k, kChunk));
  for (std::size_t start = 0; start < k; start += kChunk) {
    const std::int64_t count = static_cast<std::int64_t>(std::min(kChunk, k - start));
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel num_threads(threads) if (threads > 1 && count > 256)
#endif
    {
      std::vector<double> pairRe(mm), pairIm(mm);
#ifdef HYB_HAVE_OPENMP
#pragma omp for schedule(dynamic, 64)
#endif
      for (std::int64_t q = 0; q < count; ++q)
        tablePairBlock(geom, f, static_cast<int>(start + static_cast<std::size_t>(q)),
                       pairRe.data(), pairIm.data(), blocks[static_cast<std::size_t>(q)]);
    }
    forEachColumnShare(geom.edgeCount, threads, [&](int, int lo, int hi) {
      for (std::int64_t q = 0; q < count; ++q)
        forEachTableEntry(geom, static_cast<int>(start + static_cast<std::size_t>(q)),
                          blocks[static_cast<std::size_t>(q)], omegaRe, omegaIm,
                          [&](int r, int c, double re, double im) {
                            if (c >= lo && c < hi)
                              z.add(static_cast<std::size_t>(r), static_cast<std::size_t>(c), re, im);
                          });
    });
  }
}

// Adds, for every band pair, the point rule's value minus the centroid value, times j omega
// EdgeLength(r) EdgeLength(c); every thread into its own columns in pair order.
void addBandPairs(const MetalGeom& geom, const AccurateBand& band, const FrequencyConstants& freq,
                  double omegaRe, double omegaIm, int threads, MomentMatrix& z) {
  const EdgeIncidence& inc = geom.incidence;
  const std::size_t pairs = band.first.size();
  constexpr std::size_t kChunk = 131072;
  constexpr std::size_t kGroupPairs = 256; // pairs per run of greenRun at most
  std::vector<double> block(18 * std::min(pairs, kChunk));
  for (std::size_t start = 0; start < pairs; start += kChunk) {
    const std::int64_t count = static_cast<std::int64_t>(std::min(kChunk, pairs - start));
    // Groups of consecutive pairs with the same second triangle and rule; each pair's value
    // depends on its own points only, so the grouping does not change its bits.
    std::vector<std::size_t> groups;
    const std::size_t stop = start + static_cast<std::size_t>(count);
    for (std::size_t p = start; p < stop; ++p)
      if (p == start || band.second[p] != band.second[p - 1] ||
          band.points[p] != band.points[p - 1] || p - groups.back() >= kGroupPairs)
        groups.push_back(p);
    groups.push_back(stop);
    const std::int64_t groupCount = static_cast<std::int64_t>(groups.size()) - 1;
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel num_threads(threads) if (threads > 1 && count > 1024)
#endif
    {
      BandScratch scratch;
#ifdef HYB_HAVE_OPENMP
#pragma omp for schedule(dynamic, 16)
#endif
      for (std::int64_t g = 0; g < groupCount; ++g) {
        const std::size_t g0 = groups[static_cast<std::size_t>(g)];
        const std::size_t g1 = groups[static_cast<std::size_t>(g) + 1];
        bandGroupBlocks(geom, band, g0, g1, freq, scratch, block.data() + 18 * (g0 - start));
      }
    }
    forEachColumnShare(geom.edgeCount, threads, [&](int, int lo, int hi) {
      for (std::int64_t q = 0; q < count; ++q) {
        const std::size_t p = start + static_cast<std::size_t>(q);
        const double* bRe = block.data() + 18 * static_cast<std::size_t>(q);
        const double* bIm = bRe + 9;
        const int m = band.first[p];
        const int n = band.second[p];
        // Element (vertex i of n, vertex j of m) at 3i + j couples an edge of n with one of m; it
        // goes to the lower triangle, twice on the diagonal (an edge of both triangles).
        forEdges(inc, n, [&](int r, int vr, double sr) {
          forEdges(inc, m, [&](int c, int vc, double sc) {
            const int col = std::min(r, c);
            if (col < lo || col >= hi)
              return;
            const std::size_t row = static_cast<std::size_t>(std::max(r, c));
            const double t = sr * sc * (r == c ? 2.0 : 1.0) * geom.edgeLength[row] *
                             geom.edgeLength[static_cast<std::size_t>(col)];
            const int e = 3 * vr + vc;
            // times j omega = -omegaIm + j omegaRe
            const double re = t * bRe[e];
            const double im = t * bIm[e];
            z.add(row, static_cast<std::size_t>(col), -(re * omegaIm + im * omegaRe),
                  re * omegaRe - im * omegaIm);
          });
        });
      }
    });
  }
}

} // namespace

void findAccurateBand(const MetalGeom& geom, AccurateBand& band) {
  band = AccurateBand();
  const int nt = geom.triangleCount;
  const std::size_t snt = static_cast<std::size_t>(nt);
  if (nt < 2)
    return;
  std::vector<double> radius(snt);
  for (int t = 0; t < nt; ++t)
    radius[static_cast<std::size_t>(t)] = triangleRadius(geom, t);
  std::vector<double> centroid(geom.pointsFC, geom.pointsFC + 3 * snt);
  std::vector<std::vector<int>> partners;
  nearPairs(centroid, radius, kSixBand, partners);
  // The table's pairs of distinct triangles, as sorted keys (lower, higher).
  std::vector<std::uint64_t> listed;
  listed.reserve(static_cast<std::size_t>(geom.tableLength));
  for (int k = 0; k < geom.tableLength; ++k) {
    const std::uint64_t i = static_cast<std::uint64_t>(geom.tableI[static_cast<std::size_t>(k)]);
    const std::uint64_t j = static_cast<std::uint64_t>(geom.tableJ[static_cast<std::size_t>(k)]);
    if (i != j)
      listed.push_back((std::min(i, j) << 32) | std::max(i, j));
  }
  std::sort(listed.begin(), listed.end());
  for (int i = 0; i < nt; ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    for (int rule : {12, 6}) {
      for (int j : partners[si]) {
        const std::size_t sj = static_cast<std::size_t>(j);
        const double* ci = geom.pointsFC + 3 * si;
        const double* cj = geom.pointsFC + 3 * sj;
        const double d[3] = {ci[0] - cj[0], ci[1] - cj[1], ci[2] - cj[2]};
        const int points = accuratePairPoints(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]),
                                              radius[si], radius[sj]);
        if (points != rule)
          continue;
        const std::uint64_t key =
            (static_cast<std::uint64_t>(i) << 32) | static_cast<std::uint64_t>(j);
        if (std::binary_search(listed.begin(), listed.end(), key))
          continue;
        band.first.push_back(j); // m > n, as the centroid pass orders them
        band.second.push_back(i);
        band.points.push_back(points);
      }
    }
  }
}

void fillMetalMetalAccurate(const MetalGeom& geom, const FrequencyConstants& freq, double omegaRe,
                            double omegaIm, MomentMatrix& z) {
  const int nt = geom.triangleCount;
  const int nm = geom.edgeCount;
  const int threads = fillThreads(0.5 * static_cast<double>(nm) * static_cast<double>(nm));
  AccurateBand band;
  findAccurateBand(geom, band);
  const CentroidPartners partners = centroidPartners(geom, band);
  const MetalMomentFill moments(geom, freq, omegaRe, omegaIm, partners);
  const std::size_t n = z.order();
  forEachColumnBlock(
      nm, threads, [&] { return AccurateTileScratch(nt); },
      [&](AccurateTileScratch& scratch, int c0, int c1) {
        for (int r0 = c0; r0 < nm; r0 += kTileSize) {
          const std::size_t offset =
              z.offset(static_cast<std::size_t>(r0), static_cast<std::size_t>(c0));
          moments.block(r0, std::min(nm, r0 + kTileSize), c0, c1, z.data() + offset, n, scratch);
        }
      });
  addTablePairs(geom, freq, omegaRe, omegaIm, threads, z);
  addBandPairs(geom, band, freq, omegaRe, omegaIm, threads, z);
}

} // namespace hyb
