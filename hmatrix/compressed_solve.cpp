#include "compressed_solve.hpp"

#include "coupling_band.hpp"

#include "hfactor.hpp"
#include "moment_entries.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace hyb::hmat {

namespace {

constexpr double kHuge = 1e300;

Box emptyBox() {
  Box b;
  for (int d = 0; d < 3; ++d) {
    b.lo[d] = kHuge;
    b.hi[d] = -kHuge;
  }
  return b;
}

void includePoint(Box& b, const double* x) {
  for (int d = 0; d < 3; ++d) {
    b.lo[d] = std::min(b.lo[d], x[d]);
    b.hi[d] = std::max(b.hi[d], x[d]);
  }
}

// The box of tetrahedron t: its centre and its quadrature points, every point at which the
// entries evaluate the kernel there (the one-point rule at the centre, the listed pairs'
// quadrature; the static means of the near pairs are tabulated). Boxes of the whole tetrahedra
// (the circumradius about the centre) made the head phantom's unknowns' boxes 1.9x wider and its
// matrix 19 % larger at N 13,380, with no near pair in a low-rank block either way.
Box tetrahedronBox(const DielectricGeom& g, std::size_t t) {
  Box b = emptyBox();
  includePoint(b, g.centerT + 3 * t);
  const std::size_t nT = static_cast<std::size_t>(g.orderT);
  for (std::size_t k = 0; k < nT; ++k)
    includePoint(b, g.pointsT + 3 * (nT * t + k));
  return b;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void report(const ProgressFunction& progress, const std::string& stage, std::size_t done,
            std::size_t total, const std::string& detail) {
  if (progress)
    progress(ProgressEvent{stage, done, total, detail});
}

std::string threeDigits(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", v);
  return text;
}

} // namespace

const char* const kSolverNames = "\"gmres\", \"cocg\" or \"direct\"";
const char* const kPreconditionerNames = "\"block-jacobi\", \"hierarchical\" or \"auto\"";

namespace {

constexpr std::pair<SolverKind, const char*> kSolvers[] = {
    {SolverKind::Gmres, "gmres"}, {SolverKind::Cocg, "cocg"}, {SolverKind::Direct, "direct"}};
constexpr std::pair<PreconditionerKind, const char*> kPreconditioners[] = {
    {PreconditionerKind::BlockJacobi, "block-jacobi"},
    {PreconditionerKind::HierarchicalLU, "hierarchical"},
    {PreconditionerKind::Automatic, "auto"}};

template <class Kind, std::size_t N>
bool kindFromName(const std::pair<Kind, const char*> (&table)[N], const std::string& name,
                  Kind& kind) {
  for (const auto& entry : table) {
    if (name == entry.second) {
      kind = entry.first;
      return true;
    }
  }
  return false;
}

template <class Kind, std::size_t N>
const char* nameOf(const std::pair<Kind, const char*> (&table)[N], Kind kind) {
  for (const auto& entry : table) {
    if (entry.first == kind)
      return entry.second;
  }
  return "?";
}

} // namespace

bool solverKindFromName(const std::string& name, SolverKind& kind) {
  return kindFromName(kSolvers, name, kind);
}
bool preconditionerKindFromName(const std::string& name, PreconditionerKind& kind) {
  return kindFromName(kPreconditioners, name, kind);
}
const char* solverName(SolverKind kind) {
  return nameOf(kSolvers, kind);
}
const char* preconditionerName(PreconditionerKind kind) {
  return nameOf(kPreconditioners, kind);
}

PreconditionerKind preconditionerFor(const CompressedOptions& options, std::size_t columns,
                                     bool dielectric) {
  if (options.preconditioner != PreconditionerKind::Automatic)
    return options.preconditioner;
  return dielectric || columns >= kHierarchicalFromColumns ? PreconditionerKind::HierarchicalLU
                                                           : PreconditionerKind::BlockJacobi;
}

double growingKernelTolerance(double tolerance, double kIm, const Box& rows, const Box& cols) {
  if (!(kIm > 0))
    return tolerance;
  double farthest = 0;
  for (int d = 0; d < 3; ++d) {
    const double span = std::max(rows.hi[d] - cols.lo[d], cols.hi[d] - rows.lo[d]);
    farthest += span * span;
  }
  const double spread = std::sqrt(farthest) - rows.distanceTo(cols);
  return std::max(1e-13, tolerance * std::exp(-kIm * std::max(0.0, spread)));
}

ProgressFunction throttledProgress(ProgressFunction report, double seconds) {
  struct State {
    std::string stage;
    std::size_t shown = 0;
    std::chrono::steady_clock::time_point last;
  };
  auto state = std::make_shared<State>();
  return [report = std::move(report), seconds, state](const ProgressEvent& e) {
    const auto now = std::chrono::steady_clock::now();
    if (e.stage == state->stage) {
      const bool last = e.done == e.total;
      if (last ? e.done == state->shown
               : std::chrono::duration<double>(now - state->last).count() < seconds)
        return;
    }
    state->stage = e.stage;
    state->shown = e.done;
    state->last = now;
    report(e);
  };
}

std::vector<Box> supportBoxes(const MetalGeom* metal, const DielectricGeom* dielectric) {
  const std::size_t nm = metal ? static_cast<std::size_t>(metal->edgeCount) : 0;
  const std::size_t nd = dielectric ? static_cast<std::size_t>(dielectric->unknownCount) : 0;
  std::vector<Box> boxes(nm + nd, emptyBox());
  for (std::size_t e = 0; e < nm; ++e) {
    const EdgeIncidence& inc = metal->incidence;
    for (int t : {inc.plusTriangle[e], inc.minusTriangle[e]}) {
      const std::size_t ts = static_cast<std::size_t>(t);
      // Vertex v of the triangle is its centroid less the rho vector of v.
      for (std::size_t v = 0; v < 3; ++v) {
        double x[3];
        for (std::size_t d = 0; d < 3; ++d)
          x[d] = metal->pointsFC[3 * ts + d] - metal->pointsFCRho[9 * ts + 3 * v + d];
        includePoint(boxes[e], x);
      }
    }
  }
  if (!dielectric)
    return boxes;
  const DielectricGeom& g = *dielectric;
  for (std::size_t t = 0; t < static_cast<std::size_t>(g.tetrahedronCount); ++t) {
    const Box tet = tetrahedronBox(g, t);
    for (int a = 0; a < g.tetUnknownCount[t]; ++a) {
      const std::size_t q =
          static_cast<std::size_t>(g.tetUnknown[kBasisSlots * t + static_cast<std::size_t>(a)]);
      boxes[nm + q].include(tet);
    }
  }
  const std::size_t nF = static_cast<std::size_t>(g.orderF);
  for (std::size_t f = 0; f < static_cast<std::size_t>(g.faceCount); ++f) {
    for (int a = 0; a < g.faceUnknownCount[f]; ++a) {
      Box& b = boxes[nm + static_cast<std::size_t>(
                              g.faceUnknown[kBasisSlots * f + static_cast<std::size_t>(a)])];
      includePoint(b, g.centerF + 3 * f);
      for (std::size_t k = 0; k < nF; ++k)
        includePoint(b, g.pointsF + 3 * (nF * f + k));
    }
  }
  // An unknown on no element (a record the builders never make) gets the box of the origin.
  for (Box& b : boxes) {
    if (b.lo[0] > b.hi[0])
      b = Box{};
  }
  return boxes;
}

Status checkCompressedOptions(const CompressedOptions& options) {
  const HOptions& m = options.matrix;
  if (!(m.tolerance > 0 && m.tolerance < 1)) {
    return Status::error("the compression tolerance must be a number in (0, 1), not " +
                         formatValue(m.tolerance));
  }
  if (!(m.eta > 0) || !std::isfinite(m.eta))
    return Status::error("the admissibility parameter eta must be positive, not " +
                         formatValue(m.eta));
  if (m.leafSize < 1)
    return Status::error("the leaf size must be at least 1");
  if (!(m.memoryBudget >= 0) || !std::isfinite(m.memoryBudget)) {
    return Status::error("the memory budget must be a positive number of bytes (0: half the "
                         "machine's memory), not " +
                         formatValue(m.memoryBudget));
  }
  if (!(options.solveTolerance >= 0 && options.solveTolerance < 1)) {
    return Status::error("the GMRES tolerance must lie in (0, 1) (0: a tenth of the compression "
                         "tolerance), not " +
                         formatValue(options.solveTolerance));
  }
  if (!(options.preconditionerTolerance > 0 && options.preconditionerTolerance < 1)) {
    return Status::error("the preconditioner tolerance must lie in (0, 1), not " +
                         formatValue(options.preconditionerTolerance));
  }
  if (options.restart < 1 || options.maxIterations < 1 || options.jacobiIterations < 1)
    return Status::error("GMRES needs a restart length and iteration limits of at least 1");
  return Status::ok();
}

namespace {

// What a compressed computation holds beside the matrix itself, for the memory check.
struct MemoryItem {
  std::string what;
  double bytes = 0;
};

// What the matrix compressed to a given tolerance is estimated to hold, in bytes.
using MatrixBytesAt = std::function<double(double tolerance)>;

struct Compressed {
  ClusterTree tree;
  HMatrix h;
  std::vector<double> scale;
};

// What the compressed entries hold beside the matrix: with the accurate fill of metal with a
// dielectric body, the coupling's graded rule (its band's corrections).
std::vector<MemoryItem> entryRuleItems(const MetalGeom* metal, const DielectricGeom* dielectric,
                                       const MediumConstants& medium) {
  if (!medium.accurateFill || !metal || metal->edgeCount == 0 || !dielectric ||
      dielectric->unknownCount == 0)
    return {};
  return {{"the coupling's graded rule",
           static_cast<double>(CouplingRule::estimateBytes(*metal, *dielectric))}};
}

// The cluster tree and partition; then, before any entry is computed, the memory check of the
// matrix with the `extra` items the caller will hold beside it (given the partition); then the
// entries and the compression.
Status compress(const MetalGeom* metal, const DielectricGeom* dielectric,
                const MediumConstants& medium, double omegaRe, double omegaIm,
                const CompressedOptions& options,
                const std::function<std::vector<MemoryItem>(const std::vector<HBlock>&,
                                                            const MatrixBytesAt&)>& extra,
                Compressed& c, CompressedReport& out) {
  HYB_RETURN_IF_ERROR(checkCompressedOptions(options));
  const std::size_t n = out.order;
  const ProgressFunction& progress = options.progress;
  auto started = std::chrono::steady_clock::now();
  report(progress, "supports", 0, 1, "cluster tree of " + std::to_string(n) + " unknowns");
  c.tree = ClusterTree::build(supportBoxes(metal, dielectric), options.matrix.leafSize);
  const std::vector<HBlock> partition = partitionBlocks(c.tree, options.matrix);
  out.treeSeconds = seconds(started);

  // The metal unknowns come first: the rest are a body's, whose far blocks have higher ranks.
  HOptions model = options.matrix;
  model.firstBodyUnknown = metal ? static_cast<std::size_t>(metal->edgeCount) : 0;
  out.matrixEstimate = estimateMemory(partition, model, c.tree.order());
  out.estimatedBytes = out.matrixEstimate.bytes;
  // The hierarchical factor at a tolerance holds about what the matrix compressed to it holds, in
  // double whatever the matrix's precision.
  const MatrixBytesAt bytesAt = [&](double tolerance) {
    HOptions at = model;
    at.tolerance = tolerance;
    at.precision = Precision::Double;
    return estimateMemory(partition, at, c.tree.order()).bytes;
  };
  std::string items;
  std::vector<MemoryItem> held = extra(partition, bytesAt);
  for (const MemoryItem& item : entryRuleItems(metal, dielectric, medium))
    held.push_back(item);
  for (const MemoryItem& item : held) {
    out.estimatedBytes += item.bytes;
    items += ", " + item.what + " " + gibibytes(item.bytes);
  }
  out.budgetBytes = memoryBudgetBytes(options.matrix);
  const auto overBudget = [&] {
    return Status::error("the compressed solve of " + std::to_string(n) +
                         " unknowns would need about " + gibibytes(out.estimatedBytes) +
                         " (the matrix " + gibibytes(out.matrixEstimate.bytes) + " with " +
                         describeRanks(out.matrixEstimate) + items +
                         "), more than its memory budget of " + gibibytes(out.budgetBytes) +
                         ": raise the budget or the tolerance, or use fewer unknowns");
  };
  if (out.budgetBytes > 0 && out.estimatedBytes > out.budgetBytes)
    return overBudget();

  started = std::chrono::steady_clock::now();
  const std::string blocksLine = std::to_string(partition.size()) + " blocks at tolerance " +
                                 formatValue(options.matrix.tolerance);
  report(progress, "compression", 0, partition.size(), blocksLine);
  const FrequencyConstants freq = computeFrequencyConstants(medium, omegaRe, omegaIm);
  MomentEntries entries;
  HYB_RETURN_IF_ERROR(entries.prepare(metal, dielectric, medium, freq, omegaRe, omegaIm, true));
  // The metal's accurate rule holds tables known once the entries are ready: counted before the
  // compression allocates the matrix.
  if (const std::size_t accurate = entries.metalAccurateBytes()) {
    out.estimatedBytes += static_cast<double>(accurate);
    items += ", the metal's accurate rule " + gibibytes(static_cast<double>(accurate));
    if (out.budgetBytes > 0 && out.estimatedBytes > out.budgetBytes)
      return overBudget();
  }
  HOptions matrixOptions = model;
  matrixOptions.progress = [&](std::size_t done, std::size_t total) {
    report(progress, "compression", done, total, blocksLine);
  };
  // At a growing complex frequency each far block gets the tolerance of its own spread of
  // distances (growingKernelTolerance), from its two clusters' boxes.
  std::map<std::pair<std::size_t, std::size_t>, const Box*> clusterBoxes;
  if (freq.kIm > 0) {
    for (const Cluster& cluster : c.tree.clusters())
      clusterBoxes.emplace(std::make_pair(cluster.begin, cluster.end), &cluster.box);
    matrixOptions.blockTolerance = [&](const HBlock& b) {
      return growingKernelTolerance(options.matrix.tolerance, freq.kIm,
                                    *clusterBoxes.at({b.row0, b.row0 + b.rows}),
                                    *clusterBoxes.at({b.col0, b.col0 + b.cols}));
    };
  }
  HYB_RETURN_IF_ERROR(HMatrix::build(c.tree, entries.opener(), matrixOptions, c.h));
  c.scale = entries.scale();
  out.stats = c.h.stats();
  out.compressionSeconds = seconds(started);
  report(progress, "compression", partition.size(), partition.size(), blocksLine);
  return Status::ok();
}

double diagonalLeafBytes(const std::vector<HBlock>& partition) {
  double bytes = 0;
  for (const HBlock& b : partition) {
    if (b.diagonal)
      bytes += static_cast<double>(b.rows * b.cols * sizeof(Scalar) + b.rows * sizeof(std::size_t));
  }
  return bytes;
}

} // namespace

Status compressedSolve(const MetalGeom* metal, const DielectricGeom* dielectric,
                       const MediumConstants& medium, double omegaRe, double omegaIm,
                       const double* vRe, const double* vIm, std::size_t columns, std::size_t ldv,
                       const CompressedOptions& options, std::vector<double>& xRe,
                       std::vector<double>& xIm, CompressedReport& out) {
  out = CompressedReport{};
  const std::size_t nm = metal ? static_cast<std::size_t>(metal->edgeCount) : 0;
  const std::size_t nd = dielectric ? static_cast<std::size_t>(dielectric->unknownCount) : 0;
  const std::size_t n = nm + nd;
  out.order = n;
  if (ldv == 0)
    ldv = n;
  HYB_RETURN_IF_ERROR(checkCompressedOptions(options));
  xRe.assign(n * columns, 0.0);
  xIm.assign(n * columns, 0.0);
  if (n == 0)
    return Status::ok();
  const ProgressFunction& progress = options.progress;

  const bool direct = options.solver == SolverKind::Direct;
  PreconditionerKind kind = preconditionerFor(options, columns, nd > 0);
  // The automatic choice of block-Jacobi keeps the hierarchical factor in reserve.
  const bool fallback = !direct && options.preconditioner == PreconditionerKind::Automatic &&
                        kind == PreconditionerKind::BlockJacobi;
  out.solver = options.solver;
  out.preconditioner = kind;
  // The direct solve refines its result by a short GMRES on the factor's solve.
  const int restart = direct ? std::min(options.restart, 20) : options.restart;
  // Beside the matrix: the factor or preconditioner, the Krylov vectors, the solution.
  const auto extra = [&](const std::vector<HBlock>& partition, const MatrixBytesAt& bytesAt) {
    std::vector<MemoryItem> items;
    if (columns == 0)
      return items;
    if (direct || options.estimateCondition)
      items.push_back({"the factor", bytesAt(options.matrix.tolerance)});
    if (!direct) {
      const double jacobiBytes = diagonalLeafBytes(partition);
      const double factorBytes = bytesAt(options.preconditionerTolerance);
      items.push_back({"the preconditioner", kind != PreconditionerKind::BlockJacobi ? factorBytes
                                             : fallback ? std::max(jacobiBytes, factorBytes)
                                                        : jacobiBytes});
    }
    const double vectors = options.solver == SolverKind::Cocg ? 6 : restart + 6.0;
    items.push_back(
        {"the solver's vectors", vectors * static_cast<double>(n * sizeof(Scalar)) +
                                     static_cast<double>(2 * n * columns * sizeof(double))});
    return items;
  };
  Compressed m;
  HYB_RETURN_IF_ERROR(
      compress(metal, dielectric, medium, omegaRe, omegaIm, options, extra, m, out));
  if (columns == 0)
    return Status::ok();
  const HMatrix& h = m.h;

  auto started = std::chrono::steady_clock::now();
  HFactor factor;
  if (direct || options.estimateCondition) {
    report(progress, "factorisation", 0, 1, "");
    HYB_RETURN_IF_ERROR(factor.factor(m.tree, h, options.matrix.tolerance));
    if (options.estimateCondition) {
      out.rcond = reciprocalCondition(h, factor);
      out.logAbsDet = factor.logAbsDeterminant();
    }
    report(progress, "factorisation", 1, 1, "");
    if (!direct)
      factor = HFactor{}; // the preconditioner comes next
  }
  LinearOperator preconditioner;
  BlockJacobi jacobi;
  // The loose hierarchical factor as the preconditioner (chosen, or taking over from block-Jacobi).
  const auto useFactor = [&]() -> Status {
    HYB_RETURN_IF_ERROR(factor.factor(m.tree, h, options.preconditionerTolerance));
    preconditioner = factor.inverse();
    return Status::ok();
  };
  if (!direct)
    report(progress, "preconditioner", 0, 1, "");
  if (direct) {
    preconditioner = factor.inverse();
  } else if (kind == PreconditionerKind::BlockJacobi) {
    HYB_RETURN_IF_ERROR(jacobi.factor(h));
    preconditioner = [&jacobi](const Scalar* x, Scalar* y) { jacobi.apply(x, y); };
  } else {
    HYB_RETURN_IF_ERROR(useFactor());
  }
  if (!direct)
    report(progress, "preconditioner", 1, 1, "");
  out.preconditionerSeconds = seconds(started);

  started = std::chrono::steady_clock::now();
  const double tolerance =
      options.solveTolerance > 0 ? options.solveTolerance : 0.1 * options.matrix.tolerance;
  const std::vector<double>& d = m.scale;
  std::vector<Scalar> b(n), y(n);
  Status outcome = Status::ok();
  double switchSeconds = 0; // of the hierarchical factor when it takes over from block-Jacobi
  const std::string method = options.solver == SolverKind::Cocg ? "COCG" : "GMRES";
  for (std::size_t c = 0; c < columns; ++c) {
    for (std::size_t i = 0; i < n; ++i)
      b[i] = d[i] * Scalar(vRe[c * ldv + i], vIm ? vIm[c * ldv + i] : 0.0);
    if (direct)
      factor.solve(b.data(), y.data());
    else
      std::fill(y.begin(), y.end(), Scalar(0));
    const std::string column = "column " + std::to_string(c + 1) + " of " + std::to_string(columns);
    int applications = 0;
    const LinearOperator a = [&](const Scalar* x, Scalar* z) {
      h.multiply(x, z);
      if (++applications % 10 == 0)
        report(progress, "solve", c, columns,
               column + ": " + std::to_string(applications) + " products");
    };
    const auto iterate = [&](int most, IterativeResult& result) {
      return options.solver == SolverKind::Cocg
                 ? cocg(n, a, preconditioner, b.data(), y.data(), tolerance, most, result)
                 : gmres(n, a, preconditioner, b.data(), y.data(), tolerance, restart, most,
                         result);
    };
    IterativeResult result;
    const bool trial = fallback && kind == PreconditionerKind::BlockJacobi &&
                       options.jacobiIterations < options.maxIterations;
    Status solved = iterate(trial ? options.jacobiIterations : options.maxIterations, result);
    if (!solved && trial) {
      // Block-Jacobi stalled: this column goes on from its iterate with the hierarchical factor,
      // and so do the ones after it.
      const IterativeResult stalled = result;
      report(progress, "preconditioner", 0, 1,
             "block-Jacobi reached " + threeDigits(stalled.residual) + " after " +
                 std::to_string(stalled.iterations) +
                 " iterations: the hierarchical factor takes over");
      const auto again = std::chrono::steady_clock::now();
      jacobi = BlockJacobi{};
      HYB_RETURN_IF_ERROR(useFactor());
      kind = PreconditionerKind::HierarchicalLU;
      out.preconditioner = kind;
      const double factorSeconds = seconds(again);
      out.preconditionerSeconds += factorSeconds;
      switchSeconds += factorSeconds;
      report(progress, "preconditioner", 1, 1, "");
      solved = iterate(options.maxIterations - stalled.iterations, result);
      result.iterations += stalled.iterations;
    }
    out.columns.push_back({result.iterations, result.residual});
    for (std::size_t i = 0; i < n; ++i) {
      const Scalar x = d[i] * y[i];
      xRe[c * n + i] = x.real();
      xIm[c * n + i] = x.imag();
    }
    report(progress, "solve", c + 1, columns,
           column + ": " + std::to_string(result.iterations) + " iterations, residual " +
               threeDigits(result.residual));
    if (!solved && outcome) {
      outcome = Status::error(method + (direct ? " refining the direct solve" : "") +
                              " did not converge for " + column + " (to " + formatValue(tolerance) +
                              "): " + solved.message());
    }
  }
  out.solveSeconds = seconds(started) - switchSeconds;
  return outcome;
}

Status compressedCondition(const MetalGeom* metal, const DielectricGeom* dielectric,
                           const MediumConstants& medium, double omegaRe, double omegaIm,
                           const CompressedOptions& options, CompressedReport& out) {
  out = CompressedReport{};
  out.order = (metal ? static_cast<std::size_t>(metal->edgeCount) : 0) +
              (dielectric ? static_cast<std::size_t>(dielectric->unknownCount) : 0);
  HYB_RETURN_IF_ERROR(checkCompressedOptions(options));
  out.rcond = 1; // an empty matrix, as the dense estimate says
  if (out.order == 0)
    return Status::ok();
  const auto extra = [&](const std::vector<HBlock>&, const MatrixBytesAt& bytesAt) {
    return std::vector<MemoryItem>{{"the factor", bytesAt(options.matrix.tolerance)}};
  };
  Compressed m;
  HYB_RETURN_IF_ERROR(
      compress(metal, dielectric, medium, omegaRe, omegaIm, options, extra, m, out));
  const auto started = std::chrono::steady_clock::now();
  report(options.progress, "factorisation", 0, 1, "");
  HFactor factor;
  HYB_RETURN_IF_ERROR(factor.factor(m.tree, m.h, options.matrix.tolerance));
  out.rcond = reciprocalCondition(m.h, factor);
  out.logAbsDet = factor.logAbsDeterminant();
  out.preconditionerSeconds = seconds(started);
  report(options.progress, "factorisation", 1, 1, "");
  return Status::ok();
}

} // namespace hyb::hmat
