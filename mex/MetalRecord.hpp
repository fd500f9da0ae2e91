// Reading the metal mesh struct geom into the cores' input records.
#pragma once

#include "MexHost.hpp"
#include "metal_geom.hpp"

namespace hyb::mex {

// TrianglesTotal, EdgesTotal, TriP, TriM, VerP, VerM and EdgeLength.
MetalEdgeInput readMetalEdges(const mxArray* geom);

// Everything hybmat reads.
MetalGeomInput readMetalGeomInput(const mxArray* geom);

} // namespace hyb::mex
