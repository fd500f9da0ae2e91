// Scale + factor + solve of a well-conditioned complex symmetric matrix, the factorisation alone,
// and OpenBLAS's ZGEMM on the same order for comparison of the achieved rates.
#include "lapack.hpp"
#include "solve.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

// Times three dense complex kernels at orders 1000, 2000 and 4000 and reports each as a GFLOP/s
// counter from a nominal operation count. Each benchmark builds its input with the same fixed-seed
// generator, so runs of equal order work on equal data and their rates can be compared. Matrices
// are column-major with interleaved real and imaginary parts, the layout the Fortran routines
// expect.
extern "C" void zgemm_(const char* ta, const char* tb, const hyb::lapack_int* m,
                       const hyb::lapack_int* n, const hyb::lapack_int* k, const double* alpha,
                       const double* a, const hyb::lapack_int* lda, const double* b,
                       const hyb::lapack_int* ldb, const double* beta, double* c,
                       const hyb::lapack_int* ldc, std::size_t, std::size_t);

namespace {

// Diagonally dominant, so the scaled matrix is well conditioned and pivoting stays local.
std::vector<double> symmetricMatrix(std::size_t n) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Only the lower triangle is filled below; the strict upper one stays zero, which suffices for a
  // factorisation called with "L".
  std::vector<double> a(2 * n * n, 0.0);
  for (std::size_t c = 0; c < n; ++c) {
    for (std::size_t r = c; r < n; ++r) {
      a[2 * (r + c * n)] = u(rng);
      a[2 * (r + c * n) + 1] = u(rng);
    }
    // Replaces only the real part, so the diagonal keeps its random imaginary part.
    a[2 * (c + c * n)] = static_cast<double>(n);
  }
  return a;
}

void BM_ScaleFactorSolve(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> a = symmetricMatrix(n);
  std::vector<double> vRe(n, 1.0), vIm(n, 0.5), xRe(n), xIm(n);
  for (auto _ : state) {
    hyb::MomentMatrix z;
    if (!z.allocate(n)) state.SkipWithError("allocation");
    // Allocation and this copy run inside the timed loop, so they count towards the reported time.
    std::memcpy(z.data(), a.data(), a.size() * sizeof(double));
    std::vector<double> d;
    if (!hyb::applyDiagonalScale(z, d, 0)) state.SkipWithError("scale");
    if (!hyb::solveScaled(z, d, vRe.data(), vIm.data(), xRe.data(), xIm.data(), 0)) {
      state.SkipWithError("solve");
    }
    benchmark::DoNotOptimize(xRe.data());
  }
  // Counts the factorisation alone, though scaling and solve are in the time. For n = 1000 this is
  // 1.33e9 operations, so 10 ms per iteration would show as 133 GFLOP/s.
  const double flops = 4.0 * static_cast<double>(n) * n * n / 3.0;
  state.counters["GFLOP/s"] =
      benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Factor(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> a = symmetricMatrix(n);
  std::vector<double> z(a.size());
  std::vector<hyb::lapack_int> ipiv(n);
  const hyb::lapack_int order = static_cast<hyb::lapack_int>(n);
  hyb::lapack_int info = 0;
  double cell[2] = {0, 0};
  hyb::lapack_int query = -1;
  // A work length of -1 makes this a size query: nothing is factored and the best length, in
  // complex elements, comes back in the real part of cell.
  zsytrf_("L", &order, z.data(), &order, ipiv.data(), cell, &query, &info, 1);
  const hyb::lapack_int lwork = static_cast<hyb::lapack_int>(cell[0]);
  std::vector<double> work(2 * static_cast<std::size_t>(lwork));
  for (auto _ : state) {
    state.PauseTiming();
    // The factors overwrite z, so each iteration needs the original matrix again; the pause keeps
    // the copy out of the time.
    std::memcpy(z.data(), a.data(), a.size() * sizeof(double));
    state.ResumeTiming();
    zsytrf_("L", &order, z.data(), &order, ipiv.data(), work.data(), &lwork, &info, 1);
    benchmark::DoNotOptimize(z.data());
  }
  const double flops = 4.0 * static_cast<double>(n) * n * n / 3.0;
  state.counters["GFLOP/s"] =
      benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Zgemm(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> a = symmetricMatrix(n);
  std::vector<double> c(a.size());
  const hyb::lapack_int order = static_cast<hyb::lapack_int>(n);
  const double one[2] = {1, 0};
  const double zero[2] = {0, 0};
  for (auto _ : state) {
    // With beta zero the old contents of c do not matter, so nothing is reset between iterations.
    // The zero upper triangle is multiplied like any other data.
    zgemm_("N", "N", &order, &order, &order, one, a.data(), &order, a.data(), &order, zero,
           c.data(), &order, 1, 1);
    benchmark::DoNotOptimize(c.data());
  }
  // A complex multiply-add is 6 + 2 real operations, giving six times the factorisation's count at
  // equal n.
  const double flops = 8.0 * static_cast<double>(n) * n * n;
  state.counters["GFLOP/s"] =
      benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// Rates divide by wall time, since the main thread's CPU time would miss work done on library
// threads.
BENCHMARK(BM_ScaleFactorSolve)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Factor)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zgemm)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
