// The N x N complex moment matrix: column-major, real and imaginary parts interleaved, only the
// lower triangle (row >= column) is ever written or read.
#pragma once

#include "arrays.hpp"

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace hyb {

class MomentMatrix {
public:
  MomentMatrix() = default;

  // Zero-filled storage for order n (16 n^2 bytes). Fails with a message giving n and the size.
  Status allocate(std::size_t n);
  void release() {
    data_.reset();
    n_ = 0;
  }

  std::size_t order() const { return n_; }
  double* data() { return data_.get(); }
  const double* data() const { return data_.get(); }

  // Offset of the real part of element (r, c); the imaginary part follows it.
  std::size_t offset(std::size_t r, std::size_t c) const { return 2 * (r + c * n_); }
  double& re(std::size_t r, std::size_t c) { return data_[offset(r, c)]; }
  double& im(std::size_t r, std::size_t c) { return data_[offset(r, c) + 1]; }
  void add(std::size_t r, std::size_t c, double re, double im) {
    double* p = data_.get() + offset(r, c);
    p[0] += re;
    p[1] += im;
  }

private:
  struct FreeDeleter {
    void operator()(double* p) const { std::free(p); }
  };
  std::unique_ptr<double[], FreeDeleter> data_;
  std::size_t n_ = 0;
};

} // namespace hyb
