// Cost of the moment matrix's entries on demand (what the cross approximation reads): one row, one
// column, a near block and a far block of the metal matrix of a warped plate, against the dense
// fill of the same plate in the same run. Counter ns_per_entry.
#include "../tests/metal_mesh_fixture.hpp"
#include "driver.hpp"
#include "moment_entries.hpp"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <numeric>

namespace {

using hyb::hmat::Scalar;

struct Plate {
  hyb::testing::MetalMesh mesh;
  hyb::MetalGeom geom;
  hyb::MediumConstants medium;
  hyb::FrequencyConstants freq;
  double omegaRe = 2 * M_PI * 1.2e9;
  explicit Plate(int nx) {
    const int ny = nx * 5 / 7;
    mesh = hyb::testing::plate(nx, ny, 0.25, 0.2, 0.8, hyb::testing::sixPointRule());
    hyb::testing::addNearTable(mesh, 0.25 / nx * 2.2);
    (void)hyb::buildMetalGeom(mesh.input(), geom);
    medium.epsilon = 8.854187817e-12;
    medium.mu = 4e-7 * M_PI;
    medium.c = 299792458;
    freq = hyb::computeFrequencyConstants(medium, omegaRe, 0);
  }
};

Plate& plate(int nx) {
  static std::map<int, std::unique_ptr<Plate>> plates;
  auto& p = plates[nx];
  if (!p)
    p = std::make_unique<Plate>(nx);
  return *p;
}

// Elapsed nanoseconds per entry when `entries` were computed in all.
benchmark::Counter nsPerEntry(double entries) {
  return benchmark::Counter(1e-9 * entries,
                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// range(0): plate cells along x; range(1): 0 rows, 1 columns, 2 a 256 x 256 near block, 3 a
// 256 x 256 block of far-apart edges.
void BM_MetalEntries(benchmark::State& state) {
  const Plate& p = plate(static_cast<int>(state.range(0)));
  hyb::hmat::MomentEntries entries;
  if (!entries.prepare(&p.geom, nullptr, p.medium, p.freq, p.omegaRe, 0, true)) {
    state.SkipWithError("prepare failed");
    return;
  }
  const std::size_t n = entries.order();
  std::vector<std::size_t> all(n), near(256), far(256);
  std::iota(all.begin(), all.end(), 0);
  std::iota(near.begin(), near.end(), n / 2);
  std::iota(far.begin(), far.end(), n - 256);
  std::vector<Scalar> out(std::max<std::size_t>(n, 256 * 256));
  std::size_t done = 0, k = 0;
  for (auto _ : state) {
    const std::size_t one = (k++ * 7919) % n;
    switch (state.range(1)) {
    case 0:
      entries.block(&one, 1, all.data(), n, out.data());
      done += n;
      break;
    case 1:
      entries.block(all.data(), n, &one, 1, out.data());
      done += n;
      break;
    case 2:
      entries.block(near.data(), 256, near.data(), 256, out.data());
      done += 256 * 256;
      break;
    default:
      entries.block(far.data(), 256, all.data(), 256, out.data());
      done += 256 * 256;
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["N"] = static_cast<double>(n);
  state.counters["ns_per_entry"] = nsPerEntry(static_cast<double>(done));
}

// The dense fill of the whole lower triangle, per entry (threads from OMP_NUM_THREADS).
void BM_DenseFill(benchmark::State& state) {
  Plate& p = plate(static_cast<int>(state.range(0)));
  hyb::MomentMatrix z;
  hyb::FrequencyConstants freq;
  const double n = p.geom.edgeCount;
  for (auto _ : state) {
    (void)hyb::assembleMomentMatrix(&p.geom, nullptr, p.medium, p.omegaRe, 0, z, freq);
  }
  state.counters["N"] = n;
  state.counters["ns_per_entry"] =
      nsPerEntry(0.5 * n * (n + 1) * static_cast<double>(state.iterations()));
}

} // namespace

BENCHMARK(BM_MetalEntries)
    ->ArgsProduct({{42, 84}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_DenseFill)->Arg(42)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_MAIN();
