#include "metal_block.hpp"

namespace hyb {

void fillMetalMetal(MetalGeom&, const FrequencyConstants&, double, double, MomentMatrix&) {}

} // namespace hyb
