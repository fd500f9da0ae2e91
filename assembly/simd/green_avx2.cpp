// The AVX2 path of greenRun. Built with -mavx2 -mfma and entered only when the processor has both;
// it holds nothing but this function, so that no instruction of it leaks into shared code.
#include <immintrin.h>
#include <sleef.h>

#include <cstddef>

namespace hyb {

namespace {

// The attenuation of the wave over the distance, less 1, x = kIm R: exp(x) - 1 itself when
// `exact`, else its cubic series x + x^2/2 + x^3/6 in the grouping of the scalar kernels (the
// vector form of attenuationTail).
inline __m256d attenuationTail(__m256d x, bool exact) {
  if (exact)
    return Sleef_expm1d4_u10avx2(x);
  const __m256d sixth = _mm256_set1_pd(0.16666666666666666);
  const __m256d half = _mm256_set1_pd(0.5);
  return _mm256_add_pd(
      x, _mm256_mul_pd(_mm256_mul_pd(x, x), _mm256_add_pd(_mm256_mul_pd(x, sixth), half)));
}

inline __m256d distance(const double* x, const double* y, const double* z, std::size_t i,
                        __m256d ax, __m256d ay, __m256d az, __m256d& q) {
  const __m256d dx = _mm256_sub_pd(_mm256_loadu_pd(x + i), ax);
  const __m256d dy = _mm256_sub_pd(_mm256_loadu_pd(y + i), ay);
  const __m256d dz = _mm256_sub_pd(_mm256_loadu_pd(z + i), az);
  q = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)),
                    _mm256_mul_pd(dz, dz));
  return _mm256_sqrt_pd(q);
}

} // namespace

void greenRunAvx2(std::size_t n, const double* x, const double* y, const double* z,
                  const double* at, double kRe, double kIm, bool guard, bool exact, double* gRe,
                  double* gIm) {
  const __m256d ax = _mm256_set1_pd(at[0]);
  const __m256d ay = _mm256_set1_pd(at[1]);
  const __m256d az = _mm256_set1_pd(at[2]);
  const __m256d vkRe = _mm256_set1_pd(kRe);
  const __m256d vkIm = _mm256_set1_pd(kIm);
  const __m256d near = _mm256_set1_pd(1e-16);
  const __m256d zero = _mm256_setzero_pd();
  for (std::size_t i = 0; i < n; i += 4) {
    __m256d q;
    const __m256d r = distance(x, y, z, i, ax, ay, az, q);
    const __m256d e =
        _mm256_add_pd(_mm256_set1_pd(1.0), attenuationTail(_mm256_mul_pd(vkIm, r), exact));
    const __m256d eOverR = _mm256_div_pd(e, r);
    const Sleef___m256d_2 sc = Sleef_sincosd4_u10avx2(_mm256_mul_pd(vkRe, r));
    __m256d re = _mm256_mul_pd(eOverR, sc.y);
    __m256d im = _mm256_sub_pd(zero, _mm256_mul_pd(eOverR, sc.x));
    if (guard) {
      const __m256d keep = _mm256_cmp_pd(q, near, _CMP_GE_OQ);
      re = _mm256_and_pd(re, keep);
      im = _mm256_and_pd(im, keep);
    }
    _mm256_storeu_pd(gRe + i, re);
    _mm256_storeu_pd(gIm + i, im);
  }
}

void greenSmoothRunAvx2(std::size_t n, const double* x, const double* y, const double* z,
                        const double* at, double kRe, double kIm, double offset, bool exact,
                        double* sRe, double* sIm) {
  const __m256d ax = _mm256_set1_pd(at[0]);
  const __m256d ay = _mm256_set1_pd(at[1]);
  const __m256d az = _mm256_set1_pd(at[2]);
  const __m256d vkRe = _mm256_set1_pd(kRe);
  const __m256d vkIm = _mm256_set1_pd(kIm);
  const __m256d vOffset = _mm256_set1_pd(offset);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d zero = _mm256_setzero_pd();
  for (std::size_t i = 0; i < n; i += 4) {
    __m256d q;
    const __m256d r = _mm256_add_pd(distance(x, y, z, i, ax, ay, az, q), vOffset);
    // (d + (cos - 1) e)/R - j e sin/R with e = 1 + d: the 1/R of the series cancels exactly.
    const __m256d d = attenuationTail(_mm256_mul_pd(vkIm, r), exact);
    const __m256d e = _mm256_add_pd(one, d);
    const Sleef___m256d_2 sc = Sleef_sincosd4_u10avx2(_mm256_mul_pd(vkRe, r));
    const __m256d re =
        _mm256_div_pd(_mm256_add_pd(d, _mm256_mul_pd(_mm256_sub_pd(sc.y, one), e)), r);
    const __m256d im = _mm256_div_pd(_mm256_sub_pd(zero, _mm256_mul_pd(e, sc.x)), r);
    _mm256_storeu_pd(sRe + i, re);
    _mm256_storeu_pd(sIm + i, im);
  }
}

} // namespace hyb
