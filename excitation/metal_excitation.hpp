// Metal part of the excitation vector: the inner product of every edge basis function with an
// exciting field sampled once per triangle, at its centroid.
#pragma once

#include "arrays.hpp"
#include "metal_geom.hpp"

namespace hyb {

// What sheetdrive reads: the edge fields of geom, PointsFCRho and the field Eradprobe (3 x NT,
// complex; a missing imaginary part reads as zero).
struct MetalExcitationInput {
  MetalEdgeInput edges;
  RealArray pointsFCRho;
  ComplexArray field;
};

// Converts and checks everything metalExcitation reads: the edge indices (triangles in 1..NT,
// vertex positions in 1..3), PointsFCRho with 9 NT values and Eradprobe with three values for
// every triangle up to the largest one an edge uses.
Status prepareMetalExcitation(const MetalExcitationInput& in, EdgeIndices& edges);

// V(n) = L/2 (E(T+) . rho+ - E(T-) . rho-) for every edge n, rho the centroid-minus-free-vertex
// vectors of PointsFCRho (component c of vertex v of triangle t at 9t + 3v + c) and E(t) the field
// at 3t. Real and imaginary parts are formed separately; fieldIm may be null (a real field).
// Every entry of vRe and vIm is assigned; nothing is allocated.
void metalExcitation(int edgeCount, const int* plusTriangle, const int* minusTriangle,
                     const int* plusVertex, const int* minusVertex, const double* edgeLength,
                     const double* pointsFCRho, const double* fieldRe, const double* fieldIm,
                     double* vRe, double* vIm);

} // namespace hyb
