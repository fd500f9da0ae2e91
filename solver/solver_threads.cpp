#include "solver_threads.hpp"

#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <sched.h>
#include <thread>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace hyb::solver {

namespace {

using GetThreads = int (*)();
using SetThreads = void (*)(int);
using SetLocal = int (*)(int);

template <typename F> F lookUp(const char* name) {
  void* p = dlsym(RTLD_DEFAULT, name);
  F f = nullptr;
  static_assert(sizeof(f) == sizeof(p), "function and object pointers differ in size");
  std::copy_n(reinterpret_cast<const char*>(&p), sizeof(p), reinterpret_cast<char*>(&f));
  return f;
}

GetThreads openblasGet() {
  static const GetThreads f = lookUp<GetThreads>("openblas_get_num_threads");
  return f;
}
SetThreads openblasSet() {
  static const SetThreads f = lookUp<SetThreads>("openblas_set_num_threads");
  return f;
}
SetLocal mklSetLocal() {
  static const SetLocal f = lookUp<SetLocal>("MKL_Set_Num_Threads_Local");
  return f;
}

int hostOmpThreads() {
#ifdef HYB_HAVE_OPENMP
  return omp_get_max_threads();
#else
  return 1;
#endif
}

} // namespace

int threadsForOrder(std::size_t n, int limit) {
  if (limit <= 0) limit = hostOmpThreads();
  // About 160 rows per thread keeps the panel's barriers and the tiles' start-up small next to
  // their work; below N = 600 one thread is fastest.
  if (n < 600) return 1;
  const std::size_t byOrder = n / 160;
  return static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(byOrder, limit)));
}

int panelTeam(std::size_t rows, int threads) {
  const int wanted = static_cast<int>(
      std::max<std::size_t>(1, std::min<std::size_t>(std::min(threads, 4), rows / 256)));
  if (wanted == 1) return 1;
  int cpus = static_cast<int>(std::thread::hardware_concurrency());
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) cpus = CPU_COUNT(&set);
  double load = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  const double idle = static_cast<double>(cpus) - load;
  return idle >= wanted ? wanted : 1;
}

SerialBlasScope::SerialBlasScope() {
  previousOmp_ = hostOmpThreads();
  if (GetThreads get = openblasGet()) previous_ = get();
  if (SetThreads set = openblasSet(); set && previous_ > 1) set(1);
  if (SetLocal local = mklSetLocal()) mklPrevious_ = local(1);
#ifdef HYB_HAVE_OPENMP
  if (hostOmpThreads() != previousOmp_) omp_set_num_threads(previousOmp_);
#endif
}

SerialBlasScope::~SerialBlasScope() {
  if (SetThreads set = openblasSet(); set && previous_ > 1) set(previous_);
  if (SetLocal local = mklSetLocal(); local && mklPrevious_ >= 0) local(mklPrevious_);
#ifdef HYB_HAVE_OPENMP
  if (hostOmpThreads() != previousOmp_) omp_set_num_threads(previousOmp_);
#endif
}

int blasThreadCount() {
  GetThreads get = openblasGet();
  return get ? get() : 0;
}

} // namespace hyb::solver
