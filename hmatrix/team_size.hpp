// How many threads a pass of the compressed layer takes.
#pragma once

#include <algorithm>
#include <cstddef>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace hyb::hmat {

#ifdef HYB_HAVE_OPENMP
// Threads for a pass over `work` units of about equal cost, `grain` units a thread at least, so
// that small matrices do not pay for threads that wait on each other.
inline int threadsFor(std::size_t work, std::size_t grain) {
  const std::size_t most = static_cast<std::size_t>(omp_get_max_threads());
  return static_cast<int>(std::max<std::size_t>(1, std::min(most, work / grain)));
}
#endif

} // namespace hyb::hmat
