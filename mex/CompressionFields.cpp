/*
 * Translates between MATLAB structs and the compressed solver's types, in both directions. On the
 * way in, optional fields of a constants struct are checked and gathered into a set of options; on
 * the way out, a finished solve's report becomes a struct of real rows and strings. The two field
 * readers share one contract: an absent or empty field returns false and leaves the output
 * argument alone, so a caller presets the default and may ignore the result. A malformed field
 * goes to fail, and the code after such a call relies on it not returning.
 */
#include "CompressionFields.hpp"

#include "MexHost.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace hyb::mex {

namespace {

// A real double scalar field; absent or empty reads as not present.
bool optionalScalarField(const mxArray* cst, const char* f, const char* expected, double& value) {
  const mxArray* a = mxGetField(cst, 0, f);
  if (a == nullptr || mxIsEmpty(a))
    return false;
  const std::string name = std::string("const.") + f;
  // The read below takes element 0 of a full array of doubles. A sparse 1 x 1 array also counts
  // one element, but its data holds only stored nonzeros, so it is refused, as are single, integer
  // and logical values.
  if (!mxIsDouble(a) || mxIsSparse(a) || mxIsComplex(a) || mxGetNumberOfElements(a) != 1) {
    fail(name + " must be " + expected + " (got a " +
         (mxIsComplex(a) ? std::string("complex ") : std::string()) + mxGetClassName(a) +
         " array of " + std::to_string(mxGetNumberOfElements(a)) + " elements)");
  }
  value = mxGetPr(a)[0];
  return true;
}

// A character row field naming one of a set of choices; absent or empty reads as not present.
// `fromName` maps a name to the choice, `names` lists the accepted names for the message.
template <class Kind>
bool optionalChoiceField(const mxArray* cst, const char* f,
                         bool (*fromName)(const std::string&, Kind&), const char* names,
                         Kind& kind) {
  const mxArray* a = mxGetField(cst, 0, f);
  if (a == nullptr || mxIsEmpty(a))
    return false;
  const std::string name = std::string("const.") + f;
  std::string text;
  if (mxIsChar(a) && mxGetM(a) == 1) {
    // One more than the characters for the terminating zero: "abc" needs 4. With less room
    // mxGetString truncates and returns nonzero, which would leave text empty.
    std::vector<char> buffer(mxGetNumberOfElements(a) + 1);
    if (mxGetString(a, buffer.data(), buffer.size()) == 0)
      text = buffer.data();
  }
  // Empty text stands for a non-character array, several rows or a failed copy; it is refused
  // before fromName is asked, and the message then quotes no value.
  if (text.empty() || !fromName(text, kind))
    fail(name + " must be " + names + (text.empty() ? std::string() : " (got \"" + text + "\")"));
  return true;
}

mxArray* realRow(const std::vector<double>& values) {
  mxArray* a = MexHost::newReal(1, values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    MexHost::re(a)[i] = values[i];
  return a;
}

mxArray* realScalar(double v) {
  return realRow({v});
}

} // namespace

// Returns true only when const.Compression is present; without it, options stays as the caller
// passed it.
bool readCompressionFields(const mxArray* cst, hmat::CompressedOptions& options) {
  // The solver's and the storage's fields are checked even without const.Compression: a bad value
  // is never ignored.
  hmat::SolverKind solver = hmat::CompressedOptions{}.solver;
  hmat::PreconditionerKind preconditioner = hmat::CompressedOptions{}.preconditioner;
  optionalChoiceField(cst, "CompressionSolver", hmat::solverKindFromName, hmat::kSolverNames,
                      solver);
  // The preconditioner's name is checked before the solver is compared, so a bad name fails under
  // either solver. A preconditioner left at its default does not conflict with the direct solver.
  if (optionalChoiceField(cst, "CompressionPreconditioner", hmat::preconditionerKindFromName,
                          hmat::kPreconditionerNames, preconditioner) &&
      solver == hmat::SolverKind::Direct) {
    fail("const.CompressionPreconditioner does not apply to const.CompressionSolver = "
         "\"direct\" (the direct solve needs none): remove one of them");
  }
  hmat::Precision precision = hmat::Precision::Double;
  optionalChoiceField(cst, "CompressionPrecision", hmat::precisionFromName, hmat::kPrecisionNames,
                      precision);
  double tolerance = 0;
  if (!optionalScalarField(cst, "Compression", "a relative tolerance in (0, 1), e.g. 1e-4",
                           tolerance))
    return false;
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(tolerance > 0 && tolerance < 1)) {
    fail("const.Compression must be a relative tolerance in (0, 1), e.g. 1e-4 (got " +
         formatValue(tolerance) + ")");
  }
  // Starts from the defaults, so nothing the caller had in options carries over into this run.
  options = hmat::CompressedOptions{};
  options.matrix.tolerance = tolerance;
  double budget = 0;
  if (optionalScalarField(cst, "CompressionBudget", "a number of bytes", budget)) {
    if (!(budget >= 1) || !std::isfinite(budget)) {
      fail("const.CompressionBudget must be a positive, finite number of bytes (got " +
           formatValue(budget) + ")");
    }
    options.matrix.memoryBudget = budget;
  }
  options.solver = solver;
  options.preconditioner = preconditioner;
  options.matrix.precision = precision;
  if (MexHost::optionalFlagField(cst, "const", "CompressionProgress"))
    options.progress = hmat::throttledProgress(
        [](const hmat::ProgressEvent& e) {
          mexPrintf("hybmat: %s %zu/%zu %s\n", e.stage.c_str(), e.done, e.total, e.detail.c_str());
        },
        2);
  return true;
}

mxArray* compressionReport(const hmat::CompressedReport& report) {
  const char* names[] = {"Iterations",  "Residual",    "MaxRank",        "LowRankBlocks",
                         "DenseBlocks", "StoredBytes", "EstimatedBytes", "BudgetBytes",
                         "Seconds",     "Solver",      "Preconditioner"};
  // The count must match the entries of names. That array also fixes the order of the fields,
  // whatever order they are set in below.
  mxArray* s = MexHost::newStruct(names, 11);
  const bool direct = report.solver == hmat::SolverKind::Direct;
  MexHost::setField(s, "Solver", mxCreateString(hmat::solverName(report.solver)));
  MexHost::setField(s, "Preconditioner",
                    mxCreateString(direct ? "" : hmat::preconditionerName(report.preconditioner)));
  std::vector<double> iterations, residual;
  for (const hmat::ColumnReport& c : report.columns) {
    iterations.push_back(c.iterations);
    residual.push_back(c.residual);
  }
  MexHost::setField(s, "Iterations", realRow(iterations));
  MexHost::setField(s, "Residual", realRow(residual));
  MexHost::setField(s, "MaxRank", realScalar(static_cast<double>(report.stats.maxRank)));
  MexHost::setField(s, "LowRankBlocks",
                    realScalar(static_cast<double>(report.stats.lowRankBlocks)));
  MexHost::setField(s, "DenseBlocks", realScalar(static_cast<double>(report.stats.denseBlocks)));
  MexHost::setField(s, "StoredBytes", realScalar(static_cast<double>(report.stats.storedBytes)));
  MexHost::setField(s, "EstimatedBytes", realScalar(report.estimatedBytes));
  MexHost::setField(s, "BudgetBytes", realScalar(report.budgetBytes));
  // One row in the order the stages are listed here: tree, compression, preconditioner, solve.
  // Readers index it by position.
  MexHost::setField(s, "Seconds",
                    realRow({report.treeSeconds, report.compressionSeconds,
                             report.preconditionerSeconds, report.solveSeconds}));
  return s;
}

} // namespace hyb::mex
