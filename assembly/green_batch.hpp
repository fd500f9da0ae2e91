// The whole Green's function exp(-jkR)/R from one point to a run of points, many values at once:
// the one-point rules of every fill evaluate it for whole columns of a tile. With SLEEF on an
// AVX2 machine four values go through one vector sine/cosine (Sleef_sincosd4_u10, and
// Sleef_expm1d4_u10 for the exact attenuation; errors below 1 ulp); elsewhere the same formula runs
// on the C library's sin and cos. Each value depends only on its own two points, never on its
// neighbours in the run, so any division of the work into runs gives the same bits.
#pragma once

#include "constants.hpp"

#include <cstddef>

namespace hyb {

// Runs are processed four at a time: arrays passed to greenRun hold paddedRun(n) values.
constexpr int kRunWidth = 4;
inline std::size_t paddedRun(std::size_t n) {
  return (n + kRunWidth - 1) / kRunWidth * kRunWidth;
}

// g_i = G(|p_i - at|) for i < paddedRun(n): the real part (e/R) cos(kRe R) and the imaginary part
// -(e/R) sin(kRe R) with the attenuation e at kIm R (attenuationTail). With `guard`, a point
// closer than 1e-8 to `at` gets 0; without it, a coincident point gives a non-finite value.
void greenRun(std::size_t n, const double* x, const double* y, const double* z, const double* at,
              double kRe, double kIm, bool guard, Attenuation attenuation, double* gRe,
              double* gIm);

// s_i = S(|p_i - at| + offset) for i < paddedRun(n), S = G - 1/R the smooth part of the quadrature
// kernels (smoothGreenAtDistance).
void greenSmoothRun(std::size_t n, const double* x, const double* y, const double* z,
                    const double* at, double kRe, double kIm, double offset,
                    Attenuation attenuation, double* sRe, double* sIm);

// True when greenRun takes the vector path on this machine.
bool greenRunVectorised();

} // namespace hyb
