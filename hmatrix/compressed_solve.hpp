// The moment-matrix solve in compressed form, from the same records as the dense path: the support
// boxes, the cluster tree, the memory check, the hierarchical matrix of the scaled system, a
// preconditioner and GMRES for every right-hand side, with progress for each long stage.
#pragma once

#include "cluster_tree.hpp"
#include "constants.hpp"
#include "dielectric_geom.hpp"
#include "hmatrix.hpp"
#include "iterative.hpp"
#include "metal_geom.hpp"

#include <functional>
#include <string>
#include <vector>

namespace hyb::hmat {

enum class PreconditionerKind {
  BlockJacobi,    // LU of the diagonal leaves
  HierarchicalLU, // a loose hierarchical LDL^T of the whole compressed matrix
  // Block-Jacobi for a metal problem of fewer than kHierarchicalFromColumns right-hand sides, the
  // hierarchical LDL^T otherwise: its factorisation costs about what one block-Jacobi solve costs
  // on a PEC sphere (N 10,368, 15 threads: 2.8 s against 3.4 s, 497 iterations) and leaves a few
  // iterations per right-hand side (at twice the peak memory), and block-Jacobi GMRES does not
  // converge on a lossy ball of 11,000 unknowns in 3,000 iterations.
  Automatic,
};
constexpr std::size_t kHierarchicalFromColumns = 2;

enum class SolverKind {
  Gmres,  // restarted GMRES with the preconditioner
  Cocg,   // complex symmetric CG with the (symmetric) preconditioner
  Direct, // the hierarchical LDL^T at the compression tolerance, refined by GMRES on its solve
};

// The names hosts and job files give the choices: "gmres", "cocg", "direct"; "block-jacobi",
// "hierarchical", "auto" (Automatic) (case matters). False for any other name.
bool solverKindFromName(const std::string& name, SolverKind& kind);
bool preconditionerKindFromName(const std::string& name, PreconditionerKind& kind);
const char* solverName(SolverKind kind);
const char* preconditionerName(PreconditionerKind kind);
// The accepted names in one phrase each, for messages.
extern const char* const kSolverNames;
extern const char* const kPreconditionerNames;

// Relative tolerance of a far block at a growing complex frequency (Im k > 0: the kernel
// exp(-jkR)/R grows as exp(Im k R)). Across a block whose pairs lie between dmin and dmax apart the
// entries differ by up to exp(Im k (dmax - dmin)); the block's tolerance is tightened by that
// factor so that its smallest entries, not only its largest, keep the relative tolerance:
// tolerance exp(-Im k (dmax - dmin)), never below 1e-13. Decaying or real k: `tolerance`.
double growingKernelTolerance(double tolerance, double kIm, const Box& rows, const Box& cols);

// One report of a long stage: "supports", "compression", "preconditioner", "solve" or
// "factorisation"; `done` of
// `total` units (blocks, columns), and a line for people ("column 2 of 3: 40 iterations").
struct ProgressEvent {
  std::string stage;
  std::size_t done = 0, total = 0;
  std::string detail;
};
using ProgressFunction = std::function<void(const ProgressEvent&)>;

// Passes on to `report` the first and the last event of every stage and at most one event every
// `seconds` in between: a readable log of a long solve.
ProgressFunction throttledProgress(ProgressFunction report, double seconds);

struct CompressedOptions {
  HOptions matrix;           // compression tolerance, eta, leaf size, memory budget
  double solveTolerance = 0; // GMRES relative residual; 0: a tenth of the compression tolerance
  int restart = 300;         // GMRES basis size; its (restart + 1) N values count in the budget
  int maxIterations = 3000;  // operator applications per right-hand side
  SolverKind solver = SolverKind::Gmres;
  // Of GMRES and COCG (the direct solver has none): by the problem and its right-hand sides.
  PreconditionerKind preconditioner = PreconditionerKind::Automatic;
  double preconditionerTolerance = 1e-2; // truncation of the hierarchical LU preconditioner
  // With "auto" and block-Jacobi: the iterations a right-hand side may take before the solve turns
  // to the hierarchical factor (from the iterate reached), because block-Jacobi GMRES can stall
  // on metal too (a small almond: 3e-3 after 3,000 iterations).
  int jacobiIterations = 1500;
  // compressedSolve also estimates the condition (report.rcond, logAbsDet) as compressedCondition
  // does, from the same compressed matrix (the direct solver's factor serves both).
  bool estimateCondition = false;
  ProgressFunction progress; // may be empty; called on the calling thread only
};

struct ColumnReport {
  int iterations = 0;
  double residual = 0; // ||D v - Z' y|| / ||D v|| of the scaled compressed system, from Z' itself
};

// The preconditioner a solve of `columns` right-hand sides uses (Automatic resolved), with or
// without dielectric unknowns.
PreconditionerKind preconditionerFor(const CompressedOptions& options, std::size_t columns,
                                     bool dielectric);

struct CompressedReport {
  std::size_t order = 0;
  SolverKind solver = SolverKind::Gmres;
  PreconditionerKind preconditioner = PreconditionerKind::BlockJacobi; // the one used
  double budgetBytes = 0;
  double estimatedBytes = 0; // matrix + GMRES basis + preconditioner, before any entry is read
  MemoryEstimate matrixEstimate;
  HStats stats;
  std::vector<ColumnReport> columns;
  double treeSeconds = 0, compressionSeconds = 0, preconditionerSeconds = 0, solveSeconds = 0;
  double rcond = 0, logAbsDet = 0; // compressedCondition only
};

// The box of every unknown's support, metal edges first (their two triangles), then the
// dielectric unknowns (the tetrahedra and faces they live on).
std::vector<Box> supportBoxes(const MetalGeom* metal, const DielectricGeom* dielectric);

// Checks the options a caller gave (each message names the option).
Status checkCompressedOptions(const CompressedOptions& options);

// Solves Z X = V in compressed form for `columns` right-hand sides (column c of vRe/vIm starts at
// c * ldv, ldv 0 meaning N; vIm may be null), X = D y with Z' y = D V and D the diagonal scaling
// of the dense path. The memory the whole solve needs is estimated first and refused, naming the
// estimate and the budget, before any entry is computed. A column that GMRES does not bring to the
// tolerance is an error giving its iterations and residual (x and the report then hold the best
// iterate). Either record may be null. With columns 0 the matrix is built and nothing is solved.
Status compressedSolve(const MetalGeom* metal, const DielectricGeom* dielectric,
                       const MediumConstants& medium, double omegaRe, double omegaIm,
                       const double* vRe, const double* vIm, std::size_t columns, std::size_t ldv,
                       const CompressedOptions& options, std::vector<double>& xRe,
                       std::vector<double>& xIm, CompressedReport& report);

// The reciprocal 1-norm condition estimate of the scaled matrix in compressed form, from its
// hierarchical LDL^T at the compression tolerance (report.rcond; report.logAbsDet is log |det| of
// the scaled matrix). The memory of the matrix and its factor is checked first, as for the solve.
Status compressedCondition(const MetalGeom* metal, const DielectricGeom* dielectric,
                           const MediumConstants& medium, double omegaRe, double omegaIm,
                           const CompressedOptions& options, CompressedReport& report);

} // namespace hyb::hmat
