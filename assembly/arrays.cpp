#include "arrays.hpp"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include <unistd.h>

namespace hyb {

std::string formatValue(double v) {
  std::ostringstream s;
  s.precision(15);
  s << v;
  if (std::isfinite(v) && std::strtod(s.str().c_str(), nullptr) != v) {
    s.str("");
    s.precision(17);
    s << v;
  }
  return s.str();
}

Status readCount(double value, const std::string& name, std::int64_t limit, int& out) {
  if (!std::isfinite(value)) {
    return Status::error(name + " must be a finite count (got " + formatValue(value) + ")");
  }
  const double t = std::trunc(value);
  if (t < 0) {
    return Status::error(name + " must not be negative (got " + formatValue(value) + ")");
  }
  if (t > static_cast<double>(limit)) {
    return Status::error(name + " = " + formatValue(value) + " is too large (at most " +
                         std::to_string(limit) + ")");
  }
  out = static_cast<int>(t);
  return Status::ok();
}

Status requireLength(const RealArray& array, std::size_t needed, const std::string& name,
                     const std::string& what) {
  if (array.size() < needed || (needed > 0 && array.data == nullptr)) {
    return Status::error(name + " holds " + std::to_string(array.size()) +
                         " values but needs at least " + std::to_string(needed) + " (" + what +
                         ")");
  }
  return Status::ok();
}

Status readIndices(const RealArray& array, std::size_t n, int offset, int lo, int hi,
                   const std::string& name, int* out) {
  for (std::size_t i = 0; i < n; ++i) {
    const double v = array.data[i];
    const double t = std::trunc(v) - offset;
    if (!(t >= lo && t <= hi)) {
      std::string range = hi < lo
                              ? std::string("an empty range")
                              : std::to_string(lo + offset) + ".." + std::to_string(hi + offset);
      return Status::error(name + "(" + std::to_string(i + 1) + ") = " + formatValue(v) +
                           " is outside " + range);
    }
    out[i] = static_cast<int>(t);
  }
  return Status::ok();
}

Status readTableLength(const RealArray& firstIndex, const std::string& name, int& k) {
  if (firstIndex.cols == 1 && firstIndex.rows > 1) {
    return Status::error(name + " is a " + std::to_string(firstIndex.rows) +
                         " x 1 column; pair tables are 1 x K rows (transpose it)");
  }
  HYB_RETURN_IF_ERROR(readCount(static_cast<double>(firstIndex.cols), name + " (number of columns)",
                                kMaxCount, k));
  // A 0 x K empty array has K columns but no entries to read.
  return requireLength(firstIndex, static_cast<std::size_t>(k), name,
                       "one per column, " + std::to_string(k) + " columns");
}

double physicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<double>(pages) * static_cast<double>(pageSize);
}

Status requireMemory(std::size_t values, const std::string& name, double count,
                     const std::string& what) {
  const double memory = physicalMemoryBytes();
  if (!(memory > 0)) return Status::ok();
  const double bytes = 8.0 * static_cast<double>(values);
  if (bytes <= memory) return Status::ok();
  std::ostringstream s;
  s.precision(3);
  s << name << " = " << formatValue(count) << " asks for " << what << " of "
    << bytes / 1073741824.0 << " GiB, more than the " << memory / 1073741824.0
    << " GiB of memory of this machine";
  return Status::error(s.str());
}

std::string describeUnknown(std::size_t unknown, std::size_t metalCount) {
  if (unknown < metalCount) {
    return "unknown " + std::to_string(unknown + 1) + " (metal edge " +
           std::to_string(unknown + 1) + ")";
  }
  return "unknown " + std::to_string(unknown + 1) + " (dielectric unknown " +
         std::to_string(unknown - metalCount + 1) + ")";
}

} // namespace hyb
