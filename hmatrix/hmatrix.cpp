#include "hmatrix.hpp"

#include "coarsen.hpp"
#include "product_kernels.hpp"
#include "solver_threads.hpp"
#include "team_size.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace hyb::hmat {

bool admissible(const Cluster& s, const Cluster& t, double eta) {
  const double dist = s.box.distanceTo(t.box);
  return dist > 0 && std::min(s.box.diameter(), t.box.diameter()) <= eta * dist;
}

namespace {

void addBlock(std::vector<HBlock>& out, const Cluster& s, const Cluster& t, bool diagonal,
              bool lowRank) {
  HBlock b;
  b.row0 = s.begin;
  b.rows = s.size();
  b.col0 = t.begin;
  b.cols = t.size();
  b.diagonal = diagonal;
  b.lowRank = lowRank;
  out.push_back(std::move(b));
}

// Rows s, columns t, with s == t or every position of s after every position of t.
void visit(const ClusterTree& tree, int si, int ti, double eta, std::vector<HBlock>& out) {
  const Cluster& s = tree[si];
  const Cluster& t = tree[ti];
  if (s.size() == 0 || t.size() == 0)
    return;
  if (si == ti) {
    if (s.isLeaf()) {
      addBlock(out, s, t, true, false);
    } else {
      visit(tree, s.first, s.first, eta, out);
      visit(tree, s.second, s.first, eta, out);
      visit(tree, s.second, s.second, eta, out);
    }
    return;
  }
  if (admissible(s, t, eta)) {
    addBlock(out, s, t, false, true);
  } else if (s.isLeaf() && t.isLeaf()) {
    addBlock(out, s, t, false, false);
  } else if (s.isLeaf()) {
    visit(tree, si, t.first, eta, out);
    visit(tree, si, t.second, eta, out);
  } else if (t.isLeaf()) {
    visit(tree, s.first, ti, eta, out);
    visit(tree, s.second, ti, eta, out);
  } else {
    visit(tree, s.first, t.first, eta, out);
    visit(tree, s.first, t.second, eta, out);
    visit(tree, s.second, t.first, eta, out);
    visit(tree, s.second, t.second, eta, out);
  }
}

// The blocks' indices, costliest first (by `cost`), ties in the partition's order: threads that
// take the next block as they finish end together instead of waiting on one large block taken
// last. Each block is computed alone, so the order changes no value.
template <class Cost>
std::vector<std::size_t> costliestFirst(const std::vector<HBlock>& blocks, Cost cost) {
  std::vector<std::size_t> order(blocks.size());
  for (std::size_t q = 0; q < order.size(); ++q)
    order[q] = q;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return cost(blocks[a]) > cost(blocks[b]); });
  return order;
}

} // namespace

const char* const kPrecisionNames = "\"double\" or \"single\"";

bool precisionFromName(const std::string& name, Precision& precision) {
  if (name == "double") {
    precision = Precision::Double;
  } else if (name == "single") {
    precision = Precision::Single;
  } else {
    return false;
  }
  return true;
}

const char* precisionName(Precision precision) {
  return precision == Precision::Single ? "single" : "double";
}

namespace {

std::vector<SingleScalar> rounded(std::vector<Scalar>& values) {
  std::vector<SingleScalar> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    out[i] =
        SingleScalar(static_cast<float>(values[i].real()), static_cast<float>(values[i].imag()));
  std::vector<Scalar>().swap(values);
  return out;
}

std::vector<Scalar> widened(const std::vector<SingleScalar>& values) {
  return std::vector<Scalar>(values.begin(), values.end());
}

} // namespace

void HBlock::roundToSingle() {
  if (single)
    return;
  denseSingle = rounded(dense);
  uSingle = rounded(factors.u);
  vSingle = rounded(factors.v);
  single = true;
}

std::vector<Scalar> HBlock::denseInDouble() const {
  return single ? widened(denseSingle) : dense;
}

LowRank HBlock::factorsInDouble() const {
  if (!single)
    return factors;
  LowRank f = factors;
  f.u = widened(uSingle);
  f.v = widened(vSingle);
  return f;
}

std::vector<HBlock> partitionBlocks(const ClusterTree& tree, const HOptions& options) {
  std::vector<HBlock> blocks;
  if (!tree.clusters().empty())
    visit(tree, 0, 0, options.eta, blocks);
  return blocks;
}

MemoryEstimate estimateMemory(const std::vector<HBlock>& partition, const HOptions& options,
                              const std::vector<std::size_t>& order) {
  MemoryEstimate e;
  const double digits = options.tolerance > 0 ? std::max(0.5, -std::log10(options.tolerance)) : 16;
  const double eta = std::max(options.eta, 0.1);
  const double growth = std::pow(digits / 4, 1.5) * std::pow(eta / 2, 0.25);
  const auto rankOf = [&](double base) {
    return options.modelRank > 0 ? options.modelRank
                                 : static_cast<std::size_t>(std::ceil(base * growth));
  };
  e.rank = rankOf(16);
  // Beyond eta 4 a body's far blocks (a volume's, more of it within reach of the leaf's box)
  // gain rank faster; a surface's do not.
  e.bodyRank = rankOf(33 * std::sqrt(std::max(eta / 4, 1.0)));
  // Body unknowns before each position of the tree's order, to tell a block's kind at once.
  std::vector<std::size_t> bodyBefore(order.size() + 1, 0);
  for (std::size_t p = 0; p < order.size(); ++p)
    bodyBefore[p + 1] = bodyBefore[p] + (order[p] >= options.firstBodyUnknown ? 1 : 0);
  const auto meetsBody = [&](std::size_t first, std::size_t count) {
    return first + count < bodyBefore.size() && bodyBefore[first + count] > bodyBefore[first];
  };
  bool anyBody = false, anySurface = false;
  for (const HBlock& b : partition) {
    const std::size_t full = b.rows * b.cols;
    if (!b.lowRank) {
      e.denseValues += full;
      continue;
    }
    const bool body = meetsBody(b.row0, b.rows) || meetsBody(b.col0, b.cols);
    anyBody = anyBody || body;
    anySurface = anySurface || !body;
    const std::size_t k = body ? e.bodyRank : e.rank;
    // The build's rule: the cross approximation stops at rank m n / (m + n) and stores the block
    // whole.
    const bool whole =
        1.3 * static_cast<double>(k * (b.rows + b.cols)) >= static_cast<double>(full);
    e.lowRankValues += whole ? full : std::min(full, k * (b.rows + b.cols));
    e.wholeFarValues += whole ? full : 0;
  }
  // Ranks of a kind that no far block has are not reported.
  if (anyBody && !anySurface)
    e.rank = e.bodyRank;
  if (!anyBody || !anySurface)
    e.bodyRank = 0;
  const auto bytes = [&](bool lowRank) {
    return static_cast<double>(HBlock::storedSingle(lowRank, options) ? sizeof(SingleScalar)
                                                                      : sizeof(Scalar));
  };
  // Far blocks stored whole are dense blocks to the storage.
  e.bytes = bytes(false) * static_cast<double>(e.denseValues + e.wholeFarValues) +
            bytes(true) * static_cast<double>(e.lowRankValues - e.wholeFarValues);
  return e;
}

std::string describeRanks(const MemoryEstimate& e) {
  if (e.bodyRank == 0 || e.bodyRank == e.rank)
    return "rank " + std::to_string(e.rank) + " assumed for the far blocks";
  return "ranks " + std::to_string(e.rank) + " and " + std::to_string(e.bodyRank) +
         " on bodies assumed for the far blocks";
}

std::string gibibytes(double bytes) {
  std::ostringstream s;
  s.precision(3);
  s << bytes / 1073741824.0 << " GiB";
  return s.str();
}

double memoryBudgetBytes(const HOptions& options) {
  return options.memoryBudget > 0 ? options.memoryBudget : 0.5 * physicalMemoryBytes();
}

Status HMatrix::build(const ClusterTree& tree, const EntryFunction& entries,
                      const HOptions& options, HMatrix& out) {
  return build(tree, openEachRead(entries), options, out);
}

Status HMatrix::build(const ClusterTree& tree, const BlockOpener& open, const HOptions& options,
                      HMatrix& out) {
  if (!(options.tolerance > 0 && options.tolerance < 1)) {
    return Status::error("the compression tolerance must lie in (0, 1)");
  }
  if (!(options.eta > 0))
    return Status::error("the admissibility parameter eta must be positive");
  if (options.coarsen && !(options.coarsenShare > 0 && options.coarsenShare <= 1))
    return Status::error("the share of the tolerance before merging must lie in (0, 1]");
  out = HMatrix{};
  std::vector<HBlock> partition = partitionBlocks(tree, options);
  const double budget = memoryBudgetBytes(options);
  const MemoryEstimate estimate = estimateMemory(partition, options, tree.order());
  if (budget > 0 && estimate.bytes > budget) {
    return Status::error("the compressed matrix of " + std::to_string(tree.order().size()) +
                         " unknowns would need about " + gibibytes(estimate.bytes) + " (" +
                         describeRanks(estimate) + "), more than its memory budget of " +
                         gibibytes(budget) +
                         ": raise the budget or the tolerance, or use fewer unknowns");
  }
  out.order_ = tree.order();
  out.blocks_ = std::move(partition);
  // What the blocks hold so far; once past the budget the remaining blocks are skipped.
  std::atomic<double> stored{0.0};
  std::atomic<std::size_t> finished{0};
  const std::vector<std::size_t>& order = out.order_;
  std::vector<AcaStats> acaStats(out.blocks_.size());
  const auto toleranceOf = [&options](const HBlock& b) {
    return options.blockTolerance ? options.blockTolerance(b) : options.tolerance;
  };
  // The share of its tolerance each block's compression takes.
  std::vector<double> share(out.blocks_.size(), 1.0);
  if (options.coarsen) {
    const std::vector<bool> candidates = mergeCandidates(tree, out.blocks_);
    for (std::size_t q = 0; q < share.size(); ++q)
      share[q] = candidates[q] ? options.coarsenShare : 1.0;
  }
  // Which blocks the partition called far, and which the SVD made low-rank (1 far, 2 near).
  std::vector<bool> partitionFar(out.blocks_.size());
  for (std::size_t q = 0; q < partitionFar.size(); ++q)
    partitionFar[q] = out.blocks_[q].lowRank;
  std::vector<unsigned char> svdKind(out.blocks_.size(), 0);
  std::vector<double> svdSeconds(out.blocks_.size(), 0.0);
  const bool svdNear = options.svdNear && !options.coarsen;
  std::map<std::pair<std::size_t, std::size_t>, const Box*> boxes;
  if (svdNear) {
    for (const Cluster& c : tree.clusters())
      boxes.emplace(std::make_pair(c.begin, c.end), &c.box);
  }
  const auto separated = [&boxes](const HBlock& b) {
    return !b.diagonal &&
           boxes.at({b.row0, b.row0 + b.rows})->distanceTo(*boxes.at({b.col0, b.col0 + b.cols})) >
               0;
  };
  // Compression costs grow with the block's entries.
  const std::vector<std::size_t> largestFirst =
      costliestFirst(out.blocks_, [](const HBlock& b) { return b.rows * b.cols; });
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(out.blocks_.size());
  // Recompression's products run on the calling thread: the threads are the blocks'.
  const solver::SerialBlasScope serialBlas;
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(dynamic, 1) num_threads(threadsFor(out.blocks_.size(), 8))
#endif
  for (std::ptrdiff_t k = 0; k < count; ++k) {
    const std::size_t q = largestFirst[static_cast<std::size_t>(k)];
    HBlock& b = out.blocks_[q];
    if (budget > 0 && stored.load() > budget)
      continue;
    std::vector<std::size_t> rows(order.begin() + static_cast<std::ptrdiff_t>(b.row0),
                                  order.begin() + static_cast<std::ptrdiff_t>(b.row0 + b.rows));
    std::vector<std::size_t> cols(order.begin() + static_cast<std::ptrdiff_t>(b.col0),
                                  order.begin() + static_cast<std::ptrdiff_t>(b.col0 + b.cols));
    const std::unique_ptr<BlockEntries> entries = open(rows, cols);
    if (b.lowRank) {
      // Low rank pays only while k (m + n) < m n.
      const std::size_t maxRank = std::max<std::size_t>(1, b.rows * b.cols / (b.rows + b.cols));
      const std::uint64_t seed = 0x5eed0000ULL ^ (b.row0 * 0x100000001b3ULL) ^ b.col0;
      // The cross approximation runs a little tighter than the target; recompression then
      // trims the rank back to the tolerance.
      // A block that may merge and does not compress to its share of the tolerance is not
      // stored dense for that: it takes its whole tolerance (and no longer merges).
      const auto compress = [&] {
        const double tolerance = share[q] * toleranceOf(b);
        const bool done = crossApproximation(*entries, b.rows, b.cols, 0.25 * tolerance, maxRank,
                                             seed, b.factors, acaStats[q]);
        if (done)
          recompress(b.factors, tolerance);
        return done;
      };
      bool compressed = compress();
      if (!compressed && share[q] < 1.0) {
        share[q] = 1.0;
        compressed = compress();
      }
      b.lowRank = compressed;
    }
    if (!b.lowRank) {
      b.dense.resize(b.rows * b.cols);
      entries->all(b.dense.data());
      acaStats[q].entriesRead += b.rows * b.cols;
      const bool far = partitionFar[q];
      if (!options.coarsen && ((far && options.svdFar) || (!far && svdNear && separated(b)))) {
        const auto start = std::chrono::steady_clock::now();
        if (truncatedSvd(b.dense.data(), b.rows, b.cols, share[q] * toleranceOf(b), b.factors)) {
          b.lowRank = true;
          std::vector<Scalar>().swap(b.dense);
          svdKind[q] = far ? 1 : 2;
        }
        svdSeconds[q] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      }
    }
    // A block that may still merge is rounded after the merges.
    if (!options.coarsen && HBlock::storedSingle(b.lowRank, options))
      b.roundToSingle();
    const double bytes = static_cast<double>(b.bytes());
    double before = stored.load();
    while (!stored.compare_exchange_weak(before, before + bytes)) {
    }
    const std::size_t done = ++finished;
#ifdef HYB_HAVE_OPENMP
    const bool caller = omp_get_thread_num() == 0;
#else
    const bool caller = true;
#endif
    if (options.progress && caller)
      options.progress(done, out.blocks_.size());
  }
  if (budget > 0 && stored.load() > budget) {
    const std::size_t n = out.order_.size();
    out = HMatrix{};
    return Status::error(
        "the compressed matrix of " + std::to_string(n) + " unknowns passed its memory budget of " +
        gibibytes(budget) + " while it was built (the far blocks need higher ranks than the " +
        describeRanks(estimate) + "): raise the budget or the tolerance, or use fewer unknowns");
  }
  for (std::size_t q = 0; q < svdKind.size(); ++q) {
    out.stats_.svdBlocks += svdKind[q] ? 1 : 0;
    out.stats_.svdNearBlocks += svdKind[q] == 2 ? 1 : 0;
    out.stats_.svdSeconds += svdSeconds[q];
  }
  for (const AcaStats& a : acaStats) {
    out.stats_.entriesRead += a.entriesRead;
    out.stats_.restartsFromSamples += a.restartsFromSamples;
  }
  if (options.coarsen) {
    const auto start = std::chrono::steady_clock::now();
    const CoarsenStats merged =
        coarsen(tree, out.blocks_, toleranceOf, share, options.coarsenDense);
    out.stats_.merges = merged.merges;
    out.stats_.valuesBeforeMerges = merged.valuesBefore;
    out.stats_.mergeSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (HBlock& b : out.blocks_)
      if (HBlock::storedSingle(b.lowRank, options))
        b.roundToSingle();
  }
  out.prepareProduct();
  for (const HBlock& b : out.blocks_) {
    if (b.lowRank) {
      ++out.stats_.lowRankBlocks;
      out.stats_.maxRank = std::max(out.stats_.maxRank, b.factors.rank);
    } else {
      ++out.stats_.denseBlocks;
    }
    out.stats_.storedValues += b.values();
    out.stats_.storedBytes += b.bytes();
  }
  return Status::ok();
}

// Positions summed by one thread at a time in the product's last step: fixed, so the sums do not
// depend on the threads, and long enough that a run's list of parts stays short.
constexpr std::size_t kProductChunk = 256;

void HMatrix::prepareProduct() {
  // A product costs the stored values.
  largestFirst_ = costliestFirst(blocks_, [](const HBlock& b) { return b.values(); });
  rowPartAt_.assign(blocks_.size(), 0);
  colPartAt_.assign(blocks_.size(), 0);
  std::vector<PartSpan> spans; // in the blocks' order
  std::size_t length = 0;
  for (std::size_t q = 0; q < blocks_.size(); ++q) {
    const HBlock& b = blocks_[q];
    rowPartAt_[q] = length;
    spans.push_back({length, b.row0, b.rows});
    length += b.rows;
    colPartAt_[q] = length;
    if (!b.diagonal) {
      spans.push_back({length, b.col0, b.cols});
      length += b.cols;
    }
  }
  partsLength_ = length;
  const std::size_t runs = (order_.size() + kProductChunk - 1) / kProductChunk;
  runStart_.assign(runs + 1, 0);
  const auto eachRun = [&](const PartSpan& s, auto&& f) {
    if (s.size == 0)
      return;
    for (std::size_t c = s.first / kProductChunk; c <= (s.first + s.size - 1) / kProductChunk; ++c)
      f(c);
  };
  for (const PartSpan& s : spans)
    eachRun(s, [&](std::size_t c) { ++runStart_[c + 1]; });
  for (std::size_t c = 0; c < runs; ++c)
    runStart_[c + 1] += runStart_[c];
  runParts_.resize(runStart_[runs]);
  std::vector<std::size_t> next(runStart_.begin(), runStart_.end() - 1);
  for (const PartSpan& s : spans)
    eachRun(s, [&](std::size_t c) { runParts_[next[c]++] = s; });
}

void HMatrix::multiply(const Scalar* x, Scalar* y) const {
  const std::size_t n = order_.size();
  // Every block's two contributions (A_b x_t into rows s, A_b^T x_s into rows t) are formed
  // independently into one buffer, then added position by position in the blocks' order, so the
  // sum does not depend on the threads. The buffer is left uninitialised (a serial fill would
  // cost more than the adds): each block's kernel writes its own parts in full.
  const std::unique_ptr<double[]> storage(new double[2 * partsLength_]);
  Scalar* const parts = reinterpret_cast<Scalar*>(storage.get());
  std::vector<Scalar> xp(n);
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(blocks_.size());
  const std::ptrdiff_t positions = static_cast<std::ptrdiff_t>(n);
  const std::ptrdiff_t runs = static_cast<std::ptrdiff_t>(runStart_.size()) - 1;
#ifdef HYB_HAVE_OPENMP
  const int threads = threadsFor(stats_.storedValues, 1 << 18);
#pragma omp parallel num_threads(threads)
#endif
  {
#ifdef HYB_HAVE_OPENMP
#pragma omp for schedule(static)
#endif
    for (std::ptrdiff_t p = 0; p < positions; ++p)
      xp[static_cast<std::size_t>(p)] = x[order_[static_cast<std::size_t>(p)]];
#ifdef HYB_HAVE_OPENMP
#pragma omp for schedule(dynamic, 4)
#endif
    for (std::ptrdiff_t k = 0; k < count; ++k) {
      const std::size_t q = largestFirst_[static_cast<std::size_t>(k)];
      const HBlock& b = blocks_[q];
      const Scalar* xs = &xp[b.row0];
      const Scalar* xt = &xp[b.col0];
      Scalar* rowPart = parts + rowPartAt_[q];
      Scalar* colPart = b.diagonal ? nullptr : parts + colPartAt_[q];
      if (b.lowRank && b.single) {
        lowRankProduct(b.uSingle.data(), b.vSingle.data(), b.rows, b.cols, b.factors.rank, xt, xs,
                       rowPart, colPart);
      } else if (b.lowRank) {
        lowRankProduct(b.factors.u.data(), b.factors.v.data(), b.rows, b.cols, b.factors.rank, xt,
                       xs, rowPart, colPart);
      } else if (b.single) {
        blockProduct(b.denseSingle.data(), b.rows, b.cols, xt, xs, rowPart, colPart);
      } else {
        blockProduct(b.dense.data(), b.rows, b.cols, xt, xs, rowPart, colPart);
      }
    }
    // Each run of positions adds the parts that reach it in the blocks' order, then writes its
    // positions of y.
#ifdef HYB_HAVE_OPENMP
#pragma omp for schedule(dynamic, 1)
#endif
    for (std::ptrdiff_t c = 0; c < runs; ++c) {
      const std::size_t lo = static_cast<std::size_t>(c) * kProductChunk;
      const std::size_t hi = std::min(n, lo + kProductChunk);
      Scalar sum[kProductChunk] = {};
      for (std::size_t r = runStart_[static_cast<std::size_t>(c)];
           r < runStart_[static_cast<std::size_t>(c) + 1]; ++r) {
        const PartSpan& s = runParts_[r];
        const std::size_t from = std::max(s.first, lo), to = std::min(s.first + s.size, hi);
        const Scalar* part = parts + s.offset + (from - s.first);
        for (std::size_t p = from; p < to; ++p)
          sum[p - lo] += part[p - from];
      }
      for (std::size_t p = lo; p < hi; ++p)
        y[order_[p]] = sum[p - lo];
    }
  }
}

} // namespace hyb::hmat
