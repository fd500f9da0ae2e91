// Reading the dielectric mesh struct GEOM into the cores' records.
#pragma once

#include "MexHost.hpp"
#include "dielectric_geom.hpp"

namespace hyb::mex {

// Every field hybmat reads of GEOM, in its reading order; the metal coupling tables (tFIS, tFJS,
// tFSS, TtIS, TtJS, TtRS) only when the metal mesh is present, so a dielectric-only GEOM may lack
// them.
DielectricGeomInput readDielectricGeomInput(const mxArray* GEOM, bool metalPresent);

// Reads and validates GEOM for hybmat; `metal` is the already built metal record when the metal
// mesh is present (its triangle count bounds the coupling tables), null otherwise.
void readDielectricGeom(const mxArray* GEOM, bool metalPresent, const MetalGeom* metal,
                        DielectricGeom& out);

} // namespace hyb::mex
