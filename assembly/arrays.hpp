// Plain-array views and the status values that the host-free cores pass back to the gateways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace hyb {

// Outcome of a core operation: ok, or a message that names the offending argument or field.
class Status {
public:
  static Status ok() { return Status(); }
  static Status error(std::string message) { return Status(std::move(message)); }
  bool isOk() const { return !failed_; }
  explicit operator bool() const { return !failed_; }
  const std::string& message() const { return message_; }

private:
  Status() = default;
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}
  bool failed_ = false;
  std::string message_;
};

#define HYB_RETURN_IF_ERROR(expr)                                                                \
  do {                                                                                           \
    ::hyb::Status hybStatus_ = (expr);                                                           \
    if (!hybStatus_) return hybStatus_;                                                          \
  } while (0)

// A column-major array of doubles owned by someone else (the host, or a test).
struct RealArray {
  const double* data = nullptr;
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::size_t size() const { return rows * cols; }
  double operator[](std::size_t i) const { return data[i]; }
};

// A complex array stored as separate real and imaginary parts; a missing imaginary part reads as 0.
struct ComplexArray {
  const double* re = nullptr;
  const double* im = nullptr;
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::size_t size() const { return rows * cols; }
  double imag(std::size_t i) const { return im ? im[i] : 0.0; }
};

// Largest element count accepted for any count read from the caller: indices are 32-bit.
constexpr std::int64_t kMaxCount = 2147483647;

// Truncates a count given as a double toward zero. NaN, infinities, negative values and values
// above `limit` are refused with a message naming `name`.
Status readCount(double value, const std::string& name, std::int64_t limit, int& out);

// `array` must hold at least `needed` values; `what` says where the need comes from.
Status requireLength(const RealArray& array, std::size_t needed, const std::string& name,
                     const std::string& what);

// Converts `n` index values: truncation toward zero, minus `offset`; every converted value must lie
// in lo..hi. The message gives the 1-based position and the value as the caller wrote it.
Status readIndices(const RealArray& array, std::size_t n, int offset, int lo, int hi,
                   const std::string& name, int* out);

// Number of entries of a pair-table index row: its number of columns. A K x 1 column with K > 1
// would silently drop all but its first entry, so it is refused.
Status readTableLength(const RealArray& firstIndex, const std::string& name, int& k);

// `values` doubles sized by a count that no array of the caller ties down (a result the host
// zero-fills, a scratch matrix of order^2 values) must fit in the machine's physical memory: a
// stray count would otherwise have the process killed. The message names the count and `what`.
Status requireMemory(std::size_t values, const std::string& name, double count,
                     const std::string& what);

// The machine's physical memory in bytes (0 when the system does not say).
double physicalMemoryBytes();

// A value for a message: the shortest of 15 or 17 significant digits that reads back as the same
// double (4.9, not 4.9000000000000004).
std::string formatValue(double v);

// "unknown n (metal edge n)" or "unknown n (dielectric unknown q)", 1-based, for messages.
std::string describeUnknown(std::size_t unknown, std::size_t metalCount);

} // namespace hyb
