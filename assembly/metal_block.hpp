// The metal-metal block of the moment matrix.
#pragma once

#include "constants.hpp"
#include "metal_geom.hpp"
#include "moment_matrix.hpp"

namespace hyb {

// Fills rows and columns 0..Nm-1 (lower triangle): centroid pass, pair-table pass, then the
// edge-length and j omega pass. PairWork inside `geom` is the only scratch it writes.
void fillMetalMetal(MetalGeom& geom, const FrequencyConstants& freq, double omegaRe,
                    double omegaIm, MomentMatrix& z);

} // namespace hyb
