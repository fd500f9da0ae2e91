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
constexpr double kSixBand = 3.0;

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

// Runs body(lo, hi) for the columnShares(cols, threads) column ranges, one per thread: the
// scatters below make every write into their own columns, in list order, so every entry receives
// its terms in the same order for any number of threads.
template <typename Body> void forEachColumnRange(int cols, int threads, Body body) {
  const int shares = columnShares(cols, threads);
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(static, 1) num_threads(shares) if (shares > 1)
#endif
  for (int s = 0; s < shares; ++s)
    body(static_cast<int>(static_cast<long long>(cols) * s / shares),
         static_cast<int>(static_cast<long long>(cols) * (s + 1) / shares));
}

// Per-thread scratch of the point-rule band: the points of a run of partners and their G.
struct BandScratch {
  std::vector<double> x, y, z, gRe, gIm, offsets;
};

// The sums of a pair: w G, w G dx (3), w G dy (3), w G dx.dy, each real and imaginary.
constexpr std::size_t kPairSums = 16;

// The point rule's sums (kPairSums each, at out[kPairSums k]) of the band pairs [begin, end),
// which share their second triangle and their rule; dx is taken on the first triangle, dy on the
// second. The points of all first triangles form one run for greenRun, evaluated once per point
// of the second.
void bandGroupSums(const MetalGeom& geom, const AccurateBand& band, std::size_t begin,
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
  std::fill(out, out + kPairSums * pairs, 0.0);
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
      double* sk = out + kPairSums * k;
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
}

// What the moment expansion reads of a triangle, 19 values: centroid (3), second moments about
// the centroid (1/12) sum_v rho_v rho_v^T as xx, xy, xz, yy, yz, zz (6), their trace (1) and the
// rho vectors (9, vertex v at 3v).
constexpr int kTriangleData = 19;
enum : int { kCentroid = 0, kMoment = 3, kTrace = 9, kRho = 10 };

void triangleRecord(const MetalGeom& geom, std::size_t t, double* d) {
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

std::vector<double> triangleData(const MetalGeom& geom) {
  const std::size_t nt = static_cast<std::size_t>(geom.triangleCount);
  std::vector<double> data(kTriangleData * nt);
  for (std::size_t t = 0; t < nt; ++t)
    triangleRecord(geom, t, data.data() + kTriangleData * t);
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

// The tile's form of a point-rule pair from its sums (w G, w G dx on the first triangle, w G dy
// on the second, w G dx.dy): with T(i, j) = rho_col,i . rho_row,j mean G + rho_col,i . mean G
// dRow + mean G dRow . dCol + rho_row,j . mean G dCol, p_i = v (rho_col,i . mean G dRow + mean G
// dRow . dCol) and q_j = -v rho_row,j . mean G dCol, at pq[4 i] (p re, im, q re, im).
void pointRuleTables(const double* sum, bool firstIsRow, const double* rhoRow, const double* rhoCol,
                     Complex v, double* pq) {
  const double* rowMoment = sum + (firstIsRow ? 2 : 8);
  const double* colMoment = sum + (firstIsRow ? 8 : 2);
  for (int k = 0; k < 3; ++k) {
    const double* rc = rhoCol + 3 * k;
    const double* rr = rhoRow + 3 * k;
    double pr = sum[14], pi = sum[15], qr = 0, qi = 0;
    for (int c = 0; c < 3; ++c) {
      pr += rc[c] * rowMoment[2 * c];
      pi += rc[c] * rowMoment[2 * c + 1];
      qr -= rr[c] * colMoment[2 * c];
      qi -= rr[c] * colMoment[2 * c + 1];
    }
    pq[4 * k] = v.re * pr - v.im * pi;
    pq[4 * k + 1] = v.re * pi + v.im * pr;
    pq[4 * k + 2] = v.re * qr - v.im * qi;
    pq[4 * k + 3] = v.re * qi + v.im * qr;
  }
}

// Per-thread scratch of a tile: O(NT + tile size^2).
struct AccurateTileScratch {
  explicit AccurateTileScratch(int triangleCount) : rows(triangleCount), cols(triangleCount) {}
  LocalElements rows, cols;
  GreenTable green;
  std::vector<int> rowLocal[2], colLocal[2];
  MomentTableBuffers t;
};

ListedPairs listedPairs(const MetalGeom& geom, const AccurateBand& band) {
  const std::size_t nt = static_cast<std::size_t>(geom.triangleCount);
  ListedPairs out;
  out.offset.assign(nt + 1, 0);
  // Every pair both ways, bucketed by its column triangle, then each bucket sorted by row.
  auto forEachEntry = [&](auto&& entry) {
    for (std::size_t p = 0; p < band.first.size(); ++p) {
      entry(band.second[p], band.first[p], static_cast<int>(p), true);
      entry(band.first[p], band.second[p], static_cast<int>(p), false);
    }
    for (int k = 0; k < geom.tableLength; ++k) {
      const int i = geom.tableI[static_cast<std::size_t>(k)];
      const int j = geom.tableJ[static_cast<std::size_t>(k)];
      if (i == j)
        continue;
      entry(i, j, -1, false);
      entry(j, i, -1, false);
    }
  };
  forEachEntry([&](int col, int, int, bool) { ++out.offset[static_cast<std::size_t>(col) + 1]; });
  for (std::size_t t = 0; t < nt; ++t)
    out.offset[t + 1] += out.offset[t];
  const std::size_t total = static_cast<std::size_t>(out.offset[nt]);
  out.row.resize(total);
  out.band.resize(total);
  out.firstIsRow.resize(total);
  std::vector<int> next(out.offset.begin(), out.offset.end() - 1);
  forEachEntry([&](int col, int row, int p, bool firstIsRow) {
    const std::size_t k = static_cast<std::size_t>(next[static_cast<std::size_t>(col)]++);
    out.row[k] = row;
    out.band[k] = p;
    out.firstIsRow[k] = firstIsRow ? 1 : 0;
  });
  std::vector<std::size_t> order;
  std::vector<int> row, bandOf;
  std::vector<unsigned char> first;
  for (std::size_t t = 0; t < nt; ++t) {
    const std::size_t lo = static_cast<std::size_t>(out.offset[t]);
    const std::size_t n = static_cast<std::size_t>(out.offset[t + 1]) - lo;
    order.resize(n);
    for (std::size_t i = 0; i < n; ++i)
      order[i] = lo + i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t x, std::size_t y) { return out.row[x] < out.row[y]; });
    row.resize(n);
    bandOf.resize(n);
    first.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      row[i] = out.row[order[i]];
      bandOf[i] = out.band[order[i]];
      first[i] = out.firstIsRow[order[i]];
    }
    std::copy(row.begin(), row.end(), out.row.begin() + static_cast<std::ptrdiff_t>(lo));
    std::copy(bandOf.begin(), bandOf.end(), out.band.begin() + static_cast<std::ptrdiff_t>(lo));
    std::copy(first.begin(), first.end(), out.firstIsRow.begin() + static_cast<std::ptrdiff_t>(lo));
  }
  return out;
}

// The tiles of the dense fill: the rule's tables of each tile, then its entries r >= c.
class MetalMomentFill {
public:
  MetalMomentFill(const MetalGeom& geom, const MetalMomentRule& rule)
      : geom_(geom), rule_(rule), sides_(geom) {}

  // Writes the entries r >= c of rows r0..r1-1 and columns c0..c1-1 to out[2 ((r - r0) + ld (c -
  // c0))]; an entry's bits do not depend on the block.
  void block(int r0, int r1, int c0, int c1, double* out, std::size_t ldOut,
             AccurateTileScratch& s) const;

private:
  // Every entry of the tile from its four side pairs in the tables.
  HYB_TILE_CLONES
  void gather(int r0, int r1, int c0, int c1, double* out, std::size_t ldOut,
              const AccurateTileScratch& s, std::size_t ld) const;

  const MetalGeom& geom_;
  const MetalMomentRule& rule_;
  EdgeSides sides_;
};

} // namespace

void MetalMomentRule::tables(const LocalElements& rows, const LocalElements& cols,
                             const GreenTable& green, std::size_t ld, MomentTableBuffers& s) const {
  const int nr = rows.size();
  const int nc = cols.size();
  s.rowData.resize(kTriangleData * ld);
  for (std::size_t a = 0; a < ld; ++a) {
    // Padding copies the first row triangle; its values are never read.
    const int t = rows.id(a < static_cast<std::size_t>(nr) ? static_cast<int>(a) : 0);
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
  int lowRow = rows.id(0), highRow = lowRow;
  for (int a = 1; a < nr; ++a) {
    lowRow = std::min(lowRow, rows.id(a));
    highRow = std::max(highRow, rows.id(a));
  }
  for (int l = 0; l < nc; ++l) {
    const std::size_t sl = static_cast<std::size_t>(l);
    const int tb = cols.id(l);
    momentColumn(ld, ld, s.rowData.data(),
                 data_.data() + kTriangleData * static_cast<std::size_t>(tb), green.re(l),
                 green.im(l), freq_.kRe, freq_.kIm, vector_, s.gsRe.data() + sl * ld,
                 s.gsIm.data() + sl * ld, s.pRe.data() + 3 * sl * ld, s.pIm.data() + 3 * sl * ld,
                 s.qRe.data() + 3 * sl * ld, s.qIm.data() + 3 * sl * ld);
    // The self pair (G already 0) and the table's pairs keep the centroid value; the band's
    // pairs take their point rule's sums in the same form as the expansion's.
    const std::size_t stb = static_cast<std::size_t>(tb);
    // The listed rows of tb (sorted) within the tile's range of row triangles.
    const int* rowsBegin = listed_.row.data() + listed_.offset[stb];
    const int* rowsEnd = listed_.row.data() + listed_.offset[stb + 1];
    const int kBegin = listed_.offset[stb] +
                       static_cast<int>(std::lower_bound(rowsBegin, rowsEnd, lowRow) - rowsBegin);
    for (int k = kBegin - 1; k < listed_.offset[stb + 1]; ++k) {
      const bool isSelf = k < kBegin; // first the self pair, then the listed ones
      if (!isSelf && listed_.row[static_cast<std::size_t>(k)] > highRow)
        break;
      const int la = rows.localOf(isSelf ? tb : listed_.row[static_cast<std::size_t>(k)]);
      if (la < 0)
        continue;
      const std::size_t sa = static_cast<std::size_t>(la);
      const std::size_t i = sl * ld + sa;
      const int p = isSelf ? -1 : listed_.band[static_cast<std::size_t>(k)];
      if (p < 0) {
        s.gsRe[i] = green.re(l)[sa];
        s.gsIm[i] = green.im(l)[sa];
        for (std::size_t v = 0; v < 3; ++v) {
          const std::size_t j = (3 * sl + v) * ld + sa;
          s.pRe[j] = s.pIm[j] = s.qRe[j] = s.qIm[j] = 0.0;
        }
        continue;
      }
      const double* rhoRow =
          data_.data() + kTriangleData * static_cast<std::size_t>(rows.id(la)) + kRho;
      const double* sum = bandSums_.data() + kPairSums * static_cast<std::size_t>(p);
      double pq[12];
      pointRuleTables(sum, listed_.firstIsRow[static_cast<std::size_t>(k)] != 0, rhoRow,
                      data_.data() + kTriangleData * stb + kRho, vector_, pq);
      s.gsRe[i] = sum[0];
      s.gsIm[i] = sum[1];
      for (std::size_t v = 0; v < 3; ++v) {
        const std::size_t j = (3 * sl + v) * ld + sa;
        s.pRe[j] = pq[4 * v];
        s.pIm[j] = pq[4 * v + 1];
        s.qRe[j] = pq[4 * v + 2];
        s.qIm[j] = pq[4 * v + 3];
      }
    }
  }
}

namespace {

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
  s.green.fill(s.rows, s.cols, rule_.freq().kRe, rule_.freq().kIm, false, rule_.freq().attenuation);
  s.green.clearSelfPairs(s.rows, s.cols);
  const std::size_t ld =
      std::max<std::size_t>(paddedRun(static_cast<std::size_t>(s.rows.size())), kRunWidth);
  rule_.tables(s.rows, s.cols, s.green, ld, s.t);
  gather(r0, r1, c0, c1, out, ldOut, s, ld);
  s.rows.clear();
  s.cols.clear();
}

void MetalMomentFill::gather(int r0, int r1, int c0, int c1, double* out, std::size_t ldOut,
                             const AccurateTileScratch& s, std::size_t ld) const {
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
    const std::size_t l0 =
        static_cast<std::size_t>(s.colLocal[0][sc - static_cast<std::size_t>(c0)]);
    const std::size_t l1 =
        static_cast<std::size_t>(s.colLocal[1][sc - static_cast<std::size_t>(c0)]);
    const double* g0Re = s.t.gsRe.data() + l0 * ld;
    const double* g0Im = s.t.gsIm.data() + l0 * ld;
    const double* g1Re = s.t.gsRe.data() + l1 * ld;
    const double* g1Im = s.t.gsIm.data() + l1 * ld;
    // p at the column edge's vertex of each side; q of both sides, indexed by the row's vertex.
    const double* p0Re = s.t.pRe.data() + (3 * l0 + static_cast<std::size_t>(vertex0[sc])) * ld;
    const double* p0Im = s.t.pIm.data() + (3 * l0 + static_cast<std::size_t>(vertex0[sc])) * ld;
    const double* p1Re = s.t.pRe.data() + (3 * l1 + static_cast<std::size_t>(vertex1[sc])) * ld;
    const double* p1Im = s.t.pIm.data() + (3 * l1 + static_cast<std::size_t>(vertex1[sc])) * ld;
    const double* q0Re = s.t.qRe.data() + 3 * l0 * ld;
    const double* q0Im = s.t.qIm.data() + 3 * l0 * ld;
    const double* q1Re = s.t.qRe.data() + 3 * l1 * ld;
    const double* q1Im = s.t.qIm.data() + 3 * l1 * ld;
    const double cx0 = rx0[sc], cy0 = ry0[sc], cz0 = rz0[sc];
    const double cx1 = rx1[sc], cy1 = ry1[sc], cz1 = rz1[sc];
    const double lc = length[sc];
    const Complex v = {rule_.vectorFactor().re * lc, rule_.vectorFactor().im * lc};
    const Complex w = {rule_.scalarFactor().re * lc, rule_.scalarFactor().im * lc};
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
}

// Adds the table's corrections (its quadrature less the centroid value), every thread into its
// own columns in table order. The blocks are computed in chunks, in parallel.
void addTablePairs(const MetalGeom& geom, const FrequencyConstants& f, double omegaRe,
                   double omegaIm, int threads, MomentMatrix& z) {
  const std::size_t k = static_cast<std::size_t>(geom.tableLength);
  const std::size_t mm =
      static_cast<std::size_t>(geom.orderM) * static_cast<std::size_t>(geom.orderM);
  constexpr std::size_t kChunk = 65536;
  std::vector<TablePairBlock> blocks(std::min(k, kChunk));
  // The lowest and highest edge of every triangle, to skip the entries outside a share's columns.
  const EdgeIncidence& inc = geom.incidence;
  const std::size_t nt = static_cast<std::size_t>(geom.triangleCount);
  std::vector<int> lowEdge(nt, geom.edgeCount), highEdge(nt, -1);
  for (std::size_t e = 0; e < static_cast<std::size_t>(geom.edgeCount); ++e) {
    for (const int t : {inc.plusTriangle[e], inc.minusTriangle[e]}) {
      const std::size_t st = static_cast<std::size_t>(t);
      lowEdge[st] = std::min(lowEdge[st], static_cast<int>(e));
      highEdge[st] = std::max(highEdge[st], static_cast<int>(e));
    }
  }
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
    forEachColumnRange(geom.edgeCount, threads, [&](int lo, int hi) {
      for (std::int64_t q = 0; q < count; ++q) {
        const std::size_t sk = start + static_cast<std::size_t>(q);
        const std::size_t ti = static_cast<std::size_t>(geom.tableI[sk]);
        const std::size_t tj = static_cast<std::size_t>(geom.tableJ[sk]);
        if (std::max(highEdge[ti], highEdge[tj]) < lo || std::min(lowEdge[ti], lowEdge[tj]) >= hi)
          continue; // no column of this share
        forEachTableEntry(geom, static_cast<int>(start + static_cast<std::size_t>(q)),
                          blocks[static_cast<std::size_t>(q)], omegaRe, omegaIm,
                          [&](int r, int c, double re, double im) {
                            if (c >= lo && c < hi)
                              z.add(static_cast<std::size_t>(r), static_cast<std::size_t>(c), re,
                                    im);
                          });
      }
    });
  }
}

// The point rule's sums of every band pair (kPairSums each), in parallel over groups of
// consecutive pairs with the same second triangle and rule; each pair's sums depend on its own
// points only, so neither the grouping nor the thread count changes their bits.
std::vector<double> bandSums(const MetalGeom& geom, const AccurateBand& band,
                             const FrequencyConstants& freq, int threads) {
  constexpr std::size_t kGroupPairs = 256; // pairs per run of greenRun at most
  const std::size_t pairs = band.first.size();
  std::vector<double> sums(kPairSums * pairs);
  std::vector<std::size_t> groups;
  for (std::size_t p = 0; p < pairs; ++p)
    if (p == 0 || band.second[p] != band.second[p - 1] || band.points[p] != band.points[p - 1] ||
        p - groups.back() >= kGroupPairs)
      groups.push_back(p);
  groups.push_back(pairs);
  const std::int64_t groupCount = static_cast<std::int64_t>(groups.size()) - 1;
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel num_threads(threads) if (threads > 1 && pairs > 1024)
#else
  (void)threads;
#endif
  {
    BandScratch scratch;
#ifdef HYB_HAVE_OPENMP
#pragma omp for schedule(dynamic, 16)
#endif
    for (std::int64_t g = 0; g < groupCount; ++g) {
      const std::size_t g0 = groups[static_cast<std::size_t>(g)];
      const std::size_t g1 = groups[static_cast<std::size_t>(g) + 1];
      bandGroupSums(geom, band, g0, g1, freq, scratch, sums.data() + kPairSums * g0);
    }
  }
  return sums;
}

} // namespace

void findPointRuleBand(const MetalGeom& geom, AccurateBand& band) {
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

MetalMomentRule::MetalMomentRule(const MetalGeom& geom, const FrequencyConstants& freq,
                                 double omegaRe, double omegaIm, int threads)
    : freq_(freq), data_(triangleData(geom)) {
  vector_ = {-(freq.cVector.re * omegaIm + freq.cVector.im * omegaRe),
             freq.cVector.re * omegaRe - freq.cVector.im * omegaIm};
  scalar_ = {-(freq.cScalar.re * omegaIm + freq.cScalar.im * omegaRe),
             freq.cScalar.re * omegaRe - freq.cScalar.im * omegaIm};
  AccurateBand band;
  findPointRuleBand(geom, band);
  bandSums_ = bandSums(geom, band, freq, threads);
  listed_ = listedPairs(geom, band);
}

std::size_t MetalMomentRule::bytes() const {
  return 8 * (data_.size() + bandSums_.size()) +
         4 * (listed_.offset.size() + listed_.row.size() + listed_.band.size()) +
         listed_.firstIsRow.size();
}

void fillMetalMetalAccurate(const MetalGeom& geom, const FrequencyConstants& freq, double omegaRe,
                            double omegaIm, MomentMatrix& z) {
  const int nt = geom.triangleCount;
  const int nm = geom.edgeCount;
  const int threads = fillThreads(0.5 * static_cast<double>(nm) * static_cast<double>(nm));
  const MetalMomentRule rule(geom, freq, omegaRe, omegaIm, threads);
  const MetalMomentFill moments(geom, rule);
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
}

void findAccurateBand(const MetalGeom& geom, double, AccurateBand& band) {
  AccurateBand point;
  findPointRuleBand(geom, point);
  band = AccurateBand();
  const int nt = geom.triangleCount;
  const std::size_t snt = static_cast<std::size_t>(nt);
  // Triangles that the table or the point rule pair with n, marked per n.
  const ListedPairs listed = listedPairs(geom, point);
  std::vector<int> mark(snt, -1);
  std::size_t next = 0;
  for (int n = 0; n < nt; ++n) {
    const std::size_t sn = static_cast<std::size_t>(n);
    for (int k = listed.offset[sn]; k < listed.offset[sn + 1]; ++k)
      mark[static_cast<std::size_t>(listed.row[static_cast<std::size_t>(k)])] = n;
    for (; next < point.first.size() && point.second[next] == n; ++next) {
      band.first.push_back(point.first[next]);
      band.second.push_back(n);
      band.points.push_back(point.points[next]);
    }
    for (int m = n + 1; m < nt; ++m) {
      if (mark[static_cast<std::size_t>(m)] == n)
        continue;
      band.first.push_back(m);
      band.second.push_back(n);
      band.points.push_back(kMomentRule);
    }
  }
}

void accurateCorrectionBlock(const MetalGeom& geom, int m, int n, int points,
                             const FrequencyConstants& f, double* bRe, double* bIm) {
  // The pair in the tiles' form with the first triangle m as the row and n as the column: g and
  // T(i, j) = rho_n,i . rho_m,j g + p_i - q_j (v = 1), less the centroid values.
  double rowData[kTriangleData], colData[kTriangleData];
  triangleRecord(geom, static_cast<std::size_t>(m), rowData);
  triangleRecord(geom, static_cast<std::size_t>(n), colData);
  const PairTriangle a = pairTriangle(geom, m);
  const PairTriangle b = pairTriangle(geom, n);
  double cRe[9], cIm[9];
  const Complex c = greenPointRhoRho(a.centroid, 3, a.rho, b.centroid, 3, b.rho, f.kRe, f.kIm, cRe,
                                     cIm, f.attenuation);
  const Complex one{1.0, 0.0};
  double gs[2], pq[12];
  if (points == kMomentRule) {
    double pRe[3], pIm[3], qRe[3], qIm[3];
    momentColumn(1, 1, rowData, colData, &c.re, &c.im, f.kRe, f.kIm, one, &gs[0], &gs[1], pRe, pIm,
                 qRe, qIm);
    for (int k = 0; k < 3; ++k) {
      pq[4 * k] = pRe[k];
      pq[4 * k + 1] = pIm[k];
      pq[4 * k + 2] = qRe[k];
      pq[4 * k + 3] = qIm[k];
    }
  } else {
    AccurateBand pair;
    pair.first = {m};
    pair.second = {n};
    pair.points = {points};
    thread_local BandScratch scratch;
    double sum[kPairSums];
    bandGroupSums(geom, pair, 0, 1, f, scratch, sum);
    gs[0] = sum[0];
    gs[1] = sum[1];
    pointRuleTables(sum, true, a.rho, b.rho, one, pq);
  }
  const Complex cv = f.cVector;
  const Complex cs = f.cScalar;
  const double gRe = gs[0] - c.re, gIm = gs[1] - c.im;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double* rb = b.rho + 3 * i;
      const double* ra = a.rho + 3 * j;
      const double rr = rb[0] * ra[0] + rb[1] * ra[1] + rb[2] * ra[2];
      const int e = 3 * i + j;
      const double re = rr * gs[0] + pq[4 * i] - pq[4 * j + 2] - cRe[e];
      const double im = rr * gs[1] + pq[4 * i + 1] - pq[4 * j + 3] - cIm[e];
      bRe[e] = cv.re * re - cv.im * im + cs.re * gRe - cs.im * gIm;
      bIm[e] = cv.im * re + cv.re * im + cs.re * gIm + cs.im * gRe;
    }
  }
}

void addAccurateMetalPairs(const MetalGeom& geom, const FrequencyConstants& freq, double omegaRe,
                           double omegaIm, MomentMatrix& z) {
  AccurateBand band;
  findAccurateBand(geom, freq.kRe, band);
  const int threads =
      fillThreads(0.5 * static_cast<double>(geom.edgeCount) * static_cast<double>(geom.edgeCount));
  const std::size_t pairs = band.first.size();
  constexpr std::size_t kChunk = 131072;
  std::vector<double> block(18 * std::min(pairs, kChunk));
  for (std::size_t start = 0; start < pairs; start += kChunk) {
    const std::int64_t count = static_cast<std::int64_t>(std::min(kChunk, pairs - start));
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(dynamic, 256) num_threads(threads) if (threads > 1)
#endif
    for (std::int64_t q = 0; q < count; ++q) {
      const std::size_t p = start + static_cast<std::size_t>(q);
      double* b = block.data() + 18 * static_cast<std::size_t>(q);
      accurateCorrectionBlock(geom, band.first[p], band.second[p], band.points[p], freq, b, b + 9);
    }
    // Every share adds into its own columns, the pairs in order.
    forEachColumnRange(geom.edgeCount, threads, [&](int lo, int hi) {
      for (std::int64_t q = 0; q < count; ++q) {
        const std::size_t p = start + static_cast<std::size_t>(q);
        const double* b = block.data() + 18 * static_cast<std::size_t>(q);
        forEachAccurateEntry(geom, band.first[p], band.second[p], b, b + 9, omegaRe, omegaIm,
                             [&](int r, int c, double re, double im) {
                               if (c >= lo && c < hi)
                                 z.add(static_cast<std::size_t>(r), static_cast<std::size_t>(c), re,
                                       im);
                             });
      }
    });
  }
}

} // namespace hyb
