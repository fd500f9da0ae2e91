// Time to build the body record (topology, basis, faces and all pair tables) of a tetrahedral ball.
#include "../tests/body_meshes.hpp"
#include "body_geom.hpp"

#include <benchmark/benchmark.h>

namespace {

void BM_BodyBuild(benchmark::State& state) {
  const bodytest::Mesh m = bodytest::ball(static_cast<int>(state.range(0)), 0.05);
  const std::vector<double> er(static_cast<std::size_t>(m.tets()), 4.0), td(er.size(), 0.1);
  hyb::BodyMeshInput in = bodytest::bodyInput(m, er, td, 8.854187817e-12);
  std::size_t pairs = 0;
  for (auto _ : state) {
    hyb::BodyGeom g;
    if (!hyb::buildBodyGeom(in, g))
      state.SkipWithError("build failed");
    pairs = g.tt.is.size() + g.ff.is.size();
    benchmark::DoNotOptimize(g.tt.value.data());
  }
  state.counters["tetrahedra"] = m.tets();
  state.counters["pairs"] = static_cast<double>(pairs);
}

// 12^3 x 6 = 10368 and 26^3 x 6 = 105456 tetrahedra.
BENCHMARK(BM_BodyBuild)->Arg(12)->Arg(26)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
BENCHMARK_MAIN();
