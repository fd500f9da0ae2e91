#include "kernels.hpp"

#include "green_batch.hpp"

#include <algorithm>
#include <cmath>

namespace hyb {

namespace {

inline double distance(const double* a, const double* b) {
  const double dx = a[0] - b[0];
  const double dy = a[1] - b[1];
  const double dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

inline double dot3(const double* u, const double* v) {
  return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
}

// Calls use(i, j, S(|a_i - b_j| + offset)) for every point i of A and j of B, in that order; the
// values come from greenSmoothRun on runs of up to 64 points of B.
template <typename Use>
inline void smoothPairs(const double* a, int nA, const double* b, int nB, double kRe, double kIm,
                        double offset, Attenuation attenuation, Use use) {
  constexpr int kChunk = 64;
  double x[kChunk], y[kChunk], z[kChunk], re[kChunk], im[kChunk];
  if (nA <= 0 || nB <= 0)
    return;
  if (nA * nB <= kChunk) {
    // All pairs in one run: the differences b_j - a_i seen from the origin give the distances
    // bit for bit as from a_i.
    const double origin[3] = {0, 0, 0};
    int m = 0;
    for (int i = 0; i < nA; ++i) {
      for (int j = 0; j < nB; ++j, ++m) {
        x[m] = b[3 * j] - a[3 * i];
        y[m] = b[3 * j + 1] - a[3 * i + 1];
        z[m] = b[3 * j + 2] - a[3 * i + 2];
      }
    }
    for (int k = m; k < static_cast<int>(paddedRun(static_cast<std::size_t>(m))); ++k) {
      x[k] = x[0];
      y[k] = y[0];
      z[k] = z[0];
    }
    greenSmoothRun(static_cast<std::size_t>(m), x, y, z, origin, kRe, kIm, offset, attenuation, re,
                   im);
    for (int i = 0, k = 0; i < nA; ++i)
      for (int j = 0; j < nB; ++j, ++k)
        use(i, j, Complex{re[k], im[k]});
    return;
  }
  for (int i = 0; i < nA; ++i) {
    for (int j0 = 0; j0 < nB; j0 += kChunk) {
      const int m = std::min(kChunk, nB - j0);
      if (i == 0 || nB > kChunk) {
        for (int j = 0; j < kChunk; ++j) {
          const double* p = b + 3 * (j0 + (j < m ? j : 0));
          x[j] = p[0];
          y[j] = p[1];
          z[j] = p[2];
        }
      }
      greenSmoothRun(static_cast<std::size_t>(m), x, y, z, a + 3 * i, kRe, kIm, offset, attenuation,
                     re, im);
      for (int j = 0; j < m; ++j)
        use(i, j0 + j, Complex{re[j], im[j]});
    }
  }
}

// Step 2 of the quadrature kernels: every weighted point-pair value, stored column-major.
inline Complex fillPairMatrix(const double* a, int nA, const double* wA, const double* b, int nB,
                              const double* wB, double kRe, double kIm, double guard,
                              double* pairRe, double* pairIm, Attenuation attenuation) {
  Complex g;
  smoothPairs(a, nA, b, nB, kRe, kIm, guard, attenuation, [&](int i, int j, Complex s) {
    const double w = wA[i] * wB[j];
    const double wRe = w * s.re;
    const double wIm = w * s.im;
    g.re += wRe;
    g.im += wIm;
    pairRe[i + nA * j] = wRe;
    pairIm[i + nA * j] = wIm;
  });
  return g;
}

} // namespace

Complex greenPointScalar(const double* a, const double* b, double kRe, double kIm,
                         Attenuation attenuation) {
  const double dx = a[0] - b[0];
  const double dy = a[1] - b[1];
  const double dz = a[2] - b[2];
  const double q = dx * dx + dy * dy + dz * dz;
  if (q < 1e-16)
    return {};
  return greenAtDistance(std::sqrt(q), kRe, kIm, attenuation);
}

Complex greenPointRhoRho(const double* a, int nA, const double* rhoA, const double* b, int nB,
                         const double* rhoB, double kRe, double kIm, double* outRe, double* outIm,
                         Attenuation attenuation) {
  const Complex g = greenAtDistance(distance(a, b), kRe, kIm, attenuation);
  for (int i = 0; i < nB; ++i) {
    for (int j = 0; j < nA; ++j) {
      const double v = dot3(rhoB + 3 * i, rhoA + 3 * j);
      outRe[i * nA + j] = v * g.re;
      outIm[i * nA + j] = v * g.im;
    }
  }
  return g;
}

Complex greenSmoothScalar(const double* a, int nA, const double* wA, const double* b, int nB,
                          const double* wB, double kRe, double kIm, Attenuation attenuation) {
  Complex g;
  smoothPairs(a, nA, b, nB, kRe, kIm, 1e-32, attenuation, [&](int i, int j, Complex s) {
    const double w = wA[i] * wB[j];
    g.re += w * s.re;
    g.im += w * s.im;
  });
  return g;
}

Complex greenSmoothRhoRho(const double* a, int nA, const double* wA, int nRhoA, const double* rhoA,
                          const double* b, int nB, const double* wB, int nRhoB, const double* rhoB,
                          double kRe, double kIm, double* outRe, double* outIm, double* pairRe,
                          double* pairIm, Attenuation attenuation) {
  for (int i = 0; i < nRhoA * nRhoB; ++i) {
    outRe[i] = 0;
    outIm[i] = 0;
  }
  const Complex g =
      fillPairMatrix(a, nA, wA, b, nB, wB, kRe, kIm, 1e-32, pairRe, pairIm, attenuation);
  for (int ib = 0; ib < nRhoB; ++ib) {
    for (int ia = 0; ia < nRhoA; ++ia) {
      double accRe = outRe[ib * nRhoA + ia];
      double accIm = outIm[ib * nRhoA + ia];
      for (int k = 0; k < nA; ++k) {
        const double* ra = rhoA + 3 * (nA * ia + k);
        for (int m = 0; m < nB; ++m) {
          const double v = dot3(ra, rhoB + 3 * (nB * ib + m));
          accRe += v * pairRe[k + nA * m];
          accIm += v * pairIm[k + nA * m];
        }
      }
      outRe[ib * nRhoA + ia] = accRe;
      outIm[ib * nRhoA + ia] = accIm;
    }
  }
  return g;
}

Complex greenSmoothRhoVec(const double* a, int nA, const double* wA, int nRhoA, const double* rhoA,
                          const double* b, int nB, const double* wB, int nVec, const double* vec,
                          double kRe, double kIm, double* outRe, double* outIm, double* pairRe,
                          double* pairIm, Attenuation attenuation) {
  for (int i = 0; i < nRhoA * nVec; ++i) {
    outRe[i] = 0;
    outIm[i] = 0;
  }
  const Complex g =
      fillPairMatrix(a, nA, wA, b, nB, wB, kRe, kIm, 0.0, pairRe, pairIm, attenuation);
  for (int ii = 0; ii < nVec; ++ii) {
    for (int jj = 0; jj < nRhoA; ++jj) {
      double accRe = outRe[ii * nRhoA + jj];
      double accIm = outIm[ii * nRhoA + jj];
      for (int k = 0; k < nA; ++k) {
        const double v = dot3(vec + 3 * ii, rhoA + 3 * (nA * jj + k));
        for (int m = 0; m < nB; ++m) {
          accRe += v * pairRe[k + nA * m];
          accIm += v * pairIm[k + nA * m];
        }
      }
      outRe[ii * nRhoA + jj] = accRe;
      outIm[ii * nRhoA + jj] = accIm;
    }
  }
  return g;
}

} // namespace hyb
