// Decodes fuzzer bytes into the counts, index arrays and coordinates of a module's input. Most
// decoded values are valid, so that validation passes often enough for the cores to run; the rest
// are the values that break validators: negative, fractional, NaN, infinite, huge, one past range.
#pragma once

#include "arrays.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

namespace hyb::fuzz {

// The array length that a decoded count asks for: the count when it is a small whole-or-fractional
// non-negative number below `limit`, else 0, so that the fuzzer never allocates huge arrays while
// the validators still see the count as decoded.
inline std::size_t arrayLength(double count, double limit) {
  return count >= 0 && count < limit ? static_cast<std::size_t>(count) : std::size_t{0};
}

class FuzzInput {
public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  bool exhausted() const { return pos_ >= size_; }

  // A count, usually in 0..typical.
  double count(int typical) {
    const std::uint8_t b = byte();
    if (b < 224)
      return static_cast<double>(b % (typical + 1)) + (b & 1 ? 0.0 : 0.25);
    return special(b);
  }

  // A 1-based (offset 1) or 0-based (offset 0) index of an element among n, usually in range.
  double index(int n, int offset) {
    const std::uint8_t b = byte();
    if (b < 232 && n > 0)
      return static_cast<double>(b % n + offset) + (b & 2 ? 0.5 : 0.0);
    switch (b % 6) {
    case 0:
      return offset - 1.0;
    case 1:
      return static_cast<double>(n + offset);
    case 2:
      return -3.0;
    default:
      return special(b);
    }
  }

  // A coordinate or weight of moderate size, sometimes zero or non-finite.
  double value() {
    const std::uint8_t lo = byte();
    const std::uint8_t hi = byte();
    const int v = (hi << 8 | lo) - 32768;
    if (hi == 0xff && (lo & 0xf0) == 0xf0)
      return special(lo);
    return v / 4096.0;
  }

  enum class Fill { Value, Index1, Index0 };

  // An array of usually `needed` elements (sometimes fewer, none or more), filled per `fill`; the
  // view stays valid as long as this object. rows x cols describe its shape.
  RealArray array(std::size_t needed, Fill fill, int range = 0, std::size_t rows = 1) {
    const std::uint8_t b = byte();
    std::size_t n = needed;
    if (b >= 232) {
      switch (b % 4) {
      case 0:
        n = 0;
        break;
      case 1:
        n = needed > 0 ? needed - 1 : 0;
        break;
      case 2:
        n = 1;
        break;
      default:
        n = needed + 3;
        break;
      }
    }
    pool_.emplace_back(n);
    std::vector<double>& v = pool_.back();
    for (double& x : v) {
      x = fill == Fill::Value ? value() : index(range, fill == Fill::Index1 ? 1 : 0);
    }
    RealArray a;
    a.data = v.empty() ? nullptr : v.data();
    a.rows = (rows > 0 && n % rows == 0) ? rows : 1;
    a.cols = n / a.rows;
    if (n == 0)
      a.rows = rows;
    return a;
  }

private:
  static double special(std::uint8_t b) {
    static const double table[] = {-1.0,
                                   0.5,
                                   std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   1e12,
                                   2147483647.0,
                                   2147483648.0,
                                   -0.5,
                                   1e300,
                                   46341.0,
                                   -2147483649.0,
                                   0.0,
                                   1e-300,
                                   3.9,
                                   7.0};
    return table[b % (sizeof table / sizeof table[0])];
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::deque<std::vector<double>> pool_;
};

} // namespace hyb::fuzz
