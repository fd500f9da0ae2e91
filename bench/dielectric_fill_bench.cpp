// Dielectric-dielectric and metal-dielectric fills on a cube split into tetrahedra. Each iteration
// fills once without and once with the pair tables (listed `copies` times, so the table cost stands
// well above the noise of the one-point loops): the first run gives the time per one-point element
// pair, the difference of the two divided by the number of table entries the time per entry.
#include "../tests/dielectric_mesh.hpp"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace testmesh;
using Clock = std::chrono::steady_clock;

constexpr double kOmegaRe = 2 * 3.14159 * 1e9;
constexpr double kOmegaIm = 1e7;

// T tetrahedra taken from a cube of cells^3 cells; Nd = T / 2 unknowns.
DielectricMesh mesh(int tets) {
  int cells = 1;
  while (6 * cells * cells * cells < tets)
    ++cells;
  return cube(cells, 0.2, tets / 2, 17, tets);
}

std::vector<std::vector<double>*> tables(DielectricMesh& m) {
  return {&m.tetIS,    &m.tetJS,    &m.tetSS,    &m.faceIS,    &m.faceJS,    &m.faceSS,
          &m.triTetIS, &m.triTetJS, &m.triTetRS, &m.triFaceIS, &m.triFaceJS, &m.triFaceSS};
}

void repeatTables(DielectricMesh& m, int copies) {
  for (auto* v : tables(m)) {
    const std::vector<double> one = *v;
    v->clear();
    for (int i = 0; i < copies; ++i)
      v->insert(v->end(), one.begin(), one.end());
  }
}

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Runs fill(plain) and fill(listed) once per iteration and reports the two unit costs.
template <typename Fill>
void timePair(benchmark::State& state, Fill fill, double pairs, double entries) {
  double none = 0, with = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    fill(false);
    const auto t1 = Clock::now();
    fill(true);
    const auto t2 = Clock::now();
    none += seconds(t0, t1);
    with += seconds(t1, t2);
    state.SetIterationTime(seconds(t0, t2));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["pair_ns"] = 1e9 * none / n / pairs;
  state.counters["entry_ns"] = 1e9 * (with - none) / n / entries;
  state.counters["entries"] = entries;
}

void BM_DielectricFill(benchmark::State& state) {
  DielectricMesh listed = mesh(static_cast<int>(state.range(0)));
  repeatTables(listed, static_cast<int>(state.range(1)));
  DielectricMesh plain = listed;
  repeatTables(plain, 0);
  hyb::DielectricGeom gPlain, gListed;
  if (!hyb::buildDielectricGeom(plain.input(), false, 0, gPlain) ||
      !hyb::buildDielectricGeom(listed.input(), false, 0, gListed)) {
    state.SkipWithError("bad mesh");
    return;
  }
  const hyb::MediumConstants medium = plain.medium(kEps0, kMu0, kC0);
  const hyb::FrequencyConstants freq = hyb::computeFrequencyConstants(medium, kOmegaRe, kOmegaIm);
  hyb::MomentMatrix z;
  if (!z.allocate(static_cast<std::size_t>(gPlain.unknownCount))) {
    state.SkipWithError("no memory");
    return;
  }
  const double t = gPlain.tetrahedronCount, f = gPlain.faceCount;
  state.counters["faces"] = f;
  timePair(
      state,
      [&](bool withTables) {
        hyb::fillDielectricBlock(withTables ? gListed : gPlain, medium, freq, 0, z);
        benchmark::DoNotOptimize(z.data());
      },
      t * (t - 1) / 2 + f * (f - 1) / 2, gListed.tetPairs.length + gListed.facePairs.length);
}

// The plate under the cube has 2 cells^2 triangles; listed pairs: each triangle with 20
// tetrahedra and 20 faces.
void BM_CouplingFill(benchmark::State& state) {
  DielectricMesh listed = mesh(static_cast<int>(state.range(0)));
  const MetalMesh metal = plate(0.2, -0.01, static_cast<int>(state.range(1)));
  const int nTri = static_cast<int>(metal.trianglesTotal);
  for (int c = 0; c < nTri; ++c) {
    for (int t = c % 7; t < std::min(listed.tets(), 20 * 7); t += 7) {
      listed.triTetIS.push_back(c);
      listed.triTetJS.push_back(t);
      for (int k = 0; k < 9; ++k)
        listed.triTetRS.push_back(0.01);
    }
    for (int f = c % 11; f < std::min(listed.faces(), 20 * 11); f += 11) {
      listed.triFaceIS.push_back(c);
      listed.triFaceJS.push_back(f);
      listed.triFaceSS.push_back(40);
    }
  }
  repeatTables(listed, static_cast<int>(state.range(2)));
  DielectricMesh plain = listed;
  repeatTables(plain, 0);
  hyb::MetalGeom mg;
  hyb::DielectricGeom gPlain, gListed;
  if (!hyb::buildMetalGeom(metal.input(), mg) ||
      !hyb::buildDielectricGeom(plain.input(), true, mg.triangleCount, gPlain) ||
      !hyb::buildDielectricGeom(listed.input(), true, mg.triangleCount, gListed)) {
    state.SkipWithError("bad mesh");
    return;
  }
  const hyb::MediumConstants medium = plain.medium(kEps0, kMu0, kC0);
  const hyb::FrequencyConstants freq = hyb::computeFrequencyConstants(medium, kOmegaRe, kOmegaIm);
  hyb::MomentMatrix z;
  const std::size_t nm = static_cast<std::size_t>(mg.edgeCount);
  if (!z.allocate(nm + static_cast<std::size_t>(gPlain.unknownCount))) {
    state.SkipWithError("no memory");
    return;
  }
  state.counters["triangles"] = nTri;
  timePair(
      state,
      [&](bool withTables) {
        hyb::fillCouplingBlocks(mg, withTables ? gListed : gPlain, freq, nm, z);
        benchmark::DoNotOptimize(z.data());
      },
      static_cast<double>(nTri) * (gPlain.tetrahedronCount + gPlain.faceCount),
      gListed.triTetPairs.length + gListed.triFacePairs.length);
}

} // namespace

BENCHMARK(BM_DielectricFill)
    ->ArgsProduct({{1000, 5000}, {10}})
    ->ArgNames({"T", "copies"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CouplingFill)
    ->ArgsProduct({{1000, 5000}, {10}, {10}})
    ->ArgNames({"T", "cells", "copies"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
