#include "driver.hpp"

#include "accurate_fill.hpp"
#include "coupling_band.hpp"
#include "metal_block.hpp"
#include "solve.hpp"

#include <cmath>

namespace hyb {

Status checkCouplingScratch(const MetalGeom* metal, const DielectricGeom* dielectric) {
  if (!metal || metal->triangleCount == 0 || !dielectric || dielectric->tetrahedronCount == 0)
    return Status::ok();
  // The coupling scratch holds OrderM x OrderT values per part, tied to no array of that size.
  const std::size_t work =
      static_cast<std::size_t>(metal->orderM) * static_cast<std::size_t>(dielectric->orderT);
  return requireMemory(2 * work, "geom.OrderM x GEOM.OrderT", static_cast<double>(work),
                       "two OrderM x OrderT scratch matrices");
}

Status assembleMomentMatrix(MetalGeom* metal, const DielectricGeom* dielectric,
                            const MediumConstants& medium, double omegaRe, double omegaIm,
                            MomentMatrix& z, FrequencyConstants& freq,
                            const std::function<void(const char*)>& step) {
  const auto tell = [&](const char* name) {
    if (step) step(name);
  };
  freq = computeFrequencyConstants(medium, omegaRe, omegaIm);
  const std::size_t nm = metal ? static_cast<std::size_t>(metal->edgeCount) : 0;
  const std::size_t nd = dielectric ? static_cast<std::size_t>(dielectric->unknownCount) : 0;
  const bool hasTriangles = metal && metal->triangleCount != 0;
  const bool hasTetrahedra = dielectric && dielectric->tetrahedronCount != 0;
  HYB_RETURN_IF_ERROR(checkCouplingScratch(metal, dielectric));
  HYB_RETURN_IF_ERROR(z.allocate(nm + nd));
  if (hasTriangles) {
    tell("metal pairs");
    if (medium.accurateFill)
      fillMetalMetalAccurate(*metal, freq, omegaRe, omegaIm, z);
    else
      fillMetalMetal(*metal, freq, omegaRe, omegaIm, z);
  }
  if (hasTetrahedra) {
    tell("body block");
    fillDielectricBlock(*dielectric, medium, freq, nm, z);
    if (hasTriangles) {
      tell("metal-body coupling");
      if (medium.accurateFill)
        fillCouplingBlocksAccurate(*metal, *dielectric, freq, nm, z);
      else
        fillCouplingBlocks(*metal, *dielectric, freq, nm, z);
    }
  }
  return Status::ok();
}

HybmatMode hybmatMode(double flag) {
  const double t = std::trunc(flag);
  if (t == 0)
    return HybmatMode::Condition;
  if (t == 1)
    return HybmatMode::Solve;
  return HybmatMode::Discard;
}

Status runHybmat(MetalGeom* metal, const DielectricGeom* dielectric, const MediumConstants& medium,
                 double omegaRe, double omegaIm, HybmatMode mode, const double* vRe,
                 const double* vIm, HybmatResult& result, std::size_t columns, std::size_t ldv) {
  MomentMatrix z;
  FrequencyConstants freq;
  HYB_RETURN_IF_ERROR(assembleMomentMatrix(metal, dielectric, medium, omegaRe, omegaIm, z, freq));
  const std::size_t nm = metal ? static_cast<std::size_t>(metal->edgeCount) : 0;
  std::vector<double> scale;
  HYB_RETURN_IF_ERROR(applyDiagonalScale(z, scale, nm));
  switch (mode) {
  case HybmatMode::Condition:
    return estimateCondition(z, result.rcond);
  case HybmatMode::Solve: {
    const std::size_t values = z.order() * columns;
    result.xRe.assign(values, 0.0);
    result.xIm.assign(values, 0.0);
    return solveScaled(z, scale, vRe, vIm, result.xRe.data(), result.xIm.data(), nm, columns, ldv);
  }
  case HybmatMode::Discard:
    break;
  }
  return Status::ok();
}

} // namespace hyb
