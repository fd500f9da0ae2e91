#include "accurate_fill.hpp"

#include "kernels.hpp"
#include "triangle_rules.hpp"

#include "near_pairs.hpp"

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>

namespace hyb {

namespace {

constexpr int kMaxRulePoints = 12;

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

Complex momentCorrection(const PairTriangle& a, const PairTriangle& b, double kRe, double kIm,
                         double* tRe, double* tIm, Attenuation attenuation) {
  // Covariances of the triangles about their centroids: (1/12) sum_v rho_v rho_v^T.
  double ma[9], mb[9];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double sa = 0, sb = 0;
      for (int v = 0; v < 3; ++v) {
        sa += a.rho[3 * v + i] * a.rho[3 * v + j];
        sb += b.rho[3 * v + i] * b.rho[3 * v + j];
      }
      ma[3 * i + j] = sa / 12.0;
      mb[3 * i + j] = sb / 12.0;
    }
  }
  const double d[3] = {a.centroid[0] - b.centroid[0], a.centroid[1] - b.centroid[1],
                       a.centroid[2] - b.centroid[2]};
  const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const double u[3] = {d[0] / r, d[1] / r, d[2] / r};
  // G, G' = G q and G'' = G (q^2 + 1/r^2) with q = -jk - 1/r, k = kRe + j kIm.
  const double e = (1.0 + attenuationTail(kIm * r, attenuation)) / r;
  const std::complex<double> g0(e * std::cos(kRe * r), -(e * std::sin(kRe * r)));
  const std::complex<double> q(kIm - 1.0 / r, -kRe);
  const std::complex<double> g1 = g0 * q;
  const std::complex<double> g2 = g0 * (q * q + 1.0 / (r * r));
  const std::complex<double> g1r = g1 / r;
  double mau[3], mbu[3];
  double trSum = 0, trProduct = 0;
  for (int i = 0; i < 3; ++i) {
    mau[i] = ma[3 * i] * u[0] + ma[3 * i + 1] * u[1] + ma[3 * i + 2] * u[2];
    mbu[i] = mb[3 * i] * u[0] + mb[3 * i + 1] * u[1] + mb[3 * i + 2] * u[2];
    trSum += ma[4 * i] + mb[4 * i];
  }
  for (int i = 0; i < 9; ++i)
    trProduct += ma[i] * mb[i];
  const double uSumU =
      u[0] * (mau[0] + mbu[0]) + u[1] * (mau[1] + mbu[1]) + u[2] * (mau[2] + mbu[2]);
  const double uProductU = mau[0] * mbu[0] + mau[1] * mbu[1] + mau[2] * mbu[2];
  // With G(R0 + dx - dy) to second order: mean G = G + H:(MA + MB)/2, mean G dx = MA grad G,
  // mean G dy = -MB grad G, mean G dx.dy = -H:(MA MB); H = G'' u u^T + (G'/r)(I - u u^T).
  const std::complex<double> dg = 0.5 * (g2 * uSumU + g1r * (trSum - uSumU));
  const std::complex<double> dxy = -(g2 * uProductU + g1r * (trProduct - uProductU));
  for (int i = 0; i < 3; ++i) {
    const double* rb = b.rho + 3 * i;
    const double rbA = rb[0] * mau[0] + rb[1] * mau[1] + rb[2] * mau[2];
    for (int j = 0; j < 3; ++j) {
      const double* ra = a.rho + 3 * j;
      const double rr = rb[0] * ra[0] + rb[1] * ra[1] + rb[2] * ra[2];
      const double raB = ra[0] * mbu[0] + ra[1] * mbu[1] + ra[2] * mbu[2];
      const std::complex<double> t = rr * dg + g1 * (rbA - raB) + dxy;
      tRe[3 * i + j] = t.real();
      tIm[3 * i + j] = t.imag();
    }
  }
  return {dg.real(), dg.imag()};
}

Complex accuratePairValues(const PairTriangle& a, const PairTriangle& b, int points, double kRe,
                           double kIm, double* tRe, double* tIm, Attenuation attenuation) {
  const TriangleRule& rule = cachedRule(points);
  const int n = rule.size();
  double da[3 * kMaxRulePoints], db[3 * kMaxRulePoints];
  pointOffsets(a, rule, da);
  pointOffsets(b, rule, db);
  const double c[3] = {a.centroid[0] - b.centroid[0], a.centroid[1] - b.centroid[1],
                       a.centroid[2] - b.centroid[2]};
  // With x = cA + dx and y = cB + dy, rho_B,i(y) . rho_A,j(x) = (rho_B,i + dy) . (rho_A,j + dx):
  // the sums of w G, w G dx, w G dy and w G dx.dy give every T(i, j) without cancellation.
  double s[2] = {0, 0}, sa[6] = {0, 0, 0, 0, 0, 0}, sb[6] = {0, 0, 0, 0, 0, 0}, sab[2] = {0, 0};
  for (int p = 0; p < n; ++p) {
    const double* x = da + 3 * p;
    double si[2] = {0, 0}, sbi[6] = {0, 0, 0, 0, 0, 0};
    for (int q = 0; q < n; ++q) {
      const double* y = db + 3 * q;
      const double dx = c[0] + x[0] - y[0];
      const double dy = c[1] + x[1] - y[1];
      const double dz = c[2] + x[2] - y[2];
      const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
      const double e = rule.weight[static_cast<std::size_t>(q)] *
                       (1.0 + attenuationTail(kIm * r, attenuation)) / r;
      const double gRe = e * std::cos(kRe * r);
      const double gIm = -(e * std::sin(kRe * r));
      si[0] += gRe;
      si[1] += gIm;
      for (int k = 0; k < 3; ++k) {
        sbi[2 * k] += gRe * y[k];
        sbi[2 * k + 1] += gIm * y[k];
      }
    }
    const double w = rule.weight[static_cast<std::size_t>(p)];
    s[0] += w * si[0];
    s[1] += w * si[1];
    for (int k = 0; k < 3; ++k) {
      sa[2 * k] += w * si[0] * x[k];
      sa[2 * k + 1] += w * si[1] * x[k];
      sb[2 * k] += w * sbi[2 * k];
      sb[2 * k + 1] += w * sbi[2 * k + 1];
      sab[0] += w * sbi[2 * k] * x[k];
      sab[1] += w * sbi[2 * k + 1] * x[k];
    }
  }
  for (int i = 0; i < 3; ++i) {
    const double* rb = b.rho + 3 * i;
    for (int j = 0; j < 3; ++j) {
      const double* ra = a.rho + 3 * j;
      const double rr = rb[0] * ra[0] + rb[1] * ra[1] + rb[2] * ra[2];
      double re = rr * s[0] + sab[0];
      double im = rr * s[1] + sab[1];
      for (int k = 0; k < 3; ++k) {
        re += rb[k] * sa[2 * k] + ra[k] * sb[2 * k];
        im += rb[k] * sa[2 * k + 1] + ra[k] * sb[2 * k + 1];
      }
      tRe[3 * i + j] = re;
      tIm[3 * i + j] = im;
    }
  }
  return {s[0], s[1]};
}

namespace {

// Bands in units of the radius sum rA + rB (the largest centroid-vertex distances), chosen from
// the measured error of the rules on RWG pairs and on the almond's RCS (see the README): the
// centroid rule errs by about (k h) in relative terms at every distance, so the outer band is wide.
constexpr double kTwelveBand = 1.5; // touching neighbours (only when the table leaves them out)
constexpr double kSixBand = 4.0;
constexpr double kMomentBand = 40.0; // at 10 edges per wavelength about 5 wavelengths

} // namespace

int accuratePairPoints(double distance, double rA, double rB, double) {
  const double sum = rA + rB;
  if (distance <= kTwelveBand * sum)
    return 12;
  if (distance <= kSixBand * sum)
    return 6;
  if (distance <= kMomentBand * sum)
    return kMomentRule;
  return 1;
}

double accurateBandDistance(double rMax, double) {
  return 2.0 * rMax * kMomentBand;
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

} // namespace

// B(i, j) = cVector T(i, j) + cScalar g of the rule's value minus the centroid value, i a vertex of
// the second triangle, j of the first.
void accurateCorrectionBlock(const MetalGeom& geom, int m, int n, int points,
                             const FrequencyConstants& f, double* bRe, double* bIm) {
  const PairTriangle a = pairTriangle(geom, m);
  const PairTriangle b = pairTriangle(geom, n);
  double tRe[9], tIm[9], cRe[9], cIm[9];
  Complex g;
  if (points == kMomentRule) {
    g = momentCorrection(a, b, f.kRe, f.kIm, tRe, tIm, f.attenuation);
    std::fill(cRe, cRe + 9, 0.0);
    std::fill(cIm, cIm + 9, 0.0);
  } else {
    g = accuratePairValues(a, b, points, f.kRe, f.kIm, tRe, tIm, f.attenuation);
    const Complex c = greenPointRhoRho(a.centroid, 3, a.rho, b.centroid, 3, b.rho, f.kRe, f.kIm,
                                       cRe, cIm, f.attenuation);
    g.re -= c.re;
    g.im -= c.im;
  }
  const Complex cv = f.cVector;
  const Complex cs = f.cScalar;
  for (int i = 0; i < 9; ++i) {
    const double re = tRe[i] - cRe[i];
    const double im = tIm[i] - cIm[i];
    bRe[i] = cv.re * re - cv.im * im + cs.re * g.re - cs.im * g.im;
    bIm[i] = cv.im * re + cv.re * im + cs.re * g.im + cs.im * g.re;
  }
}

void findAccurateBand(const MetalGeom& geom, double kRe, AccurateBand& band) {
  band = AccurateBand();
  const int nt = geom.triangleCount;
  const std::size_t snt = static_cast<std::size_t>(nt);
  if (nt < 2)
    return;
  std::vector<double> radius(snt);
  double rMax = 0;
  for (int t = 0; t < nt; ++t) {
    radius[static_cast<std::size_t>(t)] = triangleRadius(geom, t);
    rMax = std::max(rMax, radius[static_cast<std::size_t>(t)]);
  }
  // Every pair closer than the band's reach, found with equal radii, then graded one by one.
  const double reach = accurateBandDistance(rMax, kRe);
  std::vector<double> half(snt, 0.5 * reach);
  std::vector<double> centroid(geom.pointsFC, geom.pointsFC + 3 * snt);
  std::vector<std::vector<int>> partners;
  nearPairs(centroid, half, 1.0, partners);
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
  // Triangles in contiguous blocks, one per thread, joined in block order: the band's order does
  // not depend on the thread count.
  std::vector<AccurateBand> parts;
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel
#endif
  {
    int threads = 1, me = 0;
#ifdef HYB_HAVE_OPENMP
    threads = omp_get_num_threads();
    me = omp_get_thread_num();
#pragma omp single
#endif
    parts.resize(static_cast<std::size_t>(threads));
    AccurateBand& part = parts[static_cast<std::size_t>(me)];
    const int lo = static_cast<int>(static_cast<std::int64_t>(nt) * me / threads);
    const int hi = static_cast<int>(static_cast<std::int64_t>(nt) * (me + 1) / threads);
    for (int i = lo; i < hi; ++i) {
      const std::size_t si = static_cast<std::size_t>(i);
      for (int j : partners[si]) {
        const std::size_t sj = static_cast<std::size_t>(j);
        const double* ci = geom.pointsFC + 3 * si;
        const double* cj = geom.pointsFC + 3 * sj;
        const double d[3] = {ci[0] - cj[0], ci[1] - cj[1], ci[2] - cj[2]};
        const int points = accuratePairPoints(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]),
                                              radius[si], radius[sj], kRe);
        if (points == 1)
          continue;
        const std::uint64_t key =
            (static_cast<std::uint64_t>(i) << 32) | static_cast<std::uint64_t>(j);
        if (std::binary_search(listed.begin(), listed.end(), key))
          continue;
        part.first.push_back(j); // m > n, as the centroid pass orders them
        part.second.push_back(i);
        part.points.push_back(points);
      }
    }
  }
  for (const AccurateBand& part : parts) {
    band.first.insert(band.first.end(), part.first.begin(), part.first.end());
    band.second.insert(band.second.end(), part.second.begin(), part.second.end());
    band.points.insert(band.points.end(), part.points.begin(), part.points.end());
  }
}

void addAccurateMetalPairs(const MetalGeom& geom, const FrequencyConstants& freq, double omegaRe,
                           double omegaIm, MomentMatrix& z) {
  AccurateBand band;
  findAccurateBand(geom, freq.kRe, band);
  const std::size_t pairs = band.first.size();
  // Values of a chunk of pairs in parallel, then their scatter: every entry receives its additions
  // in pair order, so the sums are the same for every thread count.
  constexpr std::size_t kChunk = 131072;
  std::vector<double> block(18 * std::min(pairs, kChunk));
  for (std::size_t start = 0; start < pairs; start += kChunk) {
    const std::int64_t count = static_cast<std::int64_t>(std::min(kChunk, pairs - start));
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(dynamic, 256) if (count > 1024)
#endif
    for (std::int64_t q = 0; q < count; ++q) {
      const std::size_t p = start + static_cast<std::size_t>(q);
      double* b = block.data() + 18 * static_cast<std::size_t>(q);
      accurateCorrectionBlock(geom, band.first[p], band.second[p], band.points[p], freq, b, b + 9);
    }
    // Every thread adds into its own range of columns, the pairs in order.
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel if (count > 1024)
#endif
    {
      int lo = 0, hi = geom.edgeCount;
#ifdef HYB_HAVE_OPENMP
      const int threads = omp_get_num_threads(), me = omp_get_thread_num();
      lo = static_cast<int>(static_cast<std::int64_t>(geom.edgeCount) * me / threads);
      hi = static_cast<int>(static_cast<std::int64_t>(geom.edgeCount) * (me + 1) / threads);
#endif
      for (std::int64_t q = 0; q < count; ++q) {
        const std::size_t p = start + static_cast<std::size_t>(q);
        const double* bRe = block.data() + 18 * static_cast<std::size_t>(q);
        const double* bIm = bRe + 9;
        forEachAccurateEntry(geom, band.first[p], band.second[p], bRe, bIm, omegaRe, omegaIm,
                             [&](int row, int col, double re, double im) {
                               if (col >= lo && col < hi)
                                 z.add(static_cast<std::size_t>(row), static_cast<std::size_t>(col),
                                       re, im);
                             });
      }
    }
  }
}

} // namespace hyb
