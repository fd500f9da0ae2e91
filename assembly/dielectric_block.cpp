#include "dielectric_geom.hpp"

namespace hyb {

void fillDielectricBlock(const DielectricGeom&, const MediumConstants&, const FrequencyConstants&,
                         std::size_t, MomentMatrix&) {}

void fillCouplingBlocks(const MetalGeom&, const DielectricGeom&, const FrequencyConstants&,
                        std::size_t, MomentMatrix&) {}

} // namespace hyb
