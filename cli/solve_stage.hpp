// The solve stage of a job behind one small interface: the local one fills, scales and factorises
// on this machine through the assembly driver; a distributed one can take its place without the
// job program changing.
#pragma once

#include "arrays.hpp"
#include "constants.hpp"
#include "dielectric_geom.hpp"
#include "metal_geom.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hyb::cli {

// The records of one system (either may be null) and the medium.
struct SystemRecords {
  MetalGeom* metal = nullptr;
  const DielectricGeom* dielectric = nullptr;
  MediumConstants medium;
};

class SolveStage {
public:
  virtual ~SolveStage() = default;
  // Reciprocal condition estimate of the scaled matrix at omega_re + j omega_im.
  virtual Status condition(const SystemRecords& system, double omegaRe, double omegaIm,
                           double& rcond) = 0;
  // X = Z^-1 V at the real angular frequency omega for `columns` right-hand sides (N x columns,
  // column-major), from one factorisation.
  Status solve(const SystemRecords& system, double omega, const std::vector<double>& vRe,
               const std::vector<double>& vIm, std::size_t columns, std::vector<double>& xRe,
               std::vector<double>& xIm) {
    return solveFactored(system, omega, vRe, vIm, columns, xRe, xIm, nullptr);
  }
  // solve() and the condition estimate at the same real frequency.
  Status solveWithCondition(const SystemRecords& system, double omega,
                            const std::vector<double>& vRe, const std::vector<double>& vIm,
                            std::size_t columns, std::vector<double>& xRe, std::vector<double>& xIm,
                            double& rcond) {
    return solveFactored(system, omega, vRe, vIm, columns, xRe, xIm, &rcond);
  }

protected:
  // The solve, and with `rcond` the condition estimate too: from the same factorisation where
  // the stage can, else through condition().
  virtual Status solveFactored(const SystemRecords& system, double omega,
                               const std::vector<double>& vRe, const std::vector<double>& vIm,
                               std::size_t columns, std::vector<double>& xRe,
                               std::vector<double>& xIm, double* rcond) = 0;
};

// `stage(name)` is called as each stage starts ("fill", "factorisation"), for progress and timing;
// `step(name)` as each block of the fill starts, `fraction(done)` with the factorisation's share
// of work done (either may be empty).
std::unique_ptr<SolveStage> makeLocalSolveStage(std::function<void(const char*)> stage,
                                                std::function<void(const char*)> step = {},
                                                std::function<void(double)> fraction = {});

} // namespace hyb::cli
