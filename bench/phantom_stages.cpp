// Every stage of a job's solve by the compressed method, one at a time, with its time, the peak
// memory of the process during the stage and what the stage holds afterwards: mesh read, metal
// records, body elements, body tables, dielectric record, incident field, then the compressed solve
// (cluster tree, compression, preconditioner, GMRES) of the job's plane waves at its first
// frequency.
//
//   phantom_stages JOB.toml [tolerance]
//
// Tolerance 0: the records and the incident field only; "list": those and the corrections list;
// "matrix TOLERANCE [LEAF:ETA[:OPTION...] ...]": those and the compressed matrix alone for each
// leaf size and admissibility parameter (default 64:2), with its memory by level of the block tree
// and the time of a product. Options: ":m" merges blocks up the block tree (HOptions::coarsen),
// ":r" merges low-rank blocks only (no coarsenDense), ":sX" sets coarsenShare to X, ":bX" the
// matrix's memory budget to X GiB (default 5), ":c" checks the product against the exact one
// (every entry read), ":f" times the hierarchical factor at 1e-2 (the preconditioner's), ":p" stores
// the matrix in single precision, ":n" converts its far field to nested cluster bases at the
// tolerance (":n=X" at X; ":w" each block row, not each block, within it) and prints their bytes
// and the product's difference (with ":c" its error against the exact one too, with ":f" the
// GMRES solutions of both forms on one right-hand side), ":o" times computing the leaf-level
// blocks in every product instead of storing them (measureOnTheFly; ONFLY_THREADS threads beside
// one, default 4), ":d" stores every dense block dense (no truncated SVD, see HOptions::svdFar),
// ":v" takes the SVD of the near blocks that do not touch too (svdNear).
//
// PHANTOM_ETA=X sets the admissibility parameter of the whole solve's matrix.
//
// The job file is the one `hybmom run` reads (its [solver] tolerance and memory budget are used
// unless a tolerance is given here). bench/phantom_compressed.sh writes the head phantom's mesh and
// job at a given element size and runs this program on it.
#include "compressed_solve.hpp"
#include "compressed_stage.hpp"
#include "dielectric_geom.hpp"
#include "green_batch.hpp"
#include "hfactor.hpp"
#include "iterative.hpp"
#include "job.hpp"
#include "mesh_file.hpp"
#include "moment_entries.hpp"
#include "moment_matrix.hpp"
#include "nested_basis.hpp"
#include "problem.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace {

using hyb::cli::Job;
using hyb::cli::Problem;

// VmHWM / VmRSS of this process in bytes.
double statusBytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string k(key);
  while (std::getline(in, line))
    if (line.compare(0, k.size(), k) == 0)
      return 1024.0 * std::strtod(line.c_str() + k.size() + 1, nullptr);
  return 0;
}

// Resets the peak resident size, so that VmHWM is the peak of the next stage alone.
void resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

class Stages {
public:
  void start(const std::string& name) {
    end();
    name_ = name;
    resetPeak();
    t0_ = std::chrono::steady_clock::now();
  }
  void end() {
    if (name_.empty())
      return;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    const double peak = statusBytes("VmHWM:");
    peak_ = std::max(peak_, peak);
    std::printf("%-20s %9.2f s   peak %8.1f MB   held %8.1f MB\n", name_.c_str(), s, peak / 1e6,
                statusBytes("VmRSS:") / 1e6);
    std::fflush(stdout);
    name_.clear();
  }

  double peak() const { return peak_; }

private:
  double peak_ = 0;
  std::string name_;
  std::chrono::steady_clock::time_point t0_;
};

// What a pair table holds: the record's indices and the body's values (and indices, if kept).
double tableBytes(const hyb::PairTable& record, const hyb::BodyPairTable& body) {
  return 4.0 * static_cast<double>(record.first.capacity() + record.second.capacity()) +
         8.0 * static_cast<double>(body.is.capacity() + body.js.capacity() + body.value.capacity());
}

// The blocks of one kind that a product computing them on the fly would not store.
struct BlockSet {
  std::string name;
  std::vector<std::size_t> blocks; // indices into HMatrix::blocks(), largest first
};

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void setThreads(int threads) {
#ifdef HYB_HAVE_OPENMP
  omp_set_num_threads(threads);
#else
  (void)threads;
#endif
}

// y[rows] += A x[cols] and, off the diagonal, y[cols] += A^T x[rows] (positions in the tree's
// order; A m x n column-major): the part of the symmetric product a block gives.
void applyBlock(const hyb::hmat::HBlock& b, const hyb::hmat::Scalar* a, const hyb::hmat::Scalar* x,
                hyb::hmat::Scalar* y) {
  for (std::size_t j = 0; j < b.cols; ++j) {
    const hyb::hmat::Scalar xj = x[b.col0 + j];
    const hyb::hmat::Scalar* aj = a + j * b.rows;
    hyb::hmat::Scalar s = 0;
    for (std::size_t i = 0; i < b.rows; ++i) {
      y[b.row0 + i] += aj[i] * xj;
      s += aj[i] * x[b.row0 + i];
    }
    if (!b.diagonal)
      y[b.col0 + j] += s;
  }
}

// ":o": what the blocks that a leaf-level on-the-fly product would not store cost when they are
// computed in every product instead. For each set: the bytes they hold, their entries, the time
// of reading them from the entries (the compression's own reader, each block's near pairs found
// when it is opened: the values stored) and applying them and their transposes to a vector on 1
// and `threads` threads; then the same blocks as a direct sum of exp(-jkR)/R between the centres
// of the tetrahedra of their unknowns (assembly/green_batch: one Green's function a pair, four
// complex products each way), the lower bound of a kernel sum over elements.
void measureOnTheFly(const hyb::hmat::HMatrix& h, const std::vector<hyb::hmat::HBlock>& partition,
                     const hyb::hmat::MomentEntries& entries, const hyb::DielectricGeom* dielectric,
                     std::size_t firstBody, const hyb::FrequencyConstants& freq,
                     std::size_t leafSize, double productSeconds) {
  namespace hm = hyb::hmat;
  const std::vector<hm::HBlock>& blocks = h.blocks();
  const std::vector<std::size_t>& order = h.permutation();
  const std::size_t n = h.order();
  std::vector<BlockSet> sets(6);
  sets[0].name = "far, stored dense";
  sets[1].name = "far, sides <= leaf";
  sets[2].name = "far, sides <= 2 leaf";
  sets[3].name = "far, dense or <= 2 leaf";
  sets[4].name = "near";
  sets[5].name = "near + far dense/<=2leaf";
  for (std::size_t q = 0; q < blocks.size(); ++q) {
    const hm::HBlock& b = blocks[q];
    const bool far = partition[q].lowRank;
    const std::size_t side = std::max(b.rows, b.cols);
    const bool small = far && side <= 2 * leafSize;
    if (far && !b.lowRank)
      sets[0].blocks.push_back(q);
    if (far && side <= leafSize)
      sets[1].blocks.push_back(q);
    if (small)
      sets[2].blocks.push_back(q);
    if (far && (small || !b.lowRank))
      sets[3].blocks.push_back(q);
    if (!far)
      sets[4].blocks.push_back(q);
    if (!far || small || !b.lowRank)
      sets[5].blocks.push_back(q);
  }
  std::size_t allBytes = 0;
  for (const hm::HBlock& b : blocks)
    allBytes += b.bytes();
  // Tetrahedra of each unknown (in the original numbering), for the direct sum.
  std::vector<std::vector<int>> tetsOf(n);
  if (dielectric) {
    for (int t = 0; t < dielectric->tetrahedronCount; ++t)
      for (int a = 0; a < dielectric->tetUnknownCount[static_cast<std::size_t>(t)]; ++a) {
        const int u = dielectric->tetUnknown[6 * static_cast<std::size_t>(t) + a];
        if (u >= 0 && firstBody + static_cast<std::size_t>(u) < n)
          tetsOf[firstBody + static_cast<std::size_t>(u)].push_back(t);
      }
  }
  const hm::BlockOpener open = entries.opener();
  std::vector<hm::Scalar> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = hm::Scalar(std::cos(0.37 * static_cast<double>(i)),
                      std::sin(0.11 * static_cast<double>(i)));
  const int most =
      std::max(1, std::atoi(std::getenv("ONFLY_THREADS") ? std::getenv("ONFLY_THREADS") : "4"));
  std::printf("  on the fly (stored product %.1f ms, %.1f kB/N in all; entries per second per "
              "thread):\n",
              1e3 * productSeconds, static_cast<double>(allBytes) / 1e3 / static_cast<double>(n));
  for (BlockSet& set : sets) {
    std::sort(set.blocks.begin(), set.blocks.end(), [&](std::size_t a, std::size_t b) {
      return blocks[a].rows * blocks[a].cols > blocks[b].rows * blocks[b].cols;
    });
    double bytes = 0, values = 0;
    for (std::size_t q : set.blocks) {
      const hm::HBlock& b = blocks[q];
      bytes += static_cast<double>(b.bytes());
      values += static_cast<double>(b.rows * b.cols);
    }
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(set.blocks.size());
    std::printf("    %-26s %7zu blocks, %.1f kB/N stored, %.0f entries per unknown\n",
                set.name.c_str(), set.blocks.size(), bytes / 1e3 / static_cast<double>(n),
                values / static_cast<double>(n));
    // The largest difference from the stored dense values (relative to the block's norm).
    double worst = 0;
    for (int threads : {1, most}) {
      setThreads(threads);
      std::vector<std::vector<hm::Scalar>> ys(static_cast<std::size_t>(threads),
                                              std::vector<hm::Scalar>(n));
      const auto t0 = std::chrono::steady_clock::now();
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel
#endif
      {
        std::vector<hm::Scalar> a;
        std::vector<std::size_t> rows, cols;
        std::size_t me = 0;
#ifdef HYB_HAVE_OPENMP
        me = static_cast<std::size_t>(omp_get_thread_num());
#endif
        hm::Scalar* y = ys[me].data();
#ifdef HYB_HAVE_OPENMP
#pragma omp for schedule(dynamic, 1) reduction(max : worst)
#endif
        for (std::ptrdiff_t k = 0; k < count; ++k) {
          const hm::HBlock& b = blocks[set.blocks[static_cast<std::size_t>(k)]];
          rows.assign(order.begin() + static_cast<std::ptrdiff_t>(b.row0),
                      order.begin() + static_cast<std::ptrdiff_t>(b.row0 + b.rows));
          cols.assign(order.begin() + static_cast<std::ptrdiff_t>(b.col0),
                      order.begin() + static_cast<std::ptrdiff_t>(b.col0 + b.cols));
          a.resize(b.rows * b.cols);
          open(rows, cols)->all(a.data());
          applyBlock(b, a.data(), x.data(), y);
          if (threads == most && !b.lowRank) {
            const std::vector<hm::Scalar> stored = b.denseInDouble();
            double d = 0, s = 0;
            for (std::size_t e = 0; e < a.size(); ++e) {
              d += std::norm(a[e] - stored[e]);
              s += std::norm(stored[e]);
            }
            worst = std::max(worst, s > 0 ? std::sqrt(d / s) : 0.0);
          }
        }
      }
      const double dt = secondsSince(t0);
      std::printf("      entries, %2d threads: %9.1f ms, %.3g entries/s/thread, product %.1f ms "
                  "(stored %.1f ms + these)\n",
                  threads, 1e3 * dt, values / dt / threads, 1e3 * (productSeconds + dt),
                  1e3 * productSeconds);
    }
    std::printf("      recomputed dense blocks against the stored ones: largest relative "
                "difference %.2e\n",
                worst);
    std::fflush(stdout);
    if (!dielectric)
      continue;
    for (int threads : {1, most}) {
      setThreads(threads);
      double sink = 0, pairs = 0;
      const auto t0 = std::chrono::steady_clock::now();
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel reduction(+ : sink, pairs)
#endif
      {
        std::vector<int> target, source;
        std::vector<double> sx, sy, sz, gRe, gIm;
        std::vector<hm::Scalar> qs, ysrc;
#ifdef HYB_HAVE_OPENMP
#pragma omp for schedule(dynamic, 1)
#endif
        for (std::ptrdiff_t k = 0; k < count; ++k) {
          const hm::HBlock& b = blocks[set.blocks[static_cast<std::size_t>(k)]];
          const auto gather = [&](std::size_t p0, std::size_t m, std::vector<int>& tets) {
            tets.clear();
            for (std::size_t i = p0; i < p0 + m; ++i)
              tets.insert(tets.end(), tetsOf[order[i]].begin(), tetsOf[order[i]].end());
            std::sort(tets.begin(), tets.end());
            tets.erase(std::unique(tets.begin(), tets.end()), tets.end());
          };
          gather(b.row0, b.rows, target);
          gather(b.col0, b.cols, source);
          const std::size_t ns = source.size(), padded = hyb::paddedRun(ns);
          sx.assign(padded, 0);
          sy.assign(padded, 0);
          sz.assign(padded, 0);
          gRe.resize(padded);
          gIm.resize(padded);
          qs.assign(4 * ns, 0);
          ysrc.assign(4 * ns, 0);
          for (std::size_t s = 0; s < ns; ++s) {
            const double* c = dielectric->centerT + 3 * static_cast<std::size_t>(source[s]);
            sx[s] = c[0];
            sy[s] = c[1];
            sz[s] = c[2];
            for (int d = 0; d < 4; ++d)
              qs[4 * s + static_cast<std::size_t>(d)] =
                  x[(static_cast<std::size_t>(source[s]) + static_cast<std::size_t>(d)) % n];
          }
          for (int t : target) {
            const double* at = dielectric->centerT + 3 * static_cast<std::size_t>(t);
            hyb::greenRun(ns, sx.data(), sy.data(), sz.data(), at, freq.kRe, freq.kIm, true,
                          freq.attenuation, gRe.data(), gIm.data());
            hm::Scalar acc[4] = {0, 0, 0, 0}, qt[4];
            for (int d = 0; d < 4; ++d)
              qt[d] = x[(static_cast<std::size_t>(t) + static_cast<std::size_t>(d) + 1) % n];
            for (std::size_t s = 0; s < ns; ++s) {
              const hm::Scalar g(gRe[s], gIm[s]);
              for (int d = 0; d < 4; ++d) {
                acc[d] += g * qs[4 * s + static_cast<std::size_t>(d)];
                ysrc[4 * s + static_cast<std::size_t>(d)] += g * qt[d];
              }
            }
            sink += std::abs(acc[0] + acc[1] + acc[2] + acc[3]);
          }
          for (const hm::Scalar& v : ysrc)
            sink += std::abs(v);
          pairs += static_cast<double>(target.size() * ns);
        }
      }
      const double dt = secondsSince(t0);
      std::printf("      direct sum over tetrahedron centres, %2d threads: %.1f ms, %.0f pairs "
                  "per unknown, %.3g pairs/s/thread (checksum %.3g)\n",
                  threads, 1e3 * dt, pairs / static_cast<double>(n), pairs / dt / threads, sink);
    }
  }
  setThreads(most);
  std::fflush(stdout);
}

// The compressed matrix alone at each (leaf size, eta) given as "LEAF:ETA", with where its
// memory goes: per level of the block tree (by the rows' cluster size) the dense and low-rank
// blocks, their values and ranks, and the near-pair table entries that reach low-rank blocks.
int analyseMatrix(Problem& p, double omega, double tolerance,
                  const std::vector<std::string>& shapes, Stages& stages) {
  namespace hm = hyb::hmat;
  const hyb::MetalGeom* metal = p.metalRecord();
  const hyb::DielectricGeom* dielectric = p.dielectricRecord();
  stages.start("entries prepare");
  const hyb::FrequencyConstants freq = hyb::computeFrequencyConstants(p.medium, omega, 0);
  hm::MomentEntries entries;
  hyb::Status s = entries.prepare(metal, dielectric, p.medium, freq, omega, 0, true);
  stages.end();
  if (!s) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    return 4;
  }
  const std::size_t n = entries.order();
  std::printf("  near-pair index %.1f MB (%.0f bytes per unknown)\n", entries.indexBytes() / 1e6,
              static_cast<double>(entries.indexBytes()) / static_cast<double>(n));
  const std::vector<hm::Box> supports = hm::supportBoxes(metal, dielectric);
  double supportDiameter = 0;
  for (const hm::Box& b : supports)
    supportDiameter += b.diameter() / static_cast<double>(n);
  hm::Box all = supports.front();
  for (const hm::Box& b : supports)
    all.include(b);
  std::printf("  supports: mean diameter %.3g m, all of them in a box of diameter %.3g m\n",
              supportDiameter, all.diameter());
  for (const std::string& shape : shapes) {
    hm::HOptions options;
    options.tolerance = tolerance;
    options.leafSize = static_cast<std::size_t>(std::atol(shape.c_str()));
    const std::size_t colon = shape.find(':');
    if (colon != std::string::npos)
      options.eta = std::atof(shape.c_str() + colon + 1);
    options.coarsen =
        shape.find(":m") != std::string::npos || shape.find(":r") != std::string::npos;
    options.coarsenDense = shape.find(":r") == std::string::npos;
    const bool factor = shape.find(":f") != std::string::npos;
    if (shape.find(":s") != std::string::npos)
      options.coarsenShare = std::atof(shape.c_str() + shape.find(":s") + 2);
    options.memoryBudget = 5.0 * (1ull << 30);
    if (shape.find(":b") != std::string::npos)
      options.memoryBudget = std::atof(shape.c_str() + shape.find(":b") + 2) * (1ull << 30);
    if (shape.find(":p") != std::string::npos)
      options.precision = hm::Precision::Single;
    options.svdFar = shape.find(":d") == std::string::npos;
    options.svdNear = shape.find(":v") != std::string::npos;
    options.firstBodyUnknown = p.metalUnknowns();
    stages.start("compression " + shape);
    const hm::ClusterTree tree = hm::ClusterTree::build(supports, options.leafSize);
    const std::vector<hm::HBlock> partition = hm::partitionBlocks(tree, options);
    const hm::MemoryEstimate estimate = hm::estimateMemory(partition, options, tree.order());
    hm::HMatrix h;
    s = hm::HMatrix::build(tree, entries.opener(), options, h);
    stages.end();
    if (!s) {
      std::fprintf(stderr, "%s\n", s.message().c_str());
      return 4;
    }
    const hm::HStats& st = h.stats();
    double leafDiameter = 0, leaves = 0;
    for (const hm::Cluster& c : tree.clusters()) {
      if (c.isLeaf()) {
        leafDiameter += c.box.diameter();
        leaves += 1;
      }
    }
    std::printf("  %.0f leaves of mean box diameter %.3g m\n", leaves, leafDiameter / leaves);
    std::printf("  leaf %zu, eta %g, tolerance %g: %.1f kB per unknown, %zu dense and %zu low-rank "
                "blocks, largest rank %zu, %.0f entries read per unknown\n",
                options.leafSize, options.eta, tolerance, st.bytesPerUnknown(n) / 1e3,
                st.denseBlocks, st.lowRankBlocks, st.maxRank,
                static_cast<double>(st.entriesRead) / static_cast<double>(n));
    std::printf("  %zu blocks stored as the truncated SVD of their dense values (%zu near), the "
                "SVDs %.2f s summed over the threads\n",
                st.svdBlocks, st.svdNearBlocks, st.svdSeconds);
    std::printf("  estimate before compressing %.1f kB per unknown (%s), stored %.1f: %.2f of it\n",
                estimate.bytes / 1e3 / static_cast<double>(n), hm::describeRanks(estimate).c_str(),
                st.bytesPerUnknown(n) / 1e3,
                estimate.bytes / (st.bytesPerUnknown(n) * static_cast<double>(n)));
    if (options.coarsen)
      std::printf(
          "  merged %zu block-tree nodes in %.2f s: %.1f kB per unknown before the merges\n",
          st.merges, st.mergeSeconds,
          16e-3 * static_cast<double>(st.valuesBeforeMerges) / static_cast<double>(n));
    double productSeconds = 0;
    {
      std::vector<hm::Scalar> x(n, hm::Scalar(1, 0.5)), y(n);
      const auto t0 = std::chrono::steady_clock::now();
      const int products = 10;
      for (int k = 0; k < products; ++k)
        h.multiply(x.data(), y.data());
      const double dt =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf("  product %.1f ms\n", 1e3 * dt / products);
      productSeconds = dt / products;
    }
    if (shape.find(":o") != std::string::npos)
      measureOnTheFly(h, partition, entries, dielectric, p.metalUnknowns(), freq, options.leafSize,
                      productSeconds);
    std::unique_ptr<hm::NestedMatrix> nested;
    if (shape.find(":n") != std::string::npos) {
      // The far field in nested cluster bases at the matrix's tolerance: its bytes beside the
      // H-matrix's, and its product against the H-matrix's.
      hm::NestedOptions nestedOptions;
      nestedOptions.tolerance = tolerance;
      nestedOptions.eta = options.eta;
      nestedOptions.blockNorms = shape.find(":w") == std::string::npos;
      nestedOptions.precision = options.precision;
      if (shape.find(":n=") != std::string::npos)
        nestedOptions.tolerance = std::atof(shape.c_str() + shape.find(":n=") + 3);
      nested = std::make_unique<hm::NestedMatrix>();
      stages.start("nested bases " + shape);
      const hyb::Status ns = hm::NestedMatrix::build(tree, h, nestedOptions, *nested);
      stages.end();
      if (!ns) {
        std::fprintf(stderr, "%s\n", ns.message().c_str());
        return 4;
      }
      const hm::NestedStats& nst = nested->stats();
      const double perN = 1e-3 / static_cast<double>(n);
      const bool single = options.precision == hm::Precision::Single;
      const double valueBytes = single ? 8.0 : 16.0;
      std::printf("  nested bases at %g (%zu levels, %.1f s): near %.1f kB/N; far in the H-matrix "
                  "%.1f kB/N (%zu blocks, %zu of them stored dense); nested %.1f kB/N = leaf "
                  "bases %.1f + transfers %.1f + couplings %.1f; largest rank %zu\n",
                  nestedOptions.tolerance, nst.levels, nst.seconds,
                  perN * static_cast<double>(nst.nearBytes),
                  perN * static_cast<double>(nst.farBytesInH), nst.farBlocks,
                  nst.farBlocksStoredDense, perN * nst.nestedBytes(single),
                  perN * valueBytes * static_cast<double>(nst.leafBasisValues),
                  perN * valueBytes * static_cast<double>(nst.transferValues),
                  perN * valueBytes * static_cast<double>(nst.couplingValues), nst.maxRank);
      std::printf("  H^2 total %.1f kB/N (double %.1f, single %.1f with the near field as stored) "
                  "against the H-matrix's %.1f\n",
                  perN * (static_cast<double>(nst.nearBytes) + nst.nestedBytes(single)),
                  perN * (static_cast<double>(nst.nearBytes) * (single ? 2.0 : 1.0) +
                          nst.nestedBytes(false)),
                  perN * (static_cast<double>(nst.nearBytes) * (single ? 1.0 : 0.5) +
                          nst.nestedBytes(true)),
                  st.bytesPerUnknown(n) / 1e3);
      std::printf("  with each far block the cheaper of its coupling and the H-matrix's block: "
                  "%.1f kB/N in all\n",
                  perN * (static_cast<double>(nst.nearBytes) +
                          valueBytes * static_cast<double>(nst.leafBasisValues +
                                                           nst.transferValues +
                                                           nst.cheaperFarValues)));
      std::printf("    depth clusters  mean size  mean rank  largest | bases kB/N | far blocks  "
                  "couplings kB/N  in the H-matrix kB/N\n");
      for (std::size_t l = 0; l < nst.byLevel.size(); ++l) {
        const hm::NestedLevel& lv = nst.byLevel[l];
        std::printf("    %5zu %8zu %10.1f %10.1f %8zu | %10.2f | %10zu %15.2f %21.2f\n", l,
                    lv.clusters, static_cast<double>(lv.unknowns) / static_cast<double>(lv.clusters),
                    static_cast<double>(lv.rankSum) / static_cast<double>(lv.clusters), lv.maxRank,
                    perN * valueBytes * static_cast<double>(lv.basisValues), lv.farBlocks,
                    perN * valueBytes * static_cast<double>(lv.couplingValues),
                    perN * valueBytes * static_cast<double>(lv.farValuesInH));
      }
      std::vector<hm::Scalar> x(n), yh(n), y2(n);
      for (std::size_t i = 0; i < n; ++i)
        x[i] = hm::Scalar(std::cos(0.37 * static_cast<double>(i)),
                          std::sin(static_cast<double>(i * i % 97)));
      h.multiply(x.data(), yh.data());
      const auto t0 = std::chrono::steady_clock::now();
      nested->multiply(x.data(), y2.data());
      const double dt =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      double d = 0, sz = 0;
      for (std::size_t i = 0; i < n; ++i) {
        d += std::norm(y2[i] - yh[i]);
        sz += std::norm(yh[i]);
      }
      std::printf("  H^2 product %.1f ms, against the H-matrix's: relative difference %.2e\n",
                  1e3 * dt, std::sqrt(d / sz));
    }
    if (shape.find(":c") != std::string::npos) {
      // The product against the exact one, the matrix's rows read from the entries in panels.
      std::vector<hm::Scalar> x(n), y(n), exact(n, 0);
      for (std::size_t i = 0; i < n; ++i)
        x[i] = hm::Scalar(std::cos(0.37 * static_cast<double>(i)),
                          std::sin(static_cast<double>(i * i % 97)));
      h.multiply(x.data(), y.data());
      std::vector<std::size_t> every(n);
      for (std::size_t i = 0; i < n; ++i)
        every[i] = i;
      const hm::EntryFunction read = entries.function();
      const std::size_t panel = 32;
      const auto t0 = std::chrono::steady_clock::now();
      const std::ptrdiff_t panels = static_cast<std::ptrdiff_t>((n + panel - 1) / panel);
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(dynamic, 1)
#endif
      for (std::ptrdiff_t q = 0; q < panels; ++q) {
        const std::size_t r0 = static_cast<std::size_t>(q) * panel;
        const std::size_t rows = std::min(panel, n - r0);
        std::vector<hm::Scalar> a(rows * n);
        read(every.data() + r0, rows, every.data(), n, a.data());
        for (std::size_t j = 0; j < n; ++j)
          for (std::size_t i = 0; i < rows; ++i)
            exact[r0 + i] += a[i + j * rows] * x[j];
      }
      double d = 0, sz = 0;
      for (std::size_t i = 0; i < n; ++i) {
        d += std::norm(y[i] - exact[i]);
        sz += std::norm(exact[i]);
      }
      std::printf("  product against the exact one: relative error %.2e (%.0f s)\n",
                  std::sqrt(d / sz),
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      if (nested) {
        std::vector<hm::Scalar> y2(n);
        nested->multiply(x.data(), y2.data());
        double d2 = 0;
        for (std::size_t i = 0; i < n; ++i)
          d2 += std::norm(y2[i] - exact[i]);
        std::printf("  H^2 product against the exact one: relative error %.2e\n",
                    std::sqrt(d2 / sz));
      }
    }
    if (factor) {
      hm::HFactor f;
      const hyb::Status fs = f.factor(tree, h, 1e-2);
      std::printf("  factor at 1e-2: %s, %.1f s, %.1f kB per unknown, largest rank %zu\n",
                  fs ? "ok" : fs.message().c_str(), f.stats().seconds,
                  f.stats().bytesPerUnknown(n) / 1e3, f.stats().maxRank);
      if (fs && nested) {
        // GMRES on a random right-hand side with the H-matrix and with the H^2 product, both
        // preconditioned by this factor: how far apart the two solutions are.
        std::vector<hm::Scalar> b(n), xh(n, 0), x2(n, 0);
        for (std::size_t i = 0; i < n; ++i)
          b[i] = hm::Scalar(std::sin(1.3 * static_cast<double>(i)),
                            std::cos(static_cast<double>(i * i % 89)));
        const hm::LinearOperator pre = [&f](const hm::Scalar* x, hm::Scalar* y) { f.solve(x, y); };
        hm::IterativeResult rh, r2;
        const hyb::Status gh = hm::gmres(
            n, [&h](const hm::Scalar* x, hm::Scalar* y) { h.multiply(x, y); }, pre, b.data(),
            xh.data(), 1e-6, 50, 200, rh);
        const hyb::Status g2 = hm::gmres(
            n, [&nested](const hm::Scalar* x, hm::Scalar* y) { nested->multiply(x, y); }, pre,
            b.data(), x2.data(), 1e-6, 50, 200, r2);
        double d = 0, sz = 0;
        for (std::size_t i = 0; i < n; ++i) {
          d += std::norm(x2[i] - xh[i]);
          sz += std::norm(xh[i]);
        }
        std::printf("  GMRES to 1e-6: H-matrix %d iterations (%s), H^2 %d (%s); solutions apart by "
                    "%.2e of the H-matrix's\n",
                    rh.iterations, gh ? "converged" : "not converged", r2.iterations,
                    g2 ? "converged" : "not converged", std::sqrt(d / sz));
      }
    }
    std::fflush(stdout);
    struct Level {
      std::size_t dense = 0, lowRank = 0, denseValues = 0, lowRankValues = 0, fullValues = 0;
      std::size_t rankSum = 0, maxRank = 0, nearBlocks = 0, nearPairs = 0;
      std::size_t far = 0, farStoredDense = 0, farStored = 0, farEstimated = 0;
    };
    std::vector<Level> levels(64);
    const std::vector<std::size_t>& order = h.permutation();
    // Merged blocks replace the partition's: the far blocks' columns then stay empty.
    const bool samePartition = h.stats().merges == 0;
    // PHANTOM_BLOCKS=FILE: one line per block (rows, cols, far in the partition, stored low-rank,
    // rank, stored values), for fitting the memory model.
    std::FILE* dump =
        std::getenv("PHANTOM_BLOCKS") ? std::fopen(std::getenv("PHANTOM_BLOCKS"), "a") : nullptr;
    if (dump) {
      std::fprintf(dump, "# N %zu leaf %zu eta %g tolerance %g\n", n, options.leafSize, options.eta,
                   tolerance);
      for (std::size_t q = 0; q < h.blocks().size(); ++q) {
        const hm::HBlock& b = h.blocks()[q];
        std::fprintf(dump, "%zu %zu %d %d %zu %zu\n", b.rows, b.cols,
                     samePartition && partition[q].lowRank ? 1 : 0, b.lowRank ? 1 : 0,
                     b.lowRank ? b.factors.rank : 0, b.values());
      }
      std::fclose(dump);
    }
    for (std::size_t q = 0; q < h.blocks().size(); ++q) {
      const hm::HBlock& b = h.blocks()[q];
      std::size_t l = 0;
      while ((std::size_t{1} << (l + 1)) <= b.rows)
        ++l;
      Level& v = levels[l];
      if (samePartition && partition[q].lowRank) {
        // The far blocks of the partition: what the estimate assumed and what they hold.
        ++v.far;
        v.farStoredDense += !b.lowRank;
        v.farStored += b.values();
        v.farEstimated +=
            hm::estimateMemory(std::vector<hm::HBlock>(1, partition[q]), options, tree.order())
                .lowRankValues;
      }
      if (b.lowRank) {
        ++v.lowRank;
        v.lowRankValues += b.values();
        v.fullValues += b.rows * b.cols;
        v.rankSum += b.factors.rank;
        v.maxRank = std::max(v.maxRank, b.factors.rank);
        const std::size_t near =
            entries.nearPairs(order.data() + b.row0, b.rows, order.data() + b.col0, b.cols);
        v.nearBlocks += near > 0;
        v.nearPairs += near;
      } else {
        ++v.dense;
        v.denseValues += b.values();
      }
    }
    std::printf("    rows >=  dense: blocks  kB/N | low-rank: blocks  kB/N  mean rank  largest  "
                "share of full | near pairs in low-rank blocks (blocks) | far blocks: stored "
                "dense, kB/N stored, estimated\n");
    for (std::size_t l = 0; l < levels.size(); ++l) {
      const Level& v = levels[l];
      if (v.dense + v.lowRank == 0)
        continue;
      const double kb = 16e-3 / static_cast<double>(n);
      std::printf(
          "    %7zu  %13zu %5.1f | %16zu %5.1f %10.1f %8zu %14.3f | %zu (%zu) | %zu of %zu, "
          "%.1f, %.1f\n",
          std::size_t{1} << l, v.dense, kb * static_cast<double>(v.denseValues), v.lowRank,
          kb * static_cast<double>(v.lowRankValues),
          v.lowRank ? static_cast<double>(v.rankSum) / static_cast<double>(v.lowRank) : 0.0,
          v.maxRank,
          v.fullValues ? static_cast<double>(v.lowRankValues) / static_cast<double>(v.fullValues)
                       : 0.0,
          v.nearPairs, v.nearBlocks, v.farStoredDense, v.far, kb * static_cast<double>(v.farStored),
          kb * static_cast<double>(v.farEstimated));
    }
    std::fflush(stdout);
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s JOB.toml [tolerance]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  Job job;
  hyb::Status s = hyb::cli::parseJob(text.str(), path, job);
  if (!s) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    return 3;
  }
  const bool listOnly = argc > 2 && std::string(argv[2]) == "list";
  const bool matrixOnly = argc > 3 && std::string(argv[2]) == "matrix";
  const bool recordsOnly = listOnly || matrixOnly || (argc > 2 && std::atof(argv[2]) == 0);
  if (argc > 2 && !recordsOnly)
    job.compressionTolerance = std::atof(argv[2]);
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty())
    folder = ".";
  const double f = job.frequencies.front();
  const double start = statusBytes("VmRSS:");
  const auto wall0 = std::chrono::steady_clock::now();

  Stages stages;
  auto problem = std::make_unique<Problem>();
  Problem& p = *problem;
  stages.start("mesh read");
  s = hyb::cli::readBodies(job, folder, p,
                           [](const std::string& line) { std::printf("  %s\n", line.c_str()); });
  hyb::cli::closeMeshReader();
  if (s) {
    stages.start("metal records");
    s = hyb::cli::buildMetalRecords(job, p);
  }
  if (s)
    s = hyb::cli::buildBodyRecords(job, p, f, [&](const char* step) { stages.start(step); });
  stages.end();
  if (!s) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    return 4;
  }
  const std::size_t n = p.unknowns();
  std::printf("  N = %zu (metal %zu, dielectric %d), %d tetrahedra, %d faces with charge\n", n,
              p.metalUnknowns(), p.dielectric.unknownCount, p.dielectric.tetrahedronCount,
              p.dielectric.faceCount);
  const hyb::DielectricGeom& d = p.dielectric;
  const double tables = tableBytes(d.tetPairs, p.body.tt) + tableBytes(d.facePairs, p.body.ff) +
                        tableBytes(d.triTetPairs, p.body.Tt) +
                        tableBytes(d.triFacePairs, p.body.tF);
  std::printf("  tables: TT %d pairs (%.1f per tetrahedron), FF %d (%.1f per face), Tt %d, tF %d; "
              "%.1f MB (%.0f bytes per unknown)\n",
              d.tetPairs.length, d.tetPairs.length / std::max(1.0, 1.0 * d.tetrahedronCount),
              d.facePairs.length, d.facePairs.length / std::max(1.0, 1.0 * d.faceCount),
              d.triTetPairs.length, d.triFacePairs.length, tables / 1e6,
              tables / static_cast<double>(std::max<std::size_t>(n, 1)));

  stages.start("incident field");
  std::vector<hyb::PlaneWave> waves;
  for (const hyb::cli::PlaneWaveJob& w : job.planeWaves)
    waves.push_back(w.wave);
  std::vector<double> vRe, vIm;
  s = hyb::cli::planeWaveExcitation(p, waves, f, vRe, vIm);
  stages.end();
  if (!s) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    return 4;
  }
  const double records = statusBytes("VmRSS:") - start;
  std::printf("  records and right-hand sides: %.1f MB held (%.0f bytes per unknown)\n",
              records / 1e6, records / static_cast<double>(n));
  if (p.hasBody() && listOnly) {
    // The near-pair corrections as listDielectricCorrections lists them (the entries on demand
    // compute them block by block and hold no list).
    stages.start("corrections list");
    const double omega = 2 * 3.141592653589793 * f;
    hyb::EntryList list;
    hyb::listDielectricCorrections(p.dielectric, p.medium,
                                   hyb::computeFrequencyConstants(p.medium, omega, 0),
                                   p.metalUnknowns(), list);
    stages.end();
    std::vector<std::uint64_t> keys(list.row.size());
    for (std::size_t k = 0; k < keys.size(); ++k)
      keys[k] = static_cast<std::uint64_t>(list.row[k]) * n + list.col[k];
    std::sort(keys.begin(), keys.end());
    const std::size_t distinct =
        static_cast<std::size_t>(std::unique(keys.begin(), keys.end()) - keys.begin());
    std::printf("  corrections: %zu entries listed (%.0f per unknown, %.1f MB), %zu distinct\n",
                list.row.size(), static_cast<double>(list.row.size()) / static_cast<double>(n),
                32e-6 * static_cast<double>(list.row.size()), distinct);
  }
  if (matrixOnly) {
    std::vector<std::string> shapes(argv + 4, argv + argc);
    if (shapes.empty())
      shapes.push_back("64:2");
    const int code =
        analyseMatrix(p, 2 * 3.141592653589793 * f, std::atof(argv[3]), shapes, stages);
    std::printf("peak of the process %.1f MB (%.0f bytes per unknown)\n", stages.peak() / 1e6,
                stages.peak() / static_cast<double>(n));
    return code;
  }
  if (recordsOnly) {
    std::printf("peak of the process %.1f MB (%.0f bytes per unknown)\n", stages.peak() / 1e6,
                stages.peak() / static_cast<double>(n));
    return 0;
  }

  // The job's own choices (tolerance, budget, solver, preconditioner, precision).
  hyb::hmat::CompressedOptions options = hyb::cli::compressedOptions(job);
  // PHANTOM_ETA=X: the admissibility parameter of the solve's matrix (the job has none).
  if (const char* eta = std::getenv("PHANTOM_ETA"))
    options.matrix.eta = std::atof(eta);
  options.progress = hyb::hmat::throttledProgress(
      [&](const hyb::hmat::ProgressEvent& e) {
        static std::string current;
        if (e.stage != current) {
          current = e.stage;
          stages.start(e.stage);
        }
        if (e.stage == "solve" && !e.detail.empty())
          std::printf("  %s\n", e.detail.c_str());
      },
      30);
  std::vector<double> xRe, xIm;
  hyb::hmat::CompressedReport report;
  const double omega = 2 * 3.141592653589793 * f;
  s = hyb::hmat::compressedSolve(p.metalRecord(), p.dielectricRecord(), p.medium, omega, 0,
                                 vRe.data(), vIm.data(), waves.size(), 0, options, xRe, xIm,
                                 report);
  stages.end();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  std::printf("  compressed: tolerance %g, eta %g, %s precision, %.3g kB per unknown (%.3g GB; "
              "estimated %.3g GB), largest rank %zu, %zu low-rank and %zu dense blocks\n",
              options.matrix.tolerance, options.matrix.eta,
              hyb::hmat::precisionName(options.matrix.precision),
              report.stats.bytesPerUnknown(report.order) / 1e3,
              1e-9 * static_cast<double>(report.stats.storedBytes), report.estimatedBytes / 1e9,
              report.stats.maxRank, report.stats.lowRankBlocks, report.stats.denseBlocks);
  std::printf("  stages: tree %.2f s, compression %.2f s, preconditioner %.2f s, solve %.2f s\n",
              report.treeSeconds, report.compressionSeconds, report.preconditionerSeconds,
              report.solveSeconds);
  for (std::size_t c = 0; c < report.columns.size(); ++c)
    std::printf("  column %zu: %d iterations, residual %.3g\n", c + 1, report.columns[c].iterations,
                report.columns[c].residual);
  std::printf("total %.1f s, peak of the process %.1f MB (%.0f bytes per unknown)\n", wall,
              stages.peak() / 1e6, stages.peak() / static_cast<double>(n));
  if (!s) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    return 4;
  }
  return 0;
}
