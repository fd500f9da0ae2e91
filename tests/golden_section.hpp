// Golden-section search of the smallest value of a unimodal function on an interval, for the
// natural-resonance checks (the smallest condition estimate along the imaginary frequency axis).
#pragma once

#include <cmath>

namespace hyb::testing {

// The point of [lo, hi] where f is smallest, to within `step`.
template <class F> double argMin(F f, double lo, double hi, double step) {
  const double g = 0.5 * (std::sqrt(5.0) - 1);
  double a = lo, b = hi, c = b - g * (b - a), d = a + g * (b - a);
  double fc = f(c), fd = f(d);
  while (b - a > step) {
    if (fc < fd) {
      b = d;
      d = c;
      fd = fc;
      c = b - g * (b - a);
      fc = f(c);
    } else {
      a = c;
      c = d;
      fc = fd;
      d = a + g * (b - a);
      fd = f(d);
    }
  }
  return 0.5 * (a + b);
}

} // namespace hyb::testing
