// Field evaluation cost: M = 1000 observation points against a plate of NT = 2000 triangles
// (all interior edges carry current), on one thread and on all cores. The counter "pair" is the
// time per (point, triangle) pair.
#include "metal_fields.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace {

// Builds a synthetic flat plate mesh once and times the field kernel on it, serially and with
// OpenMP threads. The constructor lays out vertices, then triangles and interior edges cell by
// cell, adds currents and observation points, and converts the arrays into the geometry the kernel
// reads. Both benchmarks share that read-only problem, so setup stays outside the timed loop and
// their results are comparable.
struct Problem {
  std::vector<double> p, t, fc, fcRho, area, triP, triM, verP, verM, len;
  std::vector<double> iRe, iIm, points;
  hyb::FieldGeom geom;
  hyb::FieldConstants fc_;
  std::size_t m = 0;

  int nx = 50, ny = 20; // 2 nx ny = 2000 triangles on a 1 x 0.4 plate

  int id(int i, int j) const { return j * (nx + 1) + i; }
  // Takes 0-based vertex indices, whose coordinates must already be in p. The order a, b, c fixes
  // the local numbers 0 to 2 that edge() refers to.
  void triangle(int a, int b, int c) {
    const int ids[3] = {a, b, c};
    double cen[3] = {0, 0, 0};
    for (int v : ids)
      for (int k = 0; k < 3; ++k)
        cen[k] += p[3 * v + k] / 3;
    // Stored vertex numbers are 1-based, and held as doubles.
    for (int v : ids)
      t.push_back(v + 1);
    t.push_back(1);
    fc.insert(fc.end(), cen, cen + 3);
    // Three centroid-minus-vertex vectors per triangle, so local vertex k of triangle q is column
    // 3q + k.
    for (int v : ids)
      for (int k = 0; k < 3; ++k)
        fcRho.push_back(cen[k] - p[3 * v + k]);
    const double* v0 = &p[3 * a];
    const double* v1 = &p[3 * b];
    const double* v2 = &p[3 * c];
    const double e1[3] = {v1[0] - v0[0], v1[1] - v0[1], v1[2] - v0[2]};
    const double e2[3] = {v2[0] - v0[0], v2[1] - v0[1], v2[2] - v0[2]};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                         e1[0] * e2[1] - e1[1] * e2[0]};
    // Half the cross product's length; here 0.5 * 0.02 * 0.02 = 0.0002.
    area.push_back(0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]));
  }
  // Arguments are 0-based; vp and vm are the local vertices opposite the shared edge in triangles
  // tp and tm.
  void edge(int tp, int vp, int tm, int vm, double length) {
    triP.push_back(tp + 1);
    triM.push_back(tm + 1);
    verP.push_back(vp + 1);
    verM.push_back(vm + 1);
    len.push_back(length);
  }

  Problem() {
    const double h = 0.02;
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i)
        p.insert(p.end(), {h * i, h * j, 0.0});
    for (int j = 0; j < ny; ++j) {
      for (int i = 0; i < nx; ++i) {
        const int cell = j * nx + i;
        triangle(id(i, j), id(i + 1, j), id(i + 1, j + 1));
        triangle(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        // The diagonal joins the cell's two triangles. Lower ones have even indices, upper ones
        // odd.
        edge(2 * cell, 1, 2 * cell + 1, 2, h * std::sqrt(2.0));
        // Border cells skip the missing neighbour, which leaves 1000 + 980 + 950 = 2930 interior
        // edges.
        if (i + 1 < nx)
          edge(2 * cell, 0, 2 * (cell + 1) + 1, 1, h);
        if (j + 1 < ny)
          edge(2 * cell + 1, 0, 2 * (cell + nx), 2, h);
      }
    }
    for (std::size_t n = 0; n < len.size(); ++n) {
      iRe.push_back(std::sin(0.01 * n));
      iIm.push_back(std::cos(0.013 * n));
    }
    // 1000 points: a 40 x 25 grid 0.05 above the plate (a few near-zone pairs per point) mixed
    // with points farther away.
    for (int j = 0; j < 25; ++j)
      for (int i = 0; i < 40; ++i)
        points.insert(points.end(), {0.025 * i, 0.016 * j, (i + j) % 4 == 0 ? 0.05 : 0.5});
    m = points.size() / 3;

    // These views point into the vectors without copying, so the vectors must not grow while the
    // views are in use.
    auto row = [](const std::vector<double>& v) { return hyb::RealArray{v.data(), 1, v.size()}; };
    hyb::FieldGeomInput in;
    in.trianglesTotal = static_cast<double>(area.size());
    in.edgesTotal = static_cast<double>(len.size());
    in.triP = row(triP);
    in.triM = row(triM);
    in.verP = row(verP);
    in.verM = row(verM);
    in.edgeLength = row(len);
    in.pointsFCRho = {fcRho.data(), 3, fcRho.size() / 3};
    in.pointsFC = {fc.data(), 3, fc.size() / 3};
    in.p = {p.data(), 3, p.size() / 3};
    in.t = {t.data(), 4, t.size() / 4};
    in.areaF = row(area);
    if (!hyb::buildFieldGeom(in, geom))
      std::abort();
    fc_ = hyb::computeFieldConstants(3e8, 299792458.0, 8.854187817e-12, 2.0);
  }
};

// Built on the first call, then reused by both benchmarks.
const Problem& problem() {
  static const Problem pr;
  return pr;
}

void runFields(benchmark::State& state, int threads) {
  const Problem& pr = problem();
  std::vector<double> s(3 * pr.m), eRe(3 * pr.m), eIm(3 * pr.m), hRe(3 * pr.m), hIm(3 * pr.m);
  const hyb::FieldResults out{s.data(), eRe.data(), eIm.data(), hRe.data(), hIm.data()};
  for (auto _ : state) {
    hyb::metalFields(pr.geom, pr.iRe.data(), pr.iIm.data(), pr.m, pr.points.data(), pr.fc_, out,
                     threads);
    // Keeps the compiler from discarding results that nothing reads.
    benchmark::DoNotOptimize(s.data());
    benchmark::ClobberMemory();
  }
  const double pairs = static_cast<double>(pr.m) * static_cast<double>(pr.geom.triangleCount);
  // Inverting the rate gives seconds per pair: 20 ms per iteration over 2,000,000 pairs reads as
  // 10 ns.
  state.counters["pair"] = benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.counters["threads"] = threads;
}

void BM_FieldsOneThread(benchmark::State& state) {
  runFields(state, 1);
}

void BM_FieldsAllCores(benchmark::State& state) {
#ifdef HYB_HAVE_OPENMP
  runFields(state, omp_get_max_threads());
#else
  // Without OpenMP, both benchmarks measure the same serial run.
  runFields(state, 1);
#endif
}

// Wall time is needed because the main thread's CPU time would miss work done by other threads.
BENCHMARK(BM_FieldsOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FieldsAllCores)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
