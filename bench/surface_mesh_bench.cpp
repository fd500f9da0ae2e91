// Time of the surface mesh builder (edges, quadrature points and the static pair table) on a
// gently curved sheet of NT triangles, with the default near factor 2 and the 7-point rule.
#include "surface_mesh.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// An n x n grid of cells, each cut into two triangles, on z = 0.2 sin(x) cos(y): NT = 2 n^2.
void sheet(int n, std::vector<double>& P, std::vector<double>& t) {
  P.clear();
  t.clear();
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const double x = 6.0 * i / n, y = 6.0 * j / n;
      P.insert(P.end(), {x, y, 0.2 * std::sin(x) * std::cos(y)});
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const double a = j * (n + 1) + i + 1, b = a + 1, c = a + n + 1, d = c + 1;
      t.insert(t.end(), {a, b, d, a, d, c});
    }
}

void BM_BuildSurfaceMesh(benchmark::State& state) {
  std::vector<double> P, t;
  sheet(static_cast<int>(state.range(0)), P, t);
  const hyb::RealArray p{P.data(), 3, P.size() / 3}, tt{t.data(), 3, t.size() / 3};
  hyb::SurfaceMesh mesh;
  for (auto _ : state) {
    hyb::Status s = hyb::buildSurfaceMesh(p, tt, hyb::SurfaceMeshOptions(), mesh);
    benchmark::DoNotOptimize(mesh.ttSS.data());
    if (!s)
      state.SkipWithError(s.message().c_str());
  }
  state.counters["NT"] = static_cast<double>(mesh.triangleCount);
  state.counters["K"] = static_cast<double>(mesh.ttIS.size());
}

} // namespace

// n = 32: NT = 2048; n = 100: NT = 20000.
BENCHMARK(BM_BuildSurfaceMesh)->Arg(32)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
