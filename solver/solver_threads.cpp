#include "solver_threads.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>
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

// This process's share of the 1-minute load average: its CPU rate between calls, smoothed with
// the kernel's one-minute time constant, so that the solver's own threads (and the fill's) do
// not count as other users' load.
double ownLoad() {
  static std::mutex lock;
  static bool started = false;
  static double lastWall = 0, lastCpu = 0, smoothed = 0;
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  const double cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                     1e-6 * static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
  const double wall = std::chrono::duration<double>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  std::lock_guard<std::mutex> guard(lock);
  if (started && wall > lastWall) {
    const double decay = std::exp(-(wall - lastWall) / 60.0);
    smoothed = smoothed * decay + (cpu - lastCpu) / (wall - lastWall) * (1 - decay);
  }
  started = true;
  lastWall = wall;
  lastCpu = cpu;
  return smoothed;
}

// Processors not busy with other processes' work: those of this process's affinity mask less the
// smaller of the 1-minute load average net of this process's share (it lags a falling load) and
// the tasks runnable right now besides the caller (from /proc/loadavg, where it exists).
double idleProcessors() {
  int cpus = static_cast<int>(std::thread::hardware_concurrency());
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) cpus = CPU_COUNT(&set);
  double load = 0, load5 = 0, load15 = 0;
  long running = 0, tasks = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf %ld/%ld", &load, &load5, &load15, &running, &tasks) != 5) {
      load = 0;
      running = 1;
    }
    std::fclose(f);
  }
  const double others =
      std::min(std::max(0.0, load - ownLoad()), static_cast<double>(std::max(0L, running - 1)));
  return static_cast<double>(cpus) - others;
}

} // namespace

int threadsForOrder(std::size_t n, int limit) {
  if (limit <= 0) limit = hostOmpThreads();
  // About 160 rows per thread keeps the panel's barriers and the tiles' start-up small next to
  // their work; below N = 600 one thread is fastest.
  if (n < 600) return 1;
  const std::size_t byOrder = std::min<std::size_t>(n / 160, static_cast<std::size_t>(limit));
  // Threads beyond the idle processors wait at every join for a time slice; the factor is the
  // same for any count.
  const double idle = std::floor(idleProcessors());
  const std::size_t byLoad = idle >= 1 ? static_cast<std::size_t>(idle) : 1;
  return static_cast<int>(std::max<std::size_t>(1, std::min(byOrder, byLoad)));
}

int panelTeam(std::size_t rows, int threads) {
  const int wanted = static_cast<int>(
      std::max<std::size_t>(1, std::min<std::size_t>(std::min(threads, 4), rows / 256)));
  if (wanted == 1) return 1;
  return idleProcessors() >= wanted ? wanted : 1;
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
