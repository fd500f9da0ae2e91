// One hybmat call on plain arrays: assemble, scale, then estimate the condition or solve.
#pragma once

#include "arrays.hpp"
#include "constants.hpp"
#include "dielectric_geom.hpp"
#include "metal_geom.hpp"
#include "moment_matrix.hpp"

#include <functional>
#include <vector>

namespace hyb {

// Fills the zeroed matrix block by block: metal-metal when NT > 0, then the dielectric block and,
// with metal triangles present too, the coupling blocks when T > 0. Either record may be null.
// `step` (may be empty) is told each block as it starts, for progress.
Status assembleMomentMatrix(MetalGeom* metal, const DielectricGeom* dielectric,
                            const MediumConstants& medium, double omegaRe, double omegaIm,
                            MomentMatrix& z, FrequencyConstants& freq,
                            const std::function<void(const char*)>& step = {});

// The coupling fill's scratch (OrderM x OrderT values per part) must fit in memory.
Status checkCouplingScratch(const MetalGeom* metal, const DielectricGeom* dielectric);

enum class HybmatMode { Condition, Solve, Discard };

// flag truncated toward zero: 0 estimates the condition, 1 solves, anything else discards.
HybmatMode hybmatMode(double flag);

struct HybmatResult {
  double rcond = 0;
  std::vector<double> xRe, xIm;
};

// The whole call after the records are built. For Solve, vRe (and vIm, which may be null) hold
// `columns` right-hand sides of N values, column c starting at c * ldv (ldv 0 means N); the result
// holds N x columns values, column-major.
Status runHybmat(MetalGeom* metal, const DielectricGeom* dielectric, const MediumConstants& medium,
                 double omegaRe, double omegaIm, HybmatMode mode, const double* vRe,
                 const double* vIm, HybmatResult& result, std::size_t columns = 1,
                 std::size_t ldv = 0);

} // namespace hyb
