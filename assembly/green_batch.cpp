#include "green_batch.hpp"

#include "kernels.hpp"

#include <cmath>

namespace hyb {

#ifdef HYB_HAVE_SLEEF_AVX2
void greenRunAvx2(std::size_t n, const double* x, const double* y, const double* z,
                  const double* at, double kRe, double kIm, bool guard, bool exact, double* gRe,
                  double* gIm);
void greenSmoothRunAvx2(std::size_t n, const double* x, const double* y, const double* z,
                        const double* at, double kRe, double kIm, double offset, bool exact,
                        double* sRe, double* sIm);
#endif

namespace {

bool detectVector() {
#ifdef HYB_HAVE_SLEEF_AVX2
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

} // namespace

bool greenRunVectorised() {
  static const bool vector = detectVector();
  return vector;
}

void greenRun(std::size_t n, const double* x, const double* y, const double* z, const double* at,
              double kRe, double kIm, bool guard, Attenuation attenuation, double* gRe,
              double* gIm) {
  const std::size_t padded = paddedRun(n);
#ifdef HYB_HAVE_SLEEF_AVX2
  if (greenRunVectorised()) {
    greenRunAvx2(padded, x, y, z, at, kRe, kIm, guard, attenuation == Attenuation::Exact, gRe, gIm);
    return;
  }
#endif
  for (std::size_t i = 0; i < padded; ++i) {
    const double p[3] = {x[i], y[i], z[i]};
    if (guard) {
      const Complex g = greenPointScalar(p, at, kRe, kIm, attenuation);
      gRe[i] = g.re;
      gIm[i] = g.im;
    } else {
      const double dx = p[0] - at[0], dy = p[1] - at[1], dz = p[2] - at[2];
      const Complex g =
          greenAtDistance(std::sqrt(dx * dx + dy * dy + dz * dz), kRe, kIm, attenuation);
      gRe[i] = g.re;
      gIm[i] = g.im;
    }
  }
}

void greenSmoothRun(std::size_t n, const double* x, const double* y, const double* z,
                    const double* at, double kRe, double kIm, double offset,
                    Attenuation attenuation, double* sRe, double* sIm) {
  const std::size_t padded = paddedRun(n);
#ifdef HYB_HAVE_SLEEF_AVX2
  if (greenRunVectorised()) {
    greenSmoothRunAvx2(padded, x, y, z, at, kRe, kIm, offset, attenuation == Attenuation::Exact,
                       sRe, sIm);
    return;
  }
#endif
  for (std::size_t i = 0; i < padded; ++i) {
    const double dx = x[i] - at[0], dy = y[i] - at[1], dz = z[i] - at[2];
    const Complex s = smoothGreenAtDistance(std::sqrt(dx * dx + dy * dy + dz * dz) + offset, kRe,
                                            kIm, attenuation);
    sRe[i] = s.re;
    sIm[i] = s.im;
  }
}

} // namespace hyb
