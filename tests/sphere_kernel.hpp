// A test matrix for the hierarchical form: the Helmholtz kernel between points on a sphere.
#pragma once

#include "cluster_tree.hpp"
#include "low_rank.hpp"

#include <cmath>
#include <random>
#include <vector>

namespace hyb::test {

using hyb::hmat::Box;
using hyb::hmat::Scalar;

// Points on a sphere of radius a (Fibonacci lattice), each with a support box of side h, and the
// complex symmetric kernel exp(-j k r) / (4 pi r) off the diagonal, d on it.
struct SphereKernel {
  std::vector<double> xyz;
  std::vector<Box> supports;
  double k = 0, diag = 0;

  SphereKernel(std::size_t n, double a, double k0) : k(k0) {
    const double golden = M_PI * (3 - std::sqrt(5.0));
    const double h = a * std::sqrt(4 * M_PI / static_cast<double>(n));
    diag = 1 / h;
    for (std::size_t i = 0; i < n; ++i) {
      const double z = 1 - 2 * (static_cast<double>(i) + 0.5) / static_cast<double>(n);
      const double r = std::sqrt(1 - z * z);
      const double phi = golden * static_cast<double>(i);
      const double p[3] = {a * r * std::cos(phi), a * r * std::sin(phi), a * z};
      Box b;
      for (int d = 0; d < 3; ++d) {
        xyz.push_back(p[d]);
        b.lo[d] = p[d] - h / 2;
        b.hi[d] = p[d] + h / 2;
      }
      supports.push_back(b);
    }
  }
  // The same kernel between any points (x, y, z in turn), each with a support box of side h.
  SphereKernel(const std::vector<double>& points, double h, double k0)
      : xyz(points), k(k0), diag(1 / h) {
    for (std::size_t i = 0; i + 2 < points.size(); i += 3) {
      Box b;
      for (int d = 0; d < 3; ++d) {
        b.lo[d] = points[i + d] - h / 2;
        b.hi[d] = points[i + d] + h / 2;
      }
      supports.push_back(b);
    }
  }
  std::size_t size() const { return supports.size(); }
  Scalar entry(std::size_t i, std::size_t j) const {
    if (i == j)
      return diag;
    double s = 0;
    for (int d = 0; d < 3; ++d)
      s += std::pow(xyz[3 * i + d] - xyz[3 * j + d], 2);
    const double r = std::sqrt(s);
    return std::exp(Scalar(0, -k * r)) / (4 * M_PI * r);
  }
  hyb::hmat::EntryFunction function() const {
    return [this](const std::size_t* rows, std::size_t nr, const std::size_t* cols, std::size_t nc,
                  Scalar* out) {
      for (std::size_t c = 0; c < nc; ++c) {
        for (std::size_t r = 0; r < nr; ++r)
          out[r + c * nr] = entry(rows[r], cols[c]);
      }
    };
  }
  std::vector<Scalar> dense() const {
    const std::size_t n = size();
    std::vector<Scalar> a(n * n);
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t i = 0; i < n; ++i)
        a[i + j * n] = entry(i, j);
    }
    return a;
  }
};

// Normally distributed real and imaginary parts.
inline std::vector<Scalar> randomVector(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> g;
  std::vector<Scalar> x(n);
  for (Scalar& v : x)
    v = Scalar(g(gen), g(gen));
  return x;
}

inline double relativeDifference(const std::vector<Scalar>& a, const std::vector<Scalar>& b) {
  double d = 0, s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    d += std::norm(a[i] - b[i]);
    s += std::norm(b[i]);
  }
  return std::sqrt(d / s);
}

} // namespace hyb::test
