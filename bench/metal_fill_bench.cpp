// Metal-metal fill on warped rectangular plates of NT = 500, 2000 and 8000 triangles (cell size
// a tenth of the wavelength, six-point rule, self and near pairs within two cells in the table):
// the whole fill, the fill without the table (the difference over K is the cost of one table
// entry), and the factorisation with condition estimate of the scaled matrix at the same N.
#include "../tests/metal_mesh_fixture.hpp"
#include "kernels.hpp"
#include "metal_block.hpp"
#include "solve.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace {

constexpr double kCell = 0.05;                          // m
constexpr double kOmegaRe = 2 * 3.14159265358979 * 6e8; // cell = wavelength / 10
constexpr double kOmegaIm = -3e7;

struct Case {
  hyb::testing::MetalMesh mesh;
  hyb::testing::MetalMesh centroidOnly; // the same mesh with an empty table
};

const Case& plateCase(int nt) {
  static std::map<int, std::unique_ptr<Case>> cache;
  auto& slot = cache[nt];
  if (!slot) {
    // nx x ny cells, two triangles each: 500 = 2 (10 x 25), 2000 = 2 (25 x 40), 8000 = 2 (50 x 80).
    const int nx = nt == 500 ? 10 : nt == 2000 ? 25 : 50;
    const int ny = nt / (2 * nx);
    slot = std::make_unique<Case>();
    slot->mesh =
        hyb::testing::plate(nx, ny, nx * kCell, ny * kCell, 0.3, hyb::testing::sixPointRule());
    slot->centroidOnly = slot->mesh;
    hyb::testing::addNearTable(slot->mesh, 2.0 * kCell);
  }
  return *slot;
}

hyb::FrequencyConstants constants() {
  hyb::MediumConstants medium;
  medium.epsilon = 8.854187817e-12;
  medium.mu = 1.2566370614e-6;
  medium.c = 299792458;
  return hyb::computeFrequencyConstants(medium, kOmegaRe, kOmegaIm);
}

void fill(const hyb::testing::MetalMesh& mesh, hyb::MomentMatrix& z) {
  hyb::MetalGeom geom;
  const hyb::MetalGeomInput in = mesh.input();
  if (!hyb::buildMetalGeom(in, geom))
    std::abort();
  hyb::fillMetalMetal(geom, constants(), kOmegaRe, kOmegaIm, z);
}

void runFill(benchmark::State& state, bool withTable) {
  const int nt = static_cast<int>(state.range(0));
  const Case& c = plateCase(nt);
  const hyb::testing::MetalMesh& mesh = withTable ? c.mesh : c.centroidOnly;
  hyb::MetalGeom geom;
  const hyb::MetalGeomInput in = mesh.input();
  if (!hyb::buildMetalGeom(in, geom))
    std::abort();
  hyb::MomentMatrix z;
  const std::size_t n = static_cast<std::size_t>(mesh.edgeCount());
  if (!z.allocate(n))
    std::abort();
  const hyb::FrequencyConstants f = constants();
  for (auto _ : state) {
    state.PauseTiming();
    std::memset(z.data(), 0, 2 * n * n * sizeof(double));
    state.ResumeTiming();
    hyb::fillMetalMetal(geom, f, kOmegaRe, kOmegaIm, z);
    benchmark::DoNotOptimize(z.data());
  }
  const double pairs = 0.5 * nt * (nt - 1.0);
  state.counters["Nm"] = static_cast<double>(n);
  state.counters["K"] = static_cast<double>(mesh.ttIS.size());
  state.counters["pairs"] = pairs;
  // Whole fill time per centroid-pass pair (inverted rate: seconds per pair, shown in ns).
  state.counters["t_per_pair"] = benchmark::Counter(
      pairs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MetalFill(benchmark::State& state) {
  runFill(state, true);
}
void BM_MetalFillCentroidOnly(benchmark::State& state) {
  runFill(state, false);
}

// The kernel work of one table entry (quadrature of the smooth part with its contractions, and
// the centroid value it removes), over the whole table: the table pass without its scatters.
void BM_TableEntryKernels(benchmark::State& state) {
  const hyb::testing::MetalMesh& mesh = plateCase(static_cast<int>(state.range(0))).mesh;
  const hyb::FrequencyConstants f = constants();
  const std::size_t m = static_cast<std::size_t>(mesh.orderM);
  std::vector<double> pairRe(m * m), pairIm(m * m);
  double tRe[9], tIm[9], cRe[9], cIm[9];
  const std::size_t k = mesh.ttIS.size();
  for (auto _ : state) {
    for (std::size_t e = 0; e < k; ++e) {
      const std::size_t i = static_cast<std::size_t>(mesh.ttIS[e]);
      const std::size_t j = static_cast<std::size_t>(mesh.ttJS[e]);
      const hyb::Complex g = hyb::greenSmoothRhoRho(
          mesh.pointsM.data() + 3 * m * i, mesh.orderM, mesh.wM.data(), 3,
          mesh.pointsMRho.data() + 9 * m * i, mesh.pointsM.data() + 3 * m * j, mesh.orderM,
          mesh.wM.data(), 3, mesh.pointsMRho.data() + 9 * m * j, f.kRe, f.kIm, tRe, tIm,
          pairRe.data(), pairIm.data());
      benchmark::DoNotOptimize(g);
      if (i != j) {
        const hyb::Complex c =
            hyb::greenPointRhoRho(mesh.pointsFC.data() + 3 * i, 3, mesh.pointsFCRho.data() + 9 * i,
                                  mesh.pointsFC.data() + 3 * j, 3, mesh.pointsFCRho.data() + 9 * j,
                                  f.kRe, f.kIm, cRe, cIm);
        benchmark::DoNotOptimize(c);
      }
      benchmark::ClobberMemory();
    }
  }
  state.counters["K"] = static_cast<double>(k);
  state.counters["t_per_entry"] =
      benchmark::Counter(static_cast<double>(k), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

// ZSYTRF + ZSYCON (the flag 0 path) on the scaled matrix of the same mesh.
void BM_FactoriseAndEstimate(benchmark::State& state) {
  const Case& c = plateCase(static_cast<int>(state.range(0)));
  const std::size_t n = static_cast<std::size_t>(c.mesh.edgeCount());
  for (auto _ : state) {
    state.PauseTiming();
    hyb::MomentMatrix z;
    if (!z.allocate(n))
      std::abort();
    fill(c.mesh, z);
    std::vector<double> scale;
    if (!hyb::applyDiagonalScale(z, scale, n))
      std::abort();
    state.ResumeTiming();
    double rcond = 0;
    if (!hyb::estimateCondition(z, rcond))
      std::abort();
    benchmark::DoNotOptimize(rcond);
    state.PauseTiming();
    z.release();
    state.ResumeTiming();
  }
  state.counters["Nm"] = static_cast<double>(n);
}

} // namespace

// Real time: the fill spreads its columns over OpenMP threads (OMP_NUM_THREADS).
BENCHMARK(BM_MetalFill)
    ->Arg(500)
    ->Arg(2000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_MetalFillCentroidOnly)
    ->Arg(500)
    ->Arg(2000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_TableEntryKernels)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FactoriseAndEstimate)
    ->Arg(500)
    ->Arg(2000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

BENCHMARK_MAIN();
