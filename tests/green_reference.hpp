// Closed forms of the system's Green's function for the tests, written with std::complex:
// exp(-j k R)/R with the attenuation exp(kIm R) replaced by its cubic Taylor polynomial, or, with
// `exact`, exp(-j k R)/R itself at the complex k = kRe + j kIm.
#pragma once

#include <complex>

namespace hyb::testing {

inline double cubic(double x) {
  return 1.0 + x + x * x / 2.0 + x * x * x / 6.0;
}

inline std::complex<double> fullG(double r, double kRe, double kIm, bool exact = false) {
  if (exact)
    return std::exp(std::complex<double>(0.0, -1.0) * std::complex<double>(kRe, kIm) * r) / r;
  return cubic(kIm * r) * std::exp(std::complex<double>(0.0, -kRe * r)) / r;
}

// fullG - 1/R; at R = 0 its limit -j k = kIm - j kRe.
inline std::complex<double> smoothS(double r, double kRe, double kIm, bool exact = false) {
  if (r < 1e-20)
    return {kIm, -kRe};
  return fullG(r, kRe, kIm, exact) - 1.0 / r;
}

} // namespace hyb::testing
