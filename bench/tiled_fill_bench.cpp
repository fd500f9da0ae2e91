// The tiled fills against the factorisation at the same N, on the thread count of OMP_NUM_THREADS
// (run it with 1 and with 15). A closed conducting sphere (a cube mapped onto the sphere,
// 12 n^2 triangles: 3888 and 8112, the table holding the pairs within two cells) and a dielectric
// ball of 6 n^3 tetrahedra from the body builder (eps_r 4, n = 10 and 12: 6000 and 10368
// tetrahedra, with its own near-pair tables). Every fill allocates a fresh matrix, so the first
// touch of its pages is part of the time, as in hybmat. The mixed case puts a ball of radius 0.9
// (m = 8: 3072 tetrahedra) inside the sphere (n = 18) and fills all three blocks with their
// tables, as hybmat does. Counters: ns per element pair of the one-point rule (triangle x
// tetrahedron pairs for the mixed case), and the fill time over the time of the factorisation
// with condition estimate.
// HYB_BENCH_FILL_ONLY=1 in the environment leaves the factorisation out (thread-scaling runs).
// cpu_s: the CPU time of all threads per fill (with OMP_WAIT_POLICY=passive, waiting threads
// take none): on a loaded machine its growth from 1 to 15 threads shows what the threads lose
// to memory and page faults, when the wall time only shows the load.
// Built with -DHYB_FILL_TRACE (CMAKE_CXX_FLAGS), it prints the passes of every fill: the serial
// stretches between them and the threads' waits at their ends (assembly/fill_trace.hpp).
#include "../tests/body_meshes.hpp"
#include "../tests/cube_sphere.hpp"
#include "../tests/metal_mesh_fixture.hpp"
#include "accurate_fill.hpp"
#include "coupling_band.hpp"
#include "dielectric_geom.hpp"
#include "driver.hpp"
#include "fill_trace.hpp"
#include "metal_block.hpp"
#include "near_pairs.hpp"
#include "records.hpp"
#include "solve.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>

namespace {

constexpr double kEps0 = 8.854187817e-12;
constexpr double kMu0 = 1.2566370614e-6;
constexpr double kC0 = 299792458;

hyb::MediumConstants freeSpace() {
  hyb::MediumConstants m;
  m.epsilon = kEps0;
  m.mu = kMu0;
  m.c = kC0;
  return m;
}

// Unit sphere from the six faces of [-1, 1]^3, n x n cells each, two triangles per cell.
hyb::testing::MetalMesh cubeSphere(int n) {
  hyb::testing::MetalMesh mesh;
  const hyb::testing::CubeSphere surface = hyb::testing::cubeSphereSurface(n);
  for (const auto& v : surface.vertices)
    mesh.vertices.push_back({v[0], v[1], v[2]});
  for (const auto& t : surface.triangles)
    mesh.triangles.push_back({t[0], t[1], t[2]});
  hyb::testing::completeMesh(mesh, hyb::testing::sixPointRule());
  hyb::testing::addNearTable(mesh, 2.0 * 2.0 / n);
  return mesh;
}

const hyb::testing::MetalMesh& sphere(int n) {
  static std::map<int, std::unique_ptr<hyb::testing::MetalMesh>> cache;
  auto& slot = cache[n];
  if (!slot)
    slot = std::make_unique<hyb::testing::MetalMesh>(cubeSphere(n));
  return *slot;
}

// The body builder's record of a ball of 6 n^3 tetrahedra, as hybmat reads GEOM.
struct Ball {
  bodytest::Mesh mesh;
  std::vector<double> epsR, tanD;
  hyb::BodyGeom body;
  hyb::DielectricGeom geom;
};

const Ball& ball(int n) {
  static std::map<int, std::unique_ptr<Ball>> cache;
  auto& slot = cache[n];
  if (slot)
    return *slot;
  slot = std::make_unique<Ball>();
  Ball& b = *slot;
  b.mesh = bodytest::ball(n, 0.05);
  b.epsR.assign(static_cast<std::size_t>(b.mesh.tets()), 4.0);
  b.tanD.assign(b.epsR.size(), 0.0);
  if (!hyb::buildBodyGeom(bodytest::bodyInput(b.mesh, b.epsR, b.tanD, kEps0), b.body))
    std::abort();
  const hyb::DielectricGeomInput in = hyb::dielectricGeomInput(b.body, false);
  if (!hyb::buildDielectricGeom(in, false, 0, b.geom))
    std::abort();
  return b;
}

// A metal sphere (cubeSphere(n), radius 1) around a dielectric ball of radius 0.9 (6 m^3
// tetrahedra), built together so that the body builder makes the coupling tables.
struct Mixed {
  std::vector<double> metalP;
  std::vector<int> metalT;
  Ball ball;
};

const Mixed& mixed(int n, int m) {
  static std::map<std::pair<int, int>, std::unique_ptr<Mixed>> cache;
  auto& slot = cache[{n, m}];
  if (slot)
    return *slot;
  slot = std::make_unique<Mixed>();
  Mixed& x = *slot;
  const hyb::testing::MetalMesh& s = sphere(n);
  for (const auto& v : s.vertices)
    x.metalP.insert(x.metalP.end(), v.begin(), v.end());
  for (const auto& t : s.triangles)
    x.metalT.insert(x.metalT.end(), t.begin(), t.end());
  Ball& b = x.ball;
  b.mesh = bodytest::ball(m, 0.9);
  b.epsR.assign(static_cast<std::size_t>(b.mesh.tets()), 4.0);
  b.tanD.assign(b.epsR.size(), 0.0);
  hyb::BodyMeshInput in = bodytest::bodyInput(b.mesh, b.epsR, b.tanD, kEps0);
  in.metalVertexCount = static_cast<int>(s.vertices.size());
  in.metalP = x.metalP.data();
  in.triangleCount = s.triangleCount();
  in.metalT = x.metalT.data();
  if (!hyb::buildBodyGeom(in, b.body))
    std::abort();
  if (!hyb::buildDielectricGeom(hyb::dielectricGeomInput(b.body, true), true, s.triangleCount(),
                                b.geom))
    std::abort();
  return x;
}

// CPU time of the whole process (all threads), for the work a fill costs whatever the load.
double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

bool fillOnly() {
  const char* v = std::getenv("HYB_BENCH_FILL_ONLY");
  return v != nullptr && v[0] != '\0' && v[0] != '0';
}

// Fill (fresh matrix) and, once, the factorisation with condition estimate of the scaled matrix.
template <typename Fill>
void timeFill(benchmark::State& state, std::size_t n, double pairs, Fill fill) {
  double fillTime = 0;
  double factorTime = 0;
  double cpuTime = 0;
  for (auto _ : state) {
    const double c0 = processSeconds();
    const auto t0 = std::chrono::steady_clock::now();
#ifdef HYB_FILL_TRACE
    hyb::trace::reset();
#endif
    hyb::MomentMatrix z;
    if (!z.allocate(n))
      std::abort();
    fill(z);
    const double t = seconds(t0);
#ifdef HYB_FILL_TRACE
    hyb::trace::dump(t);
#endif
    cpuTime += processSeconds() - c0;
    fillTime += t;
    state.SetIterationTime(t);
    if (factorTime == 0 && !fillOnly()) {
      state.PauseTiming();
      std::vector<double> scale;
      const auto t1 = std::chrono::steady_clock::now();
      double rcond = 0;
      if (!hyb::applyDiagonalScale(z, scale, n) || !hyb::estimateCondition(z, rcond))
        std::abort();
      factorTime = seconds(t1);
      state.ResumeTiming();
    }
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["N"] = static_cast<double>(n);
  state.counters["pair_ns"] = 1e9 * fillTime / iterations / pairs;
  state.counters["cpu_s"] = cpuTime / iterations;
  if (factorTime > 0) {
    state.counters["factor_s"] = factorTime;
    state.counters["fill_over_factor"] = fillTime / iterations / factorTime;
  }
}

void BM_SphereMetalFill(benchmark::State& state) {
  const hyb::testing::MetalMesh& mesh = sphere(static_cast<int>(state.range(0)));
  hyb::MetalGeom geom;
  if (!hyb::buildMetalGeom(mesh.input(), geom))
    std::abort();
  const double omega = 2 * 3.14159265358979 * kC0; // ka = 2 pi: two wavelengths around
  const hyb::FrequencyConstants f = hyb::computeFrequencyConstants(freeSpace(), omega, 0.0);
  const double nt = geom.triangleCount;
  state.counters["NT"] = nt;
  state.counters["K"] = geom.tableLength;
  timeFill(state, static_cast<std::size_t>(geom.edgeCount), 0.5 * nt * (nt - 1),
           [&](hyb::MomentMatrix& z) { hyb::fillMetalMetal(geom, f, omega, 0.0, z); });
}

void BM_BallDielectricFill(benchmark::State& state) {
  const Ball& b = ball(static_cast<int>(state.range(0)));
  hyb::MediumConstants medium = freeSpace();
  medium.epsilonR = b.epsR.data();
  medium.tanDelta = b.tanD.data();
  const double omega = kC0 / 0.05; // ka = 1
  const hyb::FrequencyConstants f = hyb::computeFrequencyConstants(medium, omega, 0.0);
  const double t = b.geom.tetrahedronCount;
  state.counters["T"] = t;
  state.counters["K"] = b.geom.tetPairs.length + b.geom.facePairs.length;
  timeFill(state, static_cast<std::size_t>(b.geom.unknownCount), 0.5 * t * (t - 1),
           [&](hyb::MomentMatrix& z) { hyb::fillDielectricBlock(b.geom, medium, f, 0, z); });
}

void BM_MixedFill(benchmark::State& state) {
  const Mixed& x = mixed(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  hyb::MetalGeom metal;
  if (!hyb::buildMetalGeom(sphere(static_cast<int>(state.range(0))).input(), metal))
    std::abort();
  hyb::MediumConstants medium = freeSpace();
  medium.epsilonR = x.ball.epsR.data();
  medium.tanDelta = x.ball.tanD.data();
  const double omega = 2 * 3.14159265358979 * kC0;
  const std::size_t n = static_cast<std::size_t>(metal.edgeCount) +
                        static_cast<std::size_t>(x.ball.geom.unknownCount);
  state.counters["Nm"] = metal.edgeCount;
  state.counters["Nd"] = x.ball.geom.unknownCount;
  state.counters["K_Tt"] = x.ball.geom.triTetPairs.length;
  const double pairs = static_cast<double>(metal.triangleCount) * x.ball.geom.tetrahedronCount;
  timeFill(state, n, pairs, [&](hyb::MomentMatrix& z) {
    hyb::FrequencyConstants f;
    if (!hyb::assembleMomentMatrix(&metal, &x.ball.geom, medium, omega, 0.0, z, f))
      std::abort();
  });
}

// The tables that the accurate fill builds before it fills: the metal triangles' near-pair search
// alone (centroids within 3 radius sums, as the point-rule band asks), that band, and the coupling
// band (triangle-tetrahedron and triangle-face pairs with their static parts) of the mixed case.
void BM_MetalNearPairs(benchmark::State& state) {
  hyb::MetalGeom geom;
  if (!hyb::buildMetalGeom(sphere(static_cast<int>(state.range(0))).input(), geom))
    std::abort();
  const std::size_t nt = static_cast<std::size_t>(geom.triangleCount);
  std::vector<double> centroid(geom.pointsFC, geom.pointsFC + 3 * nt), radius(nt);
  for (std::size_t t = 0; t < nt; ++t) {
    double r2 = 0;
    for (int v = 0; v < 3; ++v) {
      const double* rho = geom.pointsFCRho + 9 * t + 3 * static_cast<std::size_t>(v);
      r2 = std::max(r2, rho[0] * rho[0] + rho[1] * rho[1] + rho[2] * rho[2]);
    }
    radius[t] = std::sqrt(r2);
  }
  std::vector<std::vector<int>> partners;
  for (auto _ : state) {
    hyb::nearPairs(centroid, radius, 3.0, partners);
    benchmark::DoNotOptimize(partners.data());
  }
  state.counters["NT"] = static_cast<double>(nt);
}

void BM_PointRuleBand(benchmark::State& state) {
  hyb::MetalGeom geom;
  if (!hyb::buildMetalGeom(sphere(static_cast<int>(state.range(0))).input(), geom))
    std::abort();
  hyb::AccurateBand band;
  for (auto _ : state) {
    hyb::findPointRuleBand(geom, band);
    benchmark::DoNotOptimize(band.first.data());
  }
  state.counters["NT"] = geom.triangleCount;
  state.counters["pairs"] = static_cast<double>(band.first.size());
}

void BM_CouplingBand(benchmark::State& state) {
  const Mixed& x = mixed(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  hyb::MetalGeom metal;
  if (!hyb::buildMetalGeom(sphere(static_cast<int>(state.range(0))).input(), metal))
    std::abort();
  std::size_t pairs = 0;
  for (auto _ : state) {
    hyb::CouplingBand band;
    hyb::findCouplingBand(metal, x.ball.geom, band);
    pairs = static_cast<std::size_t>(band.tet.length + band.face.length);
    benchmark::DoNotOptimize(band.tetValues.data());
  }
  state.counters["pairs"] = static_cast<double>(pairs);
}

} // namespace

BENCHMARK(BM_SphereMetalFill)
    ->Arg(18)
    ->Arg(26)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_BallDielectricFill)
    ->Arg(10)
    ->Arg(12)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK(BM_MixedFill)
    ->Args({18, 8})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK(BM_MetalNearPairs)->Arg(26)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointRuleBand)->Arg(26)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CouplingBand)->Args({18, 8})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
