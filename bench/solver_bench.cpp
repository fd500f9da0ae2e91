// The dense solver's factorisation against LAPACK's ZSYTRF and ZGEMM of the same order, measured
// in one run so that the rates compare on the same (possibly shared) machine; and the whole scale,
// factor and solve stage. Run with OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 for the one-core
// figures. Peak memory: the matrix and W of N x nb.
#include "lapack.hpp"
#include "solve.hpp"
#include "symmetric_ldlt.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif
#include <random>
#include <vector>

extern "C" void zsytrf_(const char* uplo, const hyb::lapack_int* n, double* a,
                        const hyb::lapack_int* lda, hyb::lapack_int* ipiv, double* work,
                        const hyb::lapack_int* lwork, hyb::lapack_int* info, std::size_t);

namespace {

// Unit diagonal and off-diagonal entries up to 1.5 / sqrt(N): like a scaled moment matrix, with
// 1 x 1 and some 2 x 2 pivots and interchanges.
std::vector<double> symmetricMatrix(std::size_t n) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const double s = 1.5 / std::sqrt(static_cast<double>(n));
  std::vector<double> a(2 * n * n, 0.0);
  for (std::size_t c = 0; c < n; ++c) {
    for (std::size_t r = c; r < n; ++r) {
      a[2 * (r + c * n)] = s * u(rng);
      a[2 * (r + c * n) + 1] = s * u(rng);
    }
    a[2 * (c + c * n)] = 1.0;
  }
  return a;
}

void setRate(benchmark::State& state, double flops) {
  state.counters["GFLOP/s"] =
      benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

double factorFlops(std::size_t n) { return 4.0 * static_cast<double>(n) * n * n / 3.0; }

void runFactor(benchmark::State& state, const hyb::solver::FactorOptions& options) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> a = symmetricMatrix(n);
  std::vector<double> z(a.size());
  std::vector<hyb::solver::Pivot> ipiv(n);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(z.data(), a.data(), a.size() * sizeof(double));
    state.ResumeTiming();
    benchmark::DoNotOptimize(hyb::solver::factorLower(n, z.data(), n, ipiv.data(), options));
  }
  setRate(state, factorFlops(n));
}

// The threads chosen for the order and the load; the second argument is the panel width.
void BM_Factor(benchmark::State& state) {
  hyb::solver::FactorOptions options;
  options.blockSize = static_cast<std::size_t>(state.range(1));
  runFactor(state, options);
}

// Every thread the host allows (OMP_NUM_THREADS), whatever the load, as ZGEMM takes them; the
// second argument 0 turns the look-ahead off.
void BM_FactorAllThreads(benchmark::State& state) {
  hyb::solver::FactorOptions options;
#ifdef HYB_HAVE_OPENMP
  options.threads = omp_get_max_threads();
#endif
  options.lookAhead = state.range(1) != 0;
  runFactor(state, options);
}

void BM_Zsytrf(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> a = symmetricMatrix(n);
  std::vector<double> z(a.size());
  std::vector<hyb::lapack_int> ipiv(n);
  const hyb::lapack_int order = static_cast<hyb::lapack_int>(n);
  hyb::lapack_int info = 0;
  double cell[2] = {0, 0};
  hyb::lapack_int query = -1;
  zsytrf_("L", &order, z.data(), &order, ipiv.data(), cell, &query, &info, 1);
  const hyb::lapack_int lwork = static_cast<hyb::lapack_int>(cell[0]);
  std::vector<double> work(2 * static_cast<std::size_t>(lwork));
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(z.data(), a.data(), a.size() * sizeof(double));
    state.ResumeTiming();
    zsytrf_("L", &order, z.data(), &order, ipiv.data(), work.data(), &lwork, &info, 1);
    benchmark::DoNotOptimize(z.data());
  }
  setRate(state, factorFlops(n));
}

void BM_Zgemm(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> a = symmetricMatrix(n);
  std::vector<double> c(a.size());
  const hyb::lapack_int order = static_cast<hyb::lapack_int>(n);
  const double one[2] = {1, 0};
  const double zero[2] = {0, 0};
  for (auto _ : state) {
    zgemm_("N", "N", &order, &order, &order, one, a.data(), &order, a.data(), &order, zero,
           c.data(), &order, 1, 1);
    benchmark::DoNotOptimize(c.data());
  }
  setRate(state, 8.0 * static_cast<double>(n) * n * n);
}

// Scale, factor and solve as hybmat's flag 1 runs them (one right-hand side).
void BM_ScaleFactorSolve(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> a = symmetricMatrix(n);
  std::vector<double> vRe(n, 1.0), vIm(n, 0.5), xRe(n), xIm(n);
  for (auto _ : state) {
    hyb::MomentMatrix z;
    if (!z.allocate(n)) state.SkipWithError("allocation");
    std::memcpy(z.data(), a.data(), a.size() * sizeof(double));
    std::vector<double> d;
    if (!hyb::applyDiagonalScale(z, d, 0)) state.SkipWithError("scale");
    if (!hyb::solveScaled(z, d, vRe.data(), vIm.data(), xRe.data(), xIm.data(), 0)) {
      state.SkipWithError("solve");
    }
    benchmark::DoNotOptimize(xRe.data());
  }
  setRate(state, factorFlops(n));
}

BENCHMARK(BM_Factor)
    ->ArgsProduct({{480, 2000, 4000, 8000}, {0, 32, 64, 96, 128, 192}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FactorAllThreads)
    ->ArgsProduct({{2000, 4000, 8000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Zsytrf)->Arg(480)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zgemm)->Arg(480)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScaleFactorSolve)->Arg(480)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
