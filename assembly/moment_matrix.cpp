#include "moment_matrix.hpp"

#include <limits>
#include <sstream>

namespace hyb {

Status MomentMatrix::allocate(std::size_t n) {
  release();
  const std::size_t maxN = std::numeric_limits<std::size_t>::max() / 16;
  const bool overflows = n != 0 && n > maxN / n;
  double* p = nullptr;
  if (!overflows) {
    // calloc hands back zeroed pages lazily, so a large matrix costs no separate zeroing pass.
    p = static_cast<double*>(std::calloc(n == 0 ? 1 : 2 * n * n, sizeof(double)));
  }
  if (p == nullptr) {
    std::ostringstream s;
    s.precision(4);
    s << "cannot allocate the moment matrix for N = " << n << " unknowns ("
      << 16.0 * static_cast<double>(n) * static_cast<double>(n) / 1073741824.0
      << " GiB of complex doubles)";
    return Status::error(s.str());
  }
  data_.reset(p);
  n_ = n;
  return Status::ok();
}

} // namespace hyb
