#include "solve_stage.hpp"

#include "driver.hpp"
#include "moment_matrix.hpp"
#include "solve.hpp"

namespace hyb::cli {

namespace {

class LocalSolveStage : public SolveStage {
public:
  LocalSolveStage(std::function<void(const char*)> stage, std::function<void(const char*)> step,
                  std::function<void(double)> fraction)
      : stage_(std::move(stage)), step_(std::move(step)), fraction_(std::move(fraction)) {}

  Status condition(const SystemRecords& s, double omegaRe, double omegaIm, double& rcond) override {
    MomentMatrix z;
    std::vector<double> scale;
    HYB_RETURN_IF_ERROR(fill(s, omegaRe, omegaIm, z, scale));
    stage_("factorisation");
    return estimateCondition(z, rcond, fraction_);
  }

  Status solveFactored(const SystemRecords& s, double omega, const std::vector<double>& vRe,
                       const std::vector<double>& vIm, std::size_t columns,
                       std::vector<double>& xRe, std::vector<double>& xIm, double* rcond) override {
    MomentMatrix z;
    std::vector<double> scale;
    HYB_RETURN_IF_ERROR(fill(s, omega, 0, z, scale));
    stage_("factorisation");
    const std::size_t n = z.order();
    xRe.assign(n * columns, 0.0);
    xIm.assign(n * columns, 0.0);
    if (n == 0 || columns == 0)
      return rcond ? estimateCondition(z, *rcond, fraction_) : Status::ok();
    return solveScaled(z, scale, vRe.data(), vIm.data(), xRe.data(), xIm.data(), metalCount(s),
                       columns, n, rcond, fraction_);
  }

private:
  static std::size_t metalCount(const SystemRecords& s) {
    return s.metal ? static_cast<std::size_t>(s.metal->edgeCount) : 0;
  }

  Status fill(const SystemRecords& s, double omegaRe, double omegaIm, MomentMatrix& z,
              std::vector<double>& scale) {
    stage_("fill");
    FrequencyConstants freq;
    HYB_RETURN_IF_ERROR(
        assembleMomentMatrix(s.metal, s.dielectric, s.medium, omegaRe, omegaIm, z, freq, step_));
    return applyDiagonalScale(z, scale, metalCount(s));
  }

  std::function<void(const char*)> stage_, step_;
  std::function<void(double)> fraction_;
};

} // namespace

std::unique_ptr<SolveStage> makeLocalSolveStage(std::function<void(const char*)> stage,
                                                std::function<void(const char*)> step,
                                                std::function<void(double)> fraction) {
  return std::make_unique<LocalSolveStage>(std::move(stage), std::move(step), std::move(fraction));
}

} // namespace hyb::cli
