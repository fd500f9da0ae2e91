// Compression, product and preconditioned solve of the hierarchical matrix on the Helmholtz
// kernel of points on a sphere of fixed electrical size (k a = 5), against the dense product's
// cost at the same N. Counters: bytes per unknown, largest rank, entries computed per unknown.
#include "../tests/sphere_kernel.hpp"
#include "hmatrix.hpp"
#include "iterative.hpp"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using hyb::hmat::Scalar;

void BM_Compress(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const double tol = 1.0 / static_cast<double>(state.range(1));
  const hyb::test::SphereKernel kernel(n, 1.0, 5.0);
  const auto tree = hyb::hmat::ClusterTree::build(kernel.supports, 64);
  hyb::hmat::HOptions options;
  options.tolerance = tol;
  hyb::hmat::HMatrix h;
  for (auto _ : state) {
    if (!hyb::hmat::HMatrix::build(tree, kernel.function(), options, h)) {
      state.SkipWithError("build failed");
    }
  }
  state.counters["bytes_per_unknown"] = h.stats().bytesPerUnknown(n);
  state.counters["max_rank"] = static_cast<double>(h.stats().maxRank);
  state.counters["entries_per_unknown"] =
      static_cast<double>(h.stats().entriesRead) / static_cast<double>(n);
}

void BM_Product(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const hyb::test::SphereKernel kernel(n, 1.0, 5.0);
  const auto tree = hyb::hmat::ClusterTree::build(kernel.supports, 64);
  hyb::hmat::HMatrix h;
  hyb::hmat::HOptions options;
  if (!hyb::hmat::HMatrix::build(tree, kernel.function(), options, h)) {
    state.SkipWithError("build failed");
    return;
  }
  std::vector<Scalar> x(n, Scalar(1, 0.5)), y(n);
  for (auto _ : state) {
    h.multiply(x.data(), y.data());
    benchmark::DoNotOptimize(y.data());
  }
  // The stored values are streamed once per product: compare with the memory bandwidth.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(16 * h.stats().storedValues));
  state.counters["dense_bytes_over_stored"] = static_cast<double>(n) * static_cast<double>(n) /
                                              2.0 / static_cast<double>(h.stats().storedValues);
}

void BM_Solve(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const hyb::test::SphereKernel kernel(n, 1.0, 5.0);
  const auto tree = hyb::hmat::ClusterTree::build(kernel.supports, 64);
  hyb::hmat::HMatrix h;
  hyb::hmat::HOptions options;
  hyb::hmat::BlockJacobi jacobi;
  if (!hyb::hmat::HMatrix::build(tree, kernel.function(), options, h) || !jacobi.factor(h)) {
    state.SkipWithError("build failed");
    return;
  }
  std::vector<Scalar> b(n, Scalar(1, 0)), x(n);
  hyb::hmat::IterativeResult result;
  for (auto _ : state) {
    std::fill(x.begin(), x.end(), Scalar(0));
    (void)hyb::hmat::gmres(
        n, [&](const Scalar* u, Scalar* v) { h.multiply(u, v); },
        [&](const Scalar* u, Scalar* v) { jacobi.apply(u, v); }, b.data(), x.data(), 1e-6, 60, 600,
        result);
  }
  state.counters["iterations"] = result.iterations;
  state.counters["residual"] = result.residual;
}

} // namespace

BENCHMARK(BM_Compress)
    ->ArgsProduct({{10000, 40000, 160000}, {10000}})
    ->Args({40000, 1000000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_Product)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(160000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Solve)
    ->Arg(10000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_MAIN();
