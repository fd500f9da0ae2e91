// How many threads the dense solver uses for an order N, and a scope that holds the BLAS
// library's own thread count at one for the solver's calls and restores it afterwards.
#pragma once

#include <cstddef>

namespace hyb::solver {

// Threads for the solver's own parallel loops at order n: one for small matrices (their work does
// not pay for waking a team), growing with n up to the host's OpenMP limit, and no more than the
// processors that other processes leave idle (see panelTeam). `limit` 0 means the host's
// omp_get_max_threads().
int threadsForOrder(std::size_t n, int limit = 0);

// Threads for the factorisation's panel, which meets at a barrier at every column: at most 4, one
// per 256 rows, and one alone when the machine has fewer idle processors than that (the 1-minute
// load average from /proc/loadavg, where it exists, less this process's own smoothed CPU rate):
// under oversubscription every barrier waits for a descheduled thread's next time slice. The
// factor does not depend on this choice.
int panelTeam(std::size_t rows, int threads);

// While alive, the BLAS library runs every call on the calling thread (the solver spreads its
// Level-3 calls over its own threads). The setter is looked up at run time (OpenBLAS, MKL); where
// none is found nothing is changed. The destructor restores the library's count and the host's
// OpenMP thread count (OpenBLAS built for OpenMP changes the latter in its setter).
class SerialBlasScope {
public:
  SerialBlasScope();
  ~SerialBlasScope();
  SerialBlasScope(const SerialBlasScope&) = delete;
  SerialBlasScope& operator=(const SerialBlasScope&) = delete;

  // The BLAS library's thread count seen on entry (0 when no getter was found).
  int previous() const { return previous_; }

private:
  int previous_ = 0;
  int previousOmp_ = 0;
  int mklPrevious_ = -1;
};

// The BLAS library's current thread count (0 when no getter was found); for tests.
int blasThreadCount();

} // namespace hyb::solver
