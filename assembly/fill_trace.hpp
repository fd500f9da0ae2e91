// TEMPORARY measurement aid (not to be committed).
#pragma once
#ifdef HYB_FILL_TRACE
#include <omp.h>
#include <cstdio>
#include <vector>
#include <algorithm>
namespace hyb::trace {
struct Region { const char* name; double start = 0, end = 0; double done[64] = {0}; int threads = 1; };
inline std::vector<Region>& regions() { static std::vector<Region> r; return r; }
inline double& origin() { static double t = 0; return t; }
inline void reset() { regions().clear(); origin() = omp_get_wtime(); }
inline int begin(const char* name) { Region r; r.name = name; r.start = omp_get_wtime(); regions().push_back(r); return (int)regions().size() - 1; }
inline void done(int id) { auto& r = regions()[id]; r.done[omp_get_thread_num()] = omp_get_wtime(); if (omp_get_thread_num() == 0) r.threads = omp_get_num_threads(); }
inline void end(int id) { regions()[id].end = omp_get_wtime(); }
inline void dump(double total) {
  double prev = origin(); double serial = 0, idle = 0, busy = 0;
  std::fprintf(stderr, "%-22s %8s %8s %8s %8s %8s\n", "region", "gap_ms", "wall_ms", "first_ms", "last_ms", "idle_cpu_ms");
  for (auto& r : regions()) {
    double gap = r.start - prev; serial += gap; prev = r.end;
    double first = 1e9, last = 0, id = 0;
    for (int t = 0; t < r.threads; ++t) { double d = r.done[t] - r.start; first = std::min(first, d); last = std::max(last, d); id += r.end - r.done[t]; busy += r.done[t]-r.start; }
    idle += id;
    std::fprintf(stderr, "%-22s %8.2f %8.2f %8.2f %8.2f %8.2f\n", r.name, 1e3 * gap, 1e3 * (r.end - r.start), 1e3 * first, 1e3 * last, 1e3 * id);
  }
  double tail = origin() + total - prev; 
  std::fprintf(stderr, "serial gaps %.2f ms (+tail %.2f), idle at barriers %.2f thread-ms, busy %.2f thread-ms, total %.2f ms\n", 1e3 * serial, 1e3*tail, 1e3 * idle, 1e3*busy, 1e3 * total);
}
}
#define HYB_TRACE_BEGIN(v, name) const int v = ::hyb::trace::begin(name)
#define HYB_TRACE_DONE(v) ::hyb::trace::done(v)
#define HYB_TRACE_END(v) ::hyb::trace::end(v)
#else
#define HYB_TRACE_BEGIN(v, name)
#define HYB_TRACE_DONE(v)
#define HYB_TRACE_END(v)
#endif
