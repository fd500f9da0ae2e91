// Timing of the fill's parallel passes, compiled in only with -DHYB_FILL_TRACE (the benchmark
// tiled_fill_bench then prints a table after every fill): for every parallel region its start,
// the time each thread finished its share, and its end, so the serial stretches between the
// regions and the threads' waits at each region's closing barrier can be read off. Only the
// fill's master thread opens and closes regions; each thread marks its own finish.
#pragma once

#ifdef HYB_FILL_TRACE
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace hyb::trace {

struct Region {
  const char* name = "";
  double start = 0, end = 0;
  double done[256] = {};
  int threads = 1;
};
inline std::vector<Region>& regions() {
  static std::vector<Region> r;
  return r;
}
inline double& origin() {
  static double t = 0;
  return t;
}
inline void reset() {
  regions().clear();
  origin() = omp_get_wtime();
}
inline int begin(const char* name) {
  Region r;
  r.name = name;
  r.start = omp_get_wtime();
  regions().push_back(r);
  return static_cast<int>(regions().size()) - 1;
}
inline void done(int id) {
  Region& r = regions()[static_cast<std::size_t>(id)];
  r.done[omp_get_thread_num()] = omp_get_wtime();
  if (omp_get_thread_num() == 0)
    r.threads = omp_get_num_threads();
}
inline void end(int id) {
  regions()[static_cast<std::size_t>(id)].end = omp_get_wtime();
}
// Prints one line per region (the serial stretch before it, its wall time, when its first and
// last thread finished, the threads' waiting time at its end) and the sums, for a fill of
// `total` seconds since reset().
inline void dump(double total) {
  double previous = origin(), serial = 0, idle = 0, busy = 0;
  std::fprintf(stderr, "%-14s %8s %8s %8s %8s %10s\n", "region", "gap_ms", "wall_ms", "first_ms",
               "last_ms", "wait_th_ms");
  for (const Region& r : regions()) {
    const double gap = r.start - previous;
    serial += gap;
    previous = r.end;
    double first = 1e30, last = 0, wait = 0;
    for (int t = 0; t < r.threads; ++t) {
      const double d = r.done[t] - r.start;
      first = std::min(first, d);
      last = std::max(last, d);
      wait += r.end - r.done[t];
      busy += d;
    }
    idle += wait;
    std::fprintf(stderr, "%-14s %8.2f %8.2f %8.2f %8.2f %10.2f\n", r.name, 1e3 * gap,
                 1e3 * (r.end - r.start), 1e3 * first, 1e3 * last, 1e3 * wait);
  }
  std::fprintf(stderr,
               "serial %.2f ms + %.2f ms after the last region; waits %.2f thread-ms, work %.2f "
               "thread-ms in regions; fill %.2f ms\n",
               1e3 * serial, 1e3 * (origin() + total - previous), 1e3 * idle, 1e3 * busy,
               1e3 * total);
}

} // namespace hyb::trace

#define HYB_TRACE_BEGIN(id, name) const int id = ::hyb::trace::begin(name)
#define HYB_TRACE_DONE(id) ::hyb::trace::done(id)
#define HYB_TRACE_END(id) ::hyb::trace::end(id)
#else
#define HYB_TRACE_BEGIN(id, name)
#define HYB_TRACE_DONE(id)
#define HYB_TRACE_END(id)
#endif
