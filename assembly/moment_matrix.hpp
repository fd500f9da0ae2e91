// The N x N complex moment matrix: column-major, real and imaginary parts interleaved, only the
// lower triangle (row >= column) is ever written or read.
#pragma once

#include "arrays.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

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
  // Faults in, at once, the pages that hold rows max(r0, c)..r1-1 of the columns c = c0..c1-1,
  // which the caller is about to write: one call into the kernel per column instead of a fault
  // per page (about a sixth less time for the pages of a fresh matrix on Linux, where a fault
  // costs microseconds). Where the system has no such call, the writes fault the pages in.
  void prepareLower(std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1);

private:
  struct FreeDeleter {
    void operator()(double* p) const { std::free(p); }
  };
  std::unique_ptr<double[], FreeDeleter> data_;
  std::size_t n_ = 0;
};

// Additions to the lower triangle kept as a list of distinct entries (row, column, value), in the
// order of their first addition, each value the sum of its additions in the order they were made
// (so that adding the list to zeros gives the same bits as adding every addition): what the
// near-pair passes of the fill add, for a matrix that is never stored whole. The passes make
// about fifteen additions to every entry of a tetrahedral body (six slots of each of two
// tetrahedra, over all their near pairs): a list of additions would be most of the memory.
class EntryList {
public:
  void add(std::size_t r, std::size_t c, double re, double im) {
    const std::size_t k = find(r, c);
    if (k < row.size()) {
      value[2 * k] += re;
      value[2 * k + 1] += im;
      return;
    }
    row.push_back(r);
    col.push_back(c);
    // From zero, as the matrix's entries are.
    value.push_back(0.0 + re);
    value.push_back(0.0 + im);
  }
  std::vector<std::size_t> row, col;
  std::vector<double> value; // real and imaginary parts interleaved

private:
  // The index of entry (r, c) in the list, or row.size() after making a place for it there.
  std::size_t find(std::size_t r, std::size_t c);
  std::vector<std::uint32_t> slot_; // open addressing: 1 + list index, 0 empty
};

// Additions to the lower triangle handed to a function add(row, column, re, im), in the order
// they are made (the distributed fill keeps those of its own part of the matrix).
class EntrySink {
public:
  template <typename Add>
  explicit EntrySink(Add& add)
      : context_(&add), call_([](void* c, std::size_t r, std::size_t col, double re, double im) {
          (*static_cast<Add*>(c))(r, col, re, im);
        }) {}
  void add(std::size_t r, std::size_t c, double re, double im) { call_(context_, r, c, re, im); }

private:
  void* context_;
  void (*call_)(void*, std::size_t, std::size_t, double, double);
};

// How many column shares may add at once: one per thread into the matrix, one into a list.
inline int scatterShares(const MomentMatrix&, int threads) {
  return threads;
}
inline int scatterShares(const EntryList&, int) {
  return 1;
}
inline int scatterShares(const EntrySink&, int) {
  return 1;
}

} // namespace hyb
