// Green's-function kernels exp(-jkR)/R at the complex wavenumber k = kRe + j kIm. The attenuation
// exp(kIm R) is, by default, replaced everywhere by its cubic Taylor polynomial expSeries3;
// Attenuation::Exact uses the exponential (attenuationTail chooses, for every kernel). Point sets
// are 3n doubles; a rho set holds vertex v at point p at 3 (n v + p). Pair matrices are nA x nB,
// column-major, and receive every weighted point-pair value.
#pragma once

#include "constants.hpp"

#include <cmath>

namespace hyb {

// 1 + x + x^2/2 + x^3/6, evaluated as 1 + (x + x^2 (x/6 + 1/2)).
inline double expSeries3Tail(double x) { return x + x * x * (x * 0.16666666666666666 + 0.5); }
inline double expSeries3(double x) { return 1.0 + expSeries3Tail(x); }

// The attenuation factor less one, e(x) - 1 with x = kIm R: the one place where the kernels'
// attenuation is chosen.
inline double attenuationTail(double x, Attenuation attenuation) {
  return attenuation == Attenuation::Exact ? std::expm1(x) : expSeries3Tail(x);
}

// G(R) = (e/R) cos(kRe R) - j (e/R) sin(kRe R), e the attenuation factor at kIm R.
inline Complex greenAtDistance(double r, double kRe, double kIm, Attenuation attenuation) {
  const double eOverR = (1.0 + attenuationTail(kIm * r, attenuation)) / r;
  const double phase = kRe * r;
  return {eOverR * std::cos(phase), -(eOverR * std::sin(phase))};
}

// S(R) = G(R) - 1/R, formed so that the constant 1 of the series cancels algebraically:
// (d + (cos - 1) e)/R - j e sin/R with e = 1 + d.
inline Complex smoothGreenAtDistance(double r, double kRe, double kIm, Attenuation attenuation) {
  const double d = attenuationTail(kIm * r, attenuation);
  const double e = 1.0 + d;
  const double phase = kRe * r;
  return {(d + (std::cos(phase) - 1.0) * e) / r, -(e * std::sin(phase)) / r};
}

// Whole Green's function between two points; 0 when they are closer than 1e-8.
Complex greenPointScalar(const double* a, const double* b, double kRe, double kIm,
                         Attenuation attenuation = Attenuation::CubicSeries);

// Whole Green's function between two points (no guard) and its products with every pair of rho
// vectors: out[i nA + j] = (rhoB_i . rhoA_j) g, for the nB vectors at B and nA vectors at A.
Complex greenPointRhoRho(const double* a, int nA, const double* rhoA, const double* b, int nB,
                         const double* rhoB, double kRe, double kIm, double* outRe, double* outIm,
                         Attenuation attenuation = Attenuation::CubicSeries);

// Weighted double sum of the smooth part (exp(-jkR) - 1)/R, the distance guarded by +1e-32.
Complex greenSmoothScalar(const double* a, int nA, const double* wA, const double* b, int nB,
                          const double* wB, double kRe, double kIm,
                          Attenuation attenuation = Attenuation::CubicSeries);

// Smooth part with the weighted rho.rho contractions: out[ib nRhoA + ia].
Complex greenSmoothRhoRho(const double* a, int nA, const double* wA, int nRhoA, const double* rhoA,
                          const double* b, int nB, const double* wB, int nRhoB, const double* rhoB,
                          double kRe, double kIm, double* outRe, double* outIm, double* pairRe,
                          double* pairIm, Attenuation attenuation = Attenuation::CubicSeries);

// Smooth part (no distance guard) contracted with constant vectors at B: out[ii nRhoA + jj].
Complex greenSmoothRhoVec(const double* a, int nA, const double* wA, int nRhoA, const double* rhoA,
                          const double* b, int nB, const double* wB, int nVec, const double* vec,
                          double kRe, double kIm, double* outRe, double* outIm, double* pairRe,
                          double* pairIm, Attenuation attenuation = Attenuation::CubicSeries);

} // namespace hyb
