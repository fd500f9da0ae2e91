// Compression, product and preconditioned solve of the hierarchical matrix on the Helmholtz
// kernel of points on a sphere of fixed electrical size (k a = 5), against the dense product's
// cost at the same N. Counters: bytes per unknown, largest rank, entries computed per unknown.
// BM_Stages: every stage of a compressed solve of the real moment matrix (a PEC sphere at
// k a = 5, a head phantom) with its time, memory, ranks and iterations; run each case in a
// process of its own (--benchmark_filter) so that peak_rss_gib is that case's. HMAT_LEAF sets the
// leaf size, HMAT_ETA the admissibility parameter, HMAT_COARSEN (any value) merges blocks up the
// block tree.
// BM_Threads: the compression, the product and the hierarchical factor of the PEC sphere's matrix
// on 1 to 15 threads. BM_Precision: the matrix stored in double and in single precision.
// BM_BlockKernels: one thread's product kernels in cache, streamed, and a plain read of the same bytes.
#include "../tests/body_meshes.hpp"
#include "../tests/cube_sphere.hpp"
#include "../tests/golden_section.hpp"
#include "../tests/sphere_kernel.hpp"
#include "compressed_solve.hpp"
#include "driver.hpp"
#include "hfactor.hpp"
#include "hmatrix.hpp"
#include "iterative.hpp"
#include "moment_entries.hpp"
#include "product_kernels.hpp"
#include "records.hpp"
#include "solve.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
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
                          static_cast<int64_t>(h.stats().storedBytes));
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

constexpr double kEps0 = 8.854187817e-12;
constexpr double kMu0 = 1.2566370614e-6;
constexpr double kC0 = 299792458;

// Peak resident memory of the process so far, GiB.
double peakGib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1048576.0;
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A problem of the stages benchmark: its records.
struct Problem {
  std::vector<double> P, t;
  hyb::SurfaceMesh surface;
  hyb::MetalGeom metal;
  bodytest::Mesh body;
  std::vector<double> epsR, tanD;
  hyb::BodyGeom bodyGeom;
  hyb::DielectricGeom dielectric;
  bool hasMetal = false, hasBody = false;
  double omega = 0;
};

// Free space around the problem, with its body's materials when it has one.
hyb::MediumConstants mediumOf(const Problem& p) {
  hyb::MediumConstants medium;
  medium.epsilon = kEps0;
  medium.mu = kMu0;
  medium.c = kC0;
  if (p.hasBody) {
    medium.epsilonR = p.epsR.data();
    medium.tanDelta = p.tanD.data();
  }
  return medium;
}

// Sphere of radius 1 m from the six faces of a cube, n x n cells each (12 n^2 triangles, 18 n^2
// edges), at k a = 5.
void pecSphere(int n, Problem& p) {
  const hyb::testing::CubeSphere surface = hyb::testing::cubeSphereSurface(n);
  for (const auto& v : surface.vertices)
    p.P.insert(p.P.end(), v.begin(), v.end());
  for (const auto& t : surface.triangles) {
    for (int v : t)
      p.t.push_back(v + 1);
  }
  const std::size_t nt = p.t.size() / 3;
  hyb::SurfaceMeshOptions options;
  options.orderM = 6;
  if (!hyb::buildSurfaceMesh({p.P.data(), 3, p.P.size() / 3}, {p.t.data(), 3, nt}, options,
                             p.surface) ||
      !hyb::buildMetalGeom(hyb::metalGeomInput(p.surface), p.metal))
    std::abort();
  p.hasMetal = true;
  p.omega = 5.0 * kC0;
}

// The head phantom: a ball of radius 10 cm in 6 n^3 tetrahedra, eps_r 41.5 and sigma 0.97 S/m at
// 900 MHz.
void headPhantom(int n, Problem& p) {
  p.omega = 2 * M_PI * 900e6;
  p.body = bodytest::ball(n, 0.1);
  p.epsR.assign(static_cast<std::size_t>(p.body.tets()), 41.5);
  p.tanD.assign(p.epsR.size(), 0.97 / (p.omega * kEps0 * 41.5));
  if (!hyb::buildBodyGeom(bodytest::bodyInput(p.body, p.epsR, p.tanD, kEps0), p.bodyGeom) ||
      !hyb::buildDielectricGeom(hyb::dielectricGeomInput(p.bodyGeom, false), false, 0,
                                p.dielectric))
    std::abort();
  p.hasBody = true;
}

// range(0): 0 the PEC sphere (n cells per cube face), 1 the head phantom (n cells per axis).
// Compression at 1e-4, the factor at 1e-2 as the preconditioner, gmres to 1e-6 on a smooth
// right-hand side; block-Jacobi gmres (at most 300 iterations) for comparison.
void BM_Stages(benchmark::State& state) {
  const int n = static_cast<int>(state.range(1));
  const std::size_t leaf =
      std::getenv("HMAT_LEAF") ? std::strtoul(std::getenv("HMAT_LEAF"), nullptr, 10) : 64;
  Problem p;
  auto t0 = std::chrono::steady_clock::now();
  if (state.range(0) == 0)
    pecSphere(n, p);
  else
    headPhantom(n, p);
  const double recordsSeconds = secondsSince(t0);
  const double recordsGib = peakGib();
  const hyb::MediumConstants medium = mediumOf(p);
  const hyb::FrequencyConstants freq = hyb::computeFrequencyConstants(medium, p.omega, 0);
  for (auto _ : state) {
    t0 = std::chrono::steady_clock::now();
    hyb::hmat::MomentEntries entries;
    if (!entries.prepare(p.hasMetal ? &p.metal : nullptr, p.hasBody ? &p.dielectric : nullptr,
                         medium, freq, p.omega, 0, true)) {
      state.SkipWithError("prepare failed");
      return;
    }
    const double prepareSeconds = secondsSince(t0);
    const double prepareGib = peakGib();
    const std::size_t order = entries.order();
    t0 = std::chrono::steady_clock::now();
    const auto tree =
        hyb::hmat::ClusterTree::build(hyb::hmat::supportBoxes(p.hasMetal ? &p.metal : nullptr,
                                                              p.hasBody ? &p.dielectric : nullptr),
                                      leaf);
    const double treeSeconds = secondsSince(t0);
    hyb::hmat::HOptions options;
    options.tolerance = 1e-4;
    options.leafSize = leaf;
    options.coarsen = std::getenv("HMAT_COARSEN") != nullptr; // merge blocks up the tree
    if (std::getenv("HMAT_ETA"))
      options.eta = std::atof(std::getenv("HMAT_ETA"));
    hyb::hmat::HMatrix h;
    t0 = std::chrono::steady_clock::now();
    if (!hyb::hmat::HMatrix::build(tree, entries.function(), options, h)) {
      state.SkipWithError("compression failed");
      return;
    }
    const double compressSeconds = secondsSince(t0);
    std::vector<Scalar> ones(order, Scalar(1, 0.5)), image(order);
    t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 10; ++k)
      h.multiply(ones.data(), image.data());
    const double productSeconds = secondsSince(t0) / 10;
    hyb::hmat::HFactor f;
    if (!f.factor(tree, h, 1e-2)) {
      state.SkipWithError("factorisation failed");
      return;
    }
    std::vector<Scalar> b(order), x(order, 0);
    for (std::size_t i = 0; i < order; ++i)
      b[i] = entries.scale()[i] * Scalar(std::cos(0.01 * static_cast<double>(i)), 0.5);
    const hyb::hmat::LinearOperator product = [&](const Scalar* u, Scalar* v) { h.multiply(u, v); };
    hyb::hmat::IterativeResult result, jacobiResult;
    t0 = std::chrono::steady_clock::now();
    const bool solved =
        hyb::hmat::gmres(order, product, f.inverse(), b.data(), x.data(), 1e-6, 100, 300, result)
            .isOk();
    const double solveSeconds = secondsSince(t0);
    hyb::hmat::BlockJacobi jacobi;
    std::fill(x.begin(), x.end(), Scalar(0));
    if (jacobi.factor(h))
      (void)hyb::hmat::gmres(
          order, product, [&](const Scalar* u, Scalar* v) { jacobi.apply(u, v); }, b.data(),
          x.data(), 1e-6, 100, 300, jacobiResult);
    state.counters["N"] = static_cast<double>(order);
    state.counters["records_s"] = recordsSeconds;
    state.counters["prepare_s"] = prepareSeconds;
    state.counters["tree_s"] = treeSeconds;
    state.counters["compress_s"] = compressSeconds;
    state.counters["product_ms"] = 1e3 * productSeconds;
    state.counters["merges"] = static_cast<double>(h.stats().merges);
    state.counters["merge_s"] = h.stats().mergeSeconds;
    state.counters["factor_s"] = f.stats().seconds;
    state.counters["solve_s"] = solveSeconds;
    state.counters["matrix_kB_per_unknown"] = h.stats().bytesPerUnknown(order) / 1e3;
    state.counters["factor_kB_per_unknown"] = f.stats().bytesPerUnknown(order) / 1e3;
    state.counters["max_rank"] = static_cast<double>(h.stats().maxRank);
    state.counters["factor_max_rank"] = static_cast<double>(f.stats().maxRank);
    state.counters["iterations"] = solved ? result.iterations : -result.iterations;
    state.counters["jacobi_iterations"] =
        jacobiResult.converged ? jacobiResult.iterations : -jacobiResult.iterations;
    state.counters["records_peak_gib"] = recordsGib;
    state.counters["entries_peak_gib"] = prepareGib;
    state.counters["peak_rss_gib"] = peakGib();
  }
}

// One thread's block kernels against its own limits: range(0) rows = cols of the block, range(1)
// its rank (0: dense, the near blocks of a surface are about 40 x 40), range(2) 1 for storage in
// float. `in_cache_GB_per_s`: the same ten blocks over and over (the kernel's arithmetic rate);
// `GB_per_s`: blocks of 200 MB in all, each in its own allocation as in the matrix, read once a
// pass (what one core's product reads); `read_GB_per_s`: a plain sum over those blocks' bytes (the
// core's reading limit).
void BM_BlockKernels(benchmark::State& state) {
  const std::size_t m = static_cast<std::size_t>(state.range(0));
  const std::size_t rank = static_cast<std::size_t>(state.range(1));
  const bool single = state.range(2) == 1;
  const std::size_t values = rank ? 2 * m * rank : m * m;
  const std::size_t bytes = values * (single ? sizeof(hyb::hmat::SingleScalar) : sizeof(Scalar));
  const std::size_t count = std::max<std::size_t>(10, 200000000 / bytes);
  std::vector<std::vector<Scalar>> blocks(single ? 0 : count);
  std::vector<std::vector<hyb::hmat::SingleScalar>> singleBlocks(single ? count : 0);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> d(-1, 1);
  for (auto& b : blocks)
    b.assign(values, Scalar(d(rng), d(rng)));
  for (auto& b : singleBlocks)
    b.assign(values, hyb::hmat::SingleScalar(static_cast<float>(d(rng)), 0.5f));
  std::vector<Scalar> x(m, Scalar(1, 0.5)), rowOut(m), colOut(m);
  const auto product = [&](const auto* a) {
    if (rank)
      hyb::hmat::lowRankProduct(a, a + m * rank, m, m, rank, x.data(), x.data(), rowOut.data(),
                                colOut.data());
    else
      hyb::hmat::blockProduct(a, m, m, x.data(), x.data(), rowOut.data(), colOut.data());
  };
  const auto run = [&](std::size_t first, std::size_t n) {
    for (std::size_t q = first; q < first + n; ++q) {
      if (single)
        product(singleBlocks[q].data());
      else
        product(blocks[q].data());
    }
    benchmark::DoNotOptimize(rowOut.data());
  };
  const auto best = [](auto&& f, int repeats) {
    double b = 1e300;
    for (int r = 0; r < repeats; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      f();
      b = std::min(b, secondsSince(t0));
    }
    return b;
  };
  double streamed = 1e300;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    run(0, count);
    const double seconds = secondsSince(t0);
    streamed = std::min(streamed, seconds);
    state.SetIterationTime(seconds);
  }
  const double inCache = best([&] { run(0, 10); }, 2000);
  const double read = best(
      [&] {
        double sum = 0;
        for (std::size_t q = 0; q < count; ++q) {
          const double* v = single ? reinterpret_cast<const double*>(singleBlocks[q].data())
                                   : reinterpret_cast<const double*>(blocks[q].data());
          const std::size_t length = bytes / sizeof(double);
          double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
          for (std::size_t i = 0; i + 4 <= length; i += 4) {
            s0 += v[i];
            s1 += v[i + 1];
            s2 += v[i + 2];
            s3 += v[i + 3];
          }
          sum += (s0 + s1) + (s2 + s3);
        }
        benchmark::DoNotOptimize(sum);
      },
      5);
  state.counters["GB_per_s"] = 1e-9 * static_cast<double>(bytes * count) / streamed;
  state.counters["in_cache_GB_per_s"] = 1e-9 * static_cast<double>(bytes * 10) / inCache;
  state.counters["read_GB_per_s"] = 1e-9 * static_cast<double>(bytes * count) / read;
}

// A compressed moment matrix (tolerance 1e-4), kept for the thread-scaling runs of one process:
// its records, entries, tree and matrix (and the same in single precision once asked for).
// `cells` per cube face of the PEC sphere at k a = 5, or (negative) per axis of the head phantom.
struct ScalingCase {
  Problem p;
  hyb::MediumConstants medium;
  hyb::hmat::MomentEntries entries;
  hyb::hmat::ClusterTree tree;
  hyb::hmat::HOptions options;
  hyb::hmat::HMatrix h, single;
  const hyb::hmat::HMatrix& singleMatrix() {
    if (single.order() == 0) {
      hyb::hmat::HOptions o = options;
      o.precision = hyb::hmat::Precision::Single;
      if (!hyb::hmat::HMatrix::build(tree, entries.function(), o, single))
        std::abort();
    }
    return single;
  }
};

ScalingCase* scalingCase(int cells) {
  static std::map<int, std::unique_ptr<ScalingCase>> cases;
  std::unique_ptr<ScalingCase>& c = cases[cells];
  if (c)
    return c.get();
  c = std::make_unique<ScalingCase>();
  if (cells > 0)
    pecSphere(cells, c->p);
  else
    headPhantom(-cells, c->p);
  c->medium = mediumOf(c->p);
  const hyb::FrequencyConstants freq = hyb::computeFrequencyConstants(c->medium, c->p.omega, 0);
  const hyb::MetalGeom* metal = c->p.hasMetal ? &c->p.metal : nullptr;
  const hyb::DielectricGeom* body = c->p.hasBody ? &c->p.dielectric : nullptr;
  if (!c->entries.prepare(metal, body, c->medium, freq, c->p.omega, 0, true))
    std::abort();
  c->tree = hyb::hmat::ClusterTree::build(hyb::hmat::supportBoxes(metal, body), 64);
  if (!hyb::hmat::HMatrix::build(c->tree, c->entries.function(), c->options, c->h))
    std::abort();
  return c.get();
}

// Thread scaling of one stage on a moment matrix: range(0) 0 the compression, 1 the product, 2 the
// hierarchical LDL^T at 1e-2 (the preconditioner), 3 the product of the matrix stored in single
// precision (half the bytes), 4 a plain sum over as many bytes as the double matrix holds (the
// machine's reading rate, the product's limit); range(1) cells per cube face of the PEC sphere
// (18 n^2 unknowns), or negative: per axis of the head phantom (-12: 11,232 unknowns); range(2)
// threads. `speedup` is against the same stage's one-thread run of
// this process (run the thread counts in one process, 1 first).
void BM_Threads(benchmark::State& state) {
  const int stage = static_cast<int>(state.range(0));
  const int cells = static_cast<int>(state.range(1));
  const int threads = static_cast<int>(state.range(2));
  ScalingCase& c = *scalingCase(cells);
  static std::map<std::pair<int, int>, double> oneThread;
#ifdef HYB_HAVE_OPENMP
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
#endif
  const std::size_t n = c.h.order();
  std::vector<Scalar> x(n), y(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = Scalar(std::cos(0.01 * static_cast<double>(i)), 0.5);
  const bool product = stage == 1 || stage == 3;
  const hyb::hmat::HMatrix& matrix = stage == 3 ? c.singleMatrix() : c.h;
  static std::vector<double> stream;
  if (stage == 4 && stream.empty())
    stream.assign(c.h.stats().storedBytes / sizeof(double), 1.0);
  const std::ptrdiff_t streamLength = static_cast<std::ptrdiff_t>(stream.size());
  double best = 1e300;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (stage == 0) {
      hyb::hmat::HMatrix h;
      if (!hyb::hmat::HMatrix::build(c.tree, c.entries.function(), c.options, h))
        state.SkipWithError("compression failed");
    } else if (product) {
      for (int r = 0; r < 10; ++r)
        matrix.multiply(x.data(), y.data());
    } else if (stage == 4) {
      // Eight sums side by side: the adds' latency hidden, the reads the only limit.
      for (int r = 0; r < 10; ++r) {
        double sum = 0;
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(static) reduction(+ : sum)
#endif
        for (std::ptrdiff_t i = 0; i < streamLength / 8; ++i) {
          const double* v = &stream[8 * static_cast<std::size_t>(i)];
          sum += ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
        }
        benchmark::DoNotOptimize(sum);
      }
    } else {
      hyb::hmat::HFactor f;
      if (!f.factor(c.tree, c.h, 1e-2))
        state.SkipWithError("factorisation failed");
    }
    const double seconds = secondsSince(t0) / (product || stage == 4 ? 10 : 1);
    best = std::min(best, seconds);
    state.SetIterationTime(seconds);
  }
#ifdef HYB_HAVE_OPENMP
  omp_set_num_threads(saved);
#endif
  const std::pair<int, int> key{stage, cells};
  if (threads == 1)
    oneThread[key] = best;
  state.counters["N"] = static_cast<double>(n);
  if (product) {
    state.counters["GB_per_s"] = 1e-9 * static_cast<double>(matrix.stats().storedBytes) / best;
    // The blocks' parts of the product, written once and read once by its final sums: bytes moved
    // besides the matrix.
    double parts = 0;
    for (const hyb::hmat::HBlock& b : matrix.blocks())
      parts += static_cast<double>(b.rows + (b.diagonal ? 0 : b.cols));
    state.counters["parts_MB"] = 1e-6 * parts * sizeof(Scalar);
  }
  if (stage == 4)
    state.counters["GB_per_s"] = 8e-9 * static_cast<double>(stream.size()) / best;
  state.counters["threads"] = threads;
  state.counters["best_s"] = best;
  if (oneThread.count(key))
    state.counters["speedup"] = oneThread[key] / best;
}

// The compressed solve end to end with each solver choice, for choosing the default: range(0) the
// problem (0 the PEC sphere at k a = 5, n cells per cube face; 1 the head phantom, a lossy
// eps_r 41.5 ball, n cells per axis), range(1) n, range(2) the choice (0 GMRES + block-Jacobi,
// 1 GMRES + hierarchical, 2 COCG + block-Jacobi, 3 COCG + hierarchical, 4 direct); four
// right-hand sides, tolerance 1e-4 (the hierarchical preconditioner's:
// HMAT_PRECONDITIONER_TOLERANCE, default 1e-2). one_rhs_s = set-up + one column's share of the
// solves.
void BM_Solvers(benchmark::State& state) {
  using hyb::hmat::PreconditionerKind;
  using hyb::hmat::SolverKind;
  const std::pair<SolverKind, PreconditionerKind> choices[] = {
      {SolverKind::Gmres, PreconditionerKind::BlockJacobi},
      {SolverKind::Gmres, PreconditionerKind::HierarchicalLU},
      {SolverKind::Cocg, PreconditionerKind::BlockJacobi},
      {SolverKind::Cocg, PreconditionerKind::HierarchicalLU},
      {SolverKind::Direct, PreconditionerKind::BlockJacobi}};
  Problem p;
  if (state.range(0) == 0)
    pecSphere(static_cast<int>(state.range(1)), p);
  else
    headPhantom(static_cast<int>(state.range(1)), p);
  const hyb::MediumConstants medium = mediumOf(p);
  const std::size_t n = (p.hasMetal ? static_cast<std::size_t>(p.metal.edgeCount) : 0) +
                        (p.hasBody ? static_cast<std::size_t>(p.dielectric.unknownCount) : 0);
  const std::size_t columns = 4;
  std::vector<double> vRe(n * columns), vIm(n * columns);
  for (std::size_t c = 0; c < columns; ++c) {
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i), phase = static_cast<double>(c);
      vRe[c * n + i] = std::cos(0.01 * t + phase);
      vIm[c * n + i] = std::sin(0.007 * t + 2 * phase);
    }
  }
  hyb::hmat::CompressedOptions options;
  options.matrix.tolerance = 1e-4;
  options.solver = choices[state.range(2)].first;
  options.preconditioner = choices[state.range(2)].second;
  if (const char* t = std::getenv("HMAT_PRECONDITIONER_TOLERANCE"))
    options.preconditionerTolerance = std::strtod(t, nullptr);
  hyb::hmat::CompressedReport report;
  for (auto _ : state) {
    std::vector<double> xRe, xIm;
    const hyb::Status s = hyb::hmat::compressedSolve(
        p.hasMetal ? &p.metal : nullptr, p.hasBody ? &p.dielectric : nullptr, medium, p.omega, 0,
        vRe.data(), vIm.data(), columns, n, options, xRe, xIm, report);
    if (!s)
      state.SkipWithError(s.message().c_str());
  }
  double iterations = 0, residual = 0;
  for (const auto& c : report.columns) {
    iterations += c.iterations;
    residual = std::max(residual, c.residual);
  }
  const double setup = report.treeSeconds + report.compressionSeconds;
  state.counters["N"] = static_cast<double>(n);
  state.counters["compress_s"] = setup;
  state.counters["factor_s"] = report.preconditionerSeconds;
  state.counters["solve_s_per_rhs"] = report.solveSeconds / columns;
  state.counters["one_rhs_s"] =
      setup + report.preconditionerSeconds + report.solveSeconds / columns;
  state.counters["four_rhs_s"] = setup + report.preconditionerSeconds + report.solveSeconds;
  state.counters["iterations_per_rhs"] = iterations / columns;
  state.counters["worst_residual"] = residual;
  state.counters["peak_rss_gib"] = peakGib();
}

// The dense solution of a problem for a smooth right-hand side, kept for the runs of one
// process: the scaled unknowns' reference.
struct DenseReference {
  std::vector<double> xRe, xIm;
  double seconds = 0;
};

const DenseReference* denseReference(int problem, int n, Problem& p,
                                     const hyb::MediumConstants& medium) {
  static std::map<std::pair<int, int>, std::unique_ptr<DenseReference>> references;
  std::unique_ptr<DenseReference>& r = references[{problem, n}];
  if (r)
    return r.get();
  r = std::make_unique<DenseReference>();
  const auto t0 = std::chrono::steady_clock::now();
  hyb::MomentMatrix z;
  hyb::FrequencyConstants freq;
  std::vector<double> scale;
  hyb::MetalGeom* metal = p.hasMetal ? &p.metal : nullptr;
  const hyb::DielectricGeom* body = p.hasBody ? &p.dielectric : nullptr;
  const std::size_t nm = p.hasMetal ? static_cast<std::size_t>(p.metal.edgeCount) : 0;
  if (!hyb::assembleMomentMatrix(metal, body, medium, p.omega, 0, z, freq) ||
      !hyb::applyDiagonalScale(z, scale, nm))
    std::abort();
  const std::size_t order = z.order();
  std::vector<double> vRe(order), vIm(order);
  for (std::size_t i = 0; i < order; ++i) {
    vRe[i] = std::cos(0.01 * static_cast<double>(i));
    vIm[i] = 0.5;
  }
  r->xRe.resize(order);
  r->xIm.resize(order);
  if (!hyb::solveScaled(z, scale, vRe.data(), vIm.data(), r->xRe.data(), r->xIm.data(), nm))
    std::abort();
  r->seconds = secondsSince(t0);
  return r.get();
}

// The compressed matrix stored in double and in single precision: range(0) the problem (0 the
// PEC sphere at k a = 5, n cells per cube face; 1 the head phantom, n cells per axis), range(1) n,
// range(2) 1 / the tolerance. Bytes per unknown of each; the single product's change against the
// double product on a random vector (relative to it); each one's solve (GMRES to a hundredth of
// the tolerance, preconditioned by the hierarchical factor at 1e-2 of that matrix) against the
// dense solve; and the product's time in each (its bytes streamed per second).
void BM_Precision(benchmark::State& state) {
  const int problem = static_cast<int>(state.range(0));
  const int cells = static_cast<int>(state.range(1));
  const double tolerance = 1.0 / static_cast<double>(state.range(2));
  Problem p;
  if (problem == 0)
    pecSphere(cells, p);
  else
    headPhantom(cells, p);
  const hyb::MediumConstants medium = mediumOf(p);
  const DenseReference& dense = *denseReference(problem, cells, p, medium);
  const hyb::FrequencyConstants freq = hyb::computeFrequencyConstants(medium, p.omega, 0);
  hyb::hmat::MomentEntries entries;
  if (!entries.prepare(p.hasMetal ? &p.metal : nullptr, p.hasBody ? &p.dielectric : nullptr,
                       medium, freq, p.omega, 0, true)) {
    state.SkipWithError("prepare failed");
    return;
  }
  const std::size_t n = entries.order();
  const auto tree = hyb::hmat::ClusterTree::build(
      hyb::hmat::supportBoxes(p.hasMetal ? &p.metal : nullptr, p.hasBody ? &p.dielectric : nullptr),
      64);
  std::mt19937_64 random(7);
  std::normal_distribution<double> normal;
  std::vector<Scalar> x(n), b(n);
  for (Scalar& v : x)
    v = Scalar(normal(random), normal(random));
  for (std::size_t i = 0; i < n; ++i)
    b[i] = entries.scale()[i] * Scalar(std::cos(0.01 * static_cast<double>(i)), 0.5);
  std::array<std::vector<Scalar>, 2> products;
  for (auto _ : state) {
    for (int single = 0; single < 2; ++single) {
      const char* name = single ? "single" : "double";
      hyb::hmat::HOptions options;
      options.tolerance = tolerance;
      options.precision = single ? hyb::hmat::Precision::Single : hyb::hmat::Precision::Double;
      hyb::hmat::HMatrix h;
      if (!hyb::hmat::HMatrix::build(tree, entries.function(), options, h)) {
        state.SkipWithError("compression failed");
        return;
      }
      products[static_cast<std::size_t>(single)].resize(n);
      double best = 1e300;
      for (int r = 0; r < 10; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        h.multiply(x.data(), products[static_cast<std::size_t>(single)].data());
        best = std::min(best, secondsSince(t0));
      }
      hyb::hmat::HFactor f;
      if (!f.factor(tree, h, 1e-2)) {
        state.SkipWithError("factorisation failed");
        return;
      }
      std::vector<Scalar> y(n, 0);
      hyb::hmat::IterativeResult result;
      const bool solved =
          hyb::hmat::gmres(
              n, [&](const Scalar* u, Scalar* v) { h.multiply(u, v); }, f.inverse(), b.data(),
              y.data(), tolerance / 100, 100, 1000, result)
              .isOk();
      double err = 0, size = 0;
      for (std::size_t i = 0; i < n; ++i) {
        err += std::norm(entries.scale()[i] * y[i] - Scalar(dense.xRe[i], dense.xIm[i]));
        size += dense.xRe[i] * dense.xRe[i] + dense.xIm[i] * dense.xIm[i];
      }
      state.counters[std::string(name) + "_kB_per_unknown"] = h.stats().bytesPerUnknown(n) / 1e3;
      state.counters[std::string(name) + "_solve_error"] = std::sqrt(err / size);
      state.counters[std::string(name) + "_iterations"] =
          solved ? result.iterations : -result.iterations;
      state.counters[std::string(name) + "_product_ms"] = 1e3 * best;
      state.counters[std::string(name) + "_GB_per_s"] =
          1e-9 * static_cast<double>(h.stats().storedBytes) / best;
    }
    double num = 0, den = 0;
    for (std::size_t i = 0; i < n; ++i) {
      num += std::norm(products[1][i] - products[0][i]);
      den += std::norm(products[0][i]);
    }
    state.counters["product_change"] = std::sqrt(num / den);
  }
  state.counters["N"] = static_cast<double>(n);
  state.counters["dense_solve_s"] = dense.seconds;
  state.counters["peak_rss_gib"] = peakGib();
}

// The reciprocal condition estimate of the scaled PEC sphere matrix at the imaginary frequency
// omega = j w c / a, by the dense path and by the compressed one (matrix and factor at the
// tolerance, far blocks tightened where the kernel grows).
double denseReciprocalCondition(hyb::MetalGeom& metal, const hyb::MediumConstants& medium,
                                double w) {
  hyb::MomentMatrix z;
  hyb::FrequencyConstants freq;
  std::vector<double> scale;
  double rcond = 0;
  if (!hyb::assembleMomentMatrix(&metal, nullptr, medium, 0, w * kC0, z, freq) ||
      !hyb::applyDiagonalScale(z, scale, z.order()) || !hyb::estimateCondition(z, rcond))
    return -1;
  return rcond;
}

double compressedReciprocalCondition(const hyb::MetalGeom& metal,
                                     const hyb::MediumConstants& medium, double w,
                                     double tolerance) {
  hyb::hmat::CompressedOptions options;
  options.matrix.leafSize = 32;
  options.matrix.tolerance = tolerance;
  hyb::hmat::CompressedReport report;
  if (!hyb::hmat::compressedCondition(&metal, nullptr, medium, 0, w * kC0, options, report))
    return -1;
  return report.rcond;
}

// The TE1 natural frequency of a PEC sphere (k a = j for the exact sphere) as the smallest
// reciprocal condition estimate along the imaginary axis, dense against compressed.
// range(0): cells per cube face; range(1): 1 / the compression tolerance.
void BM_Te1Pole(benchmark::State& state) {
  const double tolerance = 1.0 / static_cast<double>(state.range(1));
  Problem p;
  pecSphere(static_cast<int>(state.range(0)), p);
  const hyb::MediumConstants medium = mediumOf(p);
  for (auto _ : state) {
    const double dense = hyb::testing::argMin(
        [&](double w) { return denseReciprocalCondition(p.metal, medium, w); }, 0.5, 1.5, 1e-5);
    const double compressed = hyb::testing::argMin(
        [&](double w) { return compressedReciprocalCondition(p.metal, medium, w, tolerance); }, 0.5,
        1.5, 1e-5);
    state.counters["N"] = p.metal.edgeCount;
    state.counters["dense_ka_im"] = dense;
    state.counters["compressed_ka_im"] = compressed;
    state.counters["relative_difference"] = std::abs(compressed - dense) / dense;
    state.counters["dense_rcond_at_pole"] = denseReciprocalCondition(p.metal, medium, dense);
  }
}

} // namespace

BENCHMARK(BM_Te1Pole)
    ->Args({10, 10000})
    ->Args({10, 1000000})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_BlockKernels)
    ->ArgsProduct({{40, 64}, {0}, {0, 1}})
    ->ArgsProduct({{128, 512}, {8, 24}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK(BM_Threads)
    ->ArgsProduct({{0, 1, 3, 4}, {24}, {1, 2, 4, 8, 15}})
    ->ArgsProduct({{2}, {12, 24}, {1, 2, 4, 8, 15}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
// The head phantom's factor takes minutes on one thread: one run each.
BENCHMARK(BM_Threads)
    ->ArgsProduct({{2}, {-12}, {1, 4, 8, 15}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_Precision)
    ->ArgsProduct({{0}, {16, 24}, {10000, 1000000}})
    ->ArgsProduct({{1}, {8, 10}, {10000, 1000000}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_Solvers)
    ->ArgsProduct({{0}, {24, 34}, {0, 1, 2, 3, 4}})
    ->ArgsProduct({{1}, {12}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_Stages)
    ->ArgsProduct({{0}, {17, 24, 34, 48}})
    ->ArgsProduct({{1}, {8, 12, 16, 20}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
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
