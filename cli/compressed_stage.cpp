/*
 * Runs a job's solves and condition estimates through the compressed-matrix library and turns its
 * progress events into the stage, fraction and note callbacks. The constructor hooks one lambda
 * into the stored options, so both entry points report along the same path and share the state
 * that tells a new stage from a repeated one. A small mapping function takes the options from the
 * job, and a factory hands the stage out behind its interface.
 */
#include "compressed_stage.hpp"

#include <cstdio>

namespace hyb::cli {

namespace {

class CompressedSolveStage : public SolveStage {
public:
  CompressedSolveStage(hmat::CompressedOptions options, std::function<void(const char*)> stage,
                       std::function<void(double)> fraction,
                       std::function<void(const std::string&)> note)
      : options_(std::move(options)), stage_(std::move(stage)), fraction_(std::move(fraction)),
        note_(std::move(note)) {
    // The lambda captures this and is stored in a member, so the object must stay at its address;
    // make_unique builds it in place. A progress callback already present in the passed options is
    // replaced.
    options_.progress = [this](const hmat::ProgressEvent& e) {
      if (e.stage != current_) {
        current_ = e.stage;
        columnsShown_ = 0;
        stage_(current_.c_str());
      }
      if (fraction_ && e.total > 0)
        fraction_(static_cast<double>(e.done) / static_cast<double>(e.total));
      // The figures of every column as it ends.
      if (e.stage == "solve" && e.done > columnsShown_) {
        // Keeps the highest count noted, so events with done = 1, 1, 2 give two notes; a new stage
        // starts again from 0.
        columnsShown_ = e.done;
        note_("  " + e.detail);
      }
    };
  }

  Status condition(const SystemRecords& s, double omegaRe, double omegaIm, double& rcond) override {
    // Clearing the name makes the first event of this call count as a new stage, even when the
    // previous call ended in a stage of the same name.
    current_.clear();
    hmat::CompressedReport report;
    HYB_RETURN_IF_ERROR(hmat::compressedCondition(s.metal, s.dielectric, s.medium, omegaRe, omegaIm,
                                                  options_, report));
    // Reached on success only: a failed estimate leaves rcond as the caller set it.
    rcond = report.rcond;
    return Status::ok();
  }

  Status solveFactored(const SystemRecords& s, double omega, const std::vector<double>& vRe,
                       const std::vector<double>& vIm, std::size_t columns,
                       std::vector<double>& xRe, std::vector<double>& xIm, double* rcond) override {
    current_.clear();
    hmat::CompressedReport report;
    // One compression serves the condition estimate and the solve.
    hmat::CompressedOptions options = options_;
    // Set on a copy, so a request for the estimate in one call does not carry over to the next.
    options.estimateCondition = rcond != nullptr;
    const Status solved =
        hmat::compressedSolve(s.metal, s.dielectric, s.medium, omega, 0, vRe.data(), vIm.data(),
                              columns, 0, options, xRe, xIm, report);
    if (rcond)
      *rcond = report.rcond;
    // The size line depends on stored values, not on the status, so a solve that failed after
    // compression can still report it.
    if (report.stats.storedValues > 0) {
      char line[240];
      const bool direct = options_.solver == hmat::SolverKind::Direct;
      std::snprintf(line, sizeof line,
                    "compressed matrix: %.3g kB per unknown (%.3g GB; estimated %.3g GB), largest "
                    "rank %zu; solver %s%s%s",
                    report.stats.bytesPerUnknown(report.order) / 1e3,
                    1e-9 * static_cast<double>(report.stats.storedBytes),
                    report.estimatedBytes / 1e9, report.stats.maxRank,
                    hmat::solverName(options_.solver), direct ? "" : ", preconditioner ",
                    direct ? "" : hmat::preconditionerName(options_.preconditioner));
      note_(std::string("  ") + line);
    }
    return solved;
  }

private:
  hmat::CompressedOptions options_;
  std::function<void(const char*)> stage_;
  std::function<void(double)> fraction_;
  std::function<void(const std::string&)> note_;
  std::string current_;
  std::size_t columnsShown_ = 0;
};

} // namespace

hmat::CompressedOptions compressedOptions(const Job& job) {
  hmat::CompressedOptions options;
  options.matrix.tolerance = job.compressionTolerance;
  options.matrix.memoryBudget = job.memoryBudget;
  options.solver = job.solver;
  options.preconditioner = job.preconditioner;
  options.matrix.precision = job.precision;
  return options;
}

std::unique_ptr<SolveStage> makeCompressedSolveStage(hmat::CompressedOptions options,
                                                     std::function<void(const char*)> stage,
                                                     std::function<void(double)> fraction,
                                                     std::function<void(const std::string&)> note) {
  return std::make_unique<CompressedSolveStage>(std::move(options), std::move(stage),
                                                std::move(fraction), std::move(note));
}

} // namespace hyb::cli
