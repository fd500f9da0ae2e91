// The near-pair table of a jittered cube split into tetrahedra, Nt = 1e3, 1e4, 1e5, at a Radius
// that lists about 30 pairs per tetrahedron: the all-pairs scan, the grid search, one pair value
// (four-point rule), and the whole table on one thread and on four.
#include "../tests/cube_tet_mesh.hpp"
#include "tet_pairs.hpp"

#include <benchmark/benchmark.h>

#include <map>
#include <vector>

namespace {

// Squared-length factor of the near test; with the five-tetrahedron cube split it lists about 30
// pairs (n <= m) per tetrahedron.
constexpr double kRadius = 3.0;

const std::vector<double> kCoeff = {
    0.5854101966249685, 0.1381966011250105, 0.1381966011250105, 0.1381966011250105,
    0.1381966011250105, 0.5854101966249685, 0.1381966011250105, 0.1381966011250105,
    0.1381966011250105, 0.1381966011250105, 0.5854101966249685, 0.1381966011250105,
    0.1381966011250105, 0.1381966011250105, 0.1381966011250105, 0.5854101966249685};
const std::vector<double> kWeights = {0.25, 0.25, 0.25, 0.25};

struct Case {
  hyb::test::TetMesh mesh;
  std::vector<hyb::TetShape> shapes;
};

// Nt = 5 nx ny nz: 5 x 5 x 8, 10 x 10 x 20, 20 x 25 x 40 cubes of side 2 mm.
const Case& meshFor(int nt) {
  static std::map<int, Case> cache;
  auto it = cache.find(nt);
  if (it != cache.end())
    return it->second;
  Case c;
  if (nt == 1000)
    c.mesh = hyb::test::cubeTetMesh(5, 5, 8, 0.002, 0.3, 1);
  if (nt == 10000)
    c.mesh = hyb::test::cubeTetMesh(10, 10, 20, 0.002, 0.3, 1);
  if (nt == 100000)
    c.mesh = hyb::test::cubeTetMesh(20, 25, 40, 0.002, 0.3, 1);
  const auto& p = c.mesh.p;
  const auto& t = c.mesh.t;
  for (std::size_t i = 0; i < t.size(); i += 4) {
    c.shapes.push_back(
        hyb::tetShape(&p[3 * t[i]], &p[3 * t[i + 1]], &p[3 * t[i + 2]], &p[3 * t[i + 3]]));
  }
  return cache.emplace(nt, std::move(c)).first->second;
}

void setPairCounters(benchmark::State& state, std::size_t pairs, int nt) {
  state.counters["pairs"] = static_cast<double>(pairs);
  state.counters["pairs_per_tet"] = static_cast<double>(pairs) / nt;
}

using Search = void (*)(const std::vector<hyb::TetShape>&, double, std::vector<hyb::TetPair>&);

void runSearch(benchmark::State& state, Search search) {
  const int nt = static_cast<int>(state.range(0));
  const Case& c = meshFor(nt);
  std::vector<hyb::TetPair> pairs;
  for (auto _ : state) {
    search(c.shapes, kRadius, pairs);
    benchmark::DoNotOptimize(pairs.data());
  }
  setPairCounters(state, pairs.size(), nt);
}

// Before: the centroid test on all Nt (Nt + 1) / 2 pairs. After: the grid.
void BM_ScanAllPairs(benchmark::State& state) {
  runSearch(state, hyb::nearPairsAllPairs);
}
void BM_ScanGrid(benchmark::State& state) {
  runSearch(state, hyb::nearPairs);
}

// One pair value of two neighbouring tetrahedra, geometry of the first included.
void BM_PairValue(benchmark::State& state) {
  const Case& c = meshFor(1000);
  const auto v = [&](int tet, int corner) { return &c.mesh.p[3 * c.mesh.t[4 * tet + corner]]; };
  const int m = 7, n = 6;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hyb::tetPairValue(v(m, 0), v(m, 1), v(m, 2), v(m, 3),
                                               c.shapes[m].volume, v(n, 0), v(n, 1), v(n, 2),
                                               v(n, 3), 4, kCoeff.data(), kWeights.data()));
  }
  state.SetItemsProcessed(state.iterations());
}

// The whole table; items are pair values, so items_per_second is pair values per second.
void BM_Table(benchmark::State& state) {
  const int nt = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const Case& c = meshFor(nt);
  hyb::TetPairTable table;
  for (auto _ : state) {
    const hyb::Status s =
        hyb::buildTetPairTable(nt, c.mesh.p.data(), c.mesh.t.data(), 4, kCoeff.data(),
                               kWeights.data(), kRadius, table, threads);
    if (!s)
      state.SkipWithError(s.message().c_str());
    benchmark::DoNotOptimize(table.ss.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(table.ss.size()));
  setPairCounters(state, table.ss.size(), nt);
}

BENCHMARK(BM_ScanAllPairs)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanAllPairs)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanGrid)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairValue);
BENCHMARK(BM_Table)
    ->Args({1000, 1})
    ->Args({1000, 4})
    ->Args({10000, 1})
    ->Args({10000, 4})
    ->Args({100000, 1})
    ->Args({100000, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
