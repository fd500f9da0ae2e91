// Metal part of the excitation vector: the inner product of every edge basis function with an
// exciting field sampled once per triangle, at its centroid, or at the points of the triangles'
// quadrature rule (the test rule that goes with the accurate fill).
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
  // With rulePoints = M > 0 the field is sampled at the M rule points of every triangle (3 x M x
  // NT) and weighted by wM, with the rho vectors of PointsMRho (3 x M x 3 x NT).
  int rulePoints = 0;
  RealArray pointsMRho, wM;
};

// Converts and checks everything metalExcitation reads: the edge indices (triangles in 1..NT,
// vertex positions in 1..3), PointsFCRho with 9 NT values and Eradprobe with three values for
// every triangle up to the largest one an edge uses (with rulePoints = M: PointsMRho with 9 M NT
// values, WM with M and Eradprobe with 3 M for every such triangle).
Status prepareMetalExcitation(const MetalExcitationInput& in, EdgeIndices& edges);

// V(n) = L/2 (E(T+) . rho+ - E(T-) . rho-) for every edge n, rho the centroid-minus-free-vertex
// vectors of PointsFCRho (component c of vertex v of triangle t at 9t + 3v + c) and E(t) the field
// at 3t. Real and imaginary parts are formed separately; fieldIm may be null (a real field).
// Every entry of vRe and vIm is assigned; nothing is allocated.
void metalExcitation(int edgeCount, const int* plusTriangle, const int* minusTriangle,
                     const int* plusVertex, const int* minusVertex, const double* edgeLength,
                     const double* pointsFCRho, const double* fieldRe, const double* fieldIm,
                     double* vRe, double* vIm);

// The same with the field sampled at `points` points per triangle: V(n) = L (s(T+)/2 - s(T-)/2),
// s(t) = sum_q w_q E(t, q) . rho_v(t, q), with E(t, q) at 3 (points t + q), rho of vertex v at
// point q at 3 (points (3 t + v) + q) (the layout of PointsMRho) and the weights w summing to 1.
// With one point of weight 1 and PointsFCRho it gives metalExcitation's bits.
void metalExcitationRule(int edgeCount, const int* plusTriangle, const int* minusTriangle,
                         const int* plusVertex, const int* minusVertex, const double* edgeLength,
                         int points, const double* weights, const double* pointsRho,
                         const double* fieldRe, const double* fieldIm, double* vRe, double* vIm);

} // namespace hyb
