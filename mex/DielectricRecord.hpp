// Reading the dielectric mesh struct GEOM into the cores' records.
#pragma once

#include "MexHost.hpp"
#include "dielectric_geom.hpp"

namespace hyb::mex {

// Reads and validates GEOM for hybmat; the metal pair tables only when metal is present.
void readDielectricGeom(const mxArray* GEOM, bool metalPresent, const MetalGeom* metal,
                        DielectricGeom& out);

} // namespace hyb::mex
