#include "metal_excitation.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

namespace hyb {

Status prepareMetalExcitation(const MetalExcitationInput& in, EdgeIndices& edges) {
  edges = EdgeIndices();
  HYB_RETURN_IF_ERROR(readEdgeIndices(in.edges, edges));
  const std::size_t nt = static_cast<std::size_t>(edges.triangleCount);
  HYB_RETURN_IF_ERROR(requireLength(in.pointsFCRho, 9 * nt, "geom.PointsFCRho",
                                    "3 x 3 x TrianglesTotal = " + std::to_string(nt)));
  int last = -1;
  for (std::size_t e = 0; e < edges.plusTriangle.size(); ++e) {
    last = std::max(last, std::max(edges.plusTriangle[e], edges.minusTriangle[e]));
  }
  const std::size_t used = static_cast<std::size_t>(last + 1);
  const RealArray field{in.field.re, in.field.rows, in.field.cols};
  return requireLength(field, 3 * used, "Eradprobe",
                       "3 x " + std::to_string(used) + ": the edges use triangles up to " +
                           std::to_string(used));
}

namespace {
inline double dot3(const double* u, const double* v) {
  return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
}
} // namespace

void metalExcitation(int edgeCount, const int* plusTriangle, const int* minusTriangle,
                     const int* plusVertex, const int* minusVertex, const double* edgeLength,
                     const double* pointsFCRho, const double* fieldRe, const double* fieldIm,
                     double* vRe, double* vIm) {
  static const double kZero[3] = {0.0, 0.0, 0.0};
  for (int n = 0; n < edgeCount; ++n) {
    const std::size_t p = static_cast<std::size_t>(plusTriangle[n]);
    const std::size_t m = static_cast<std::size_t>(minusTriangle[n]);
    const double* rhoP = pointsFCRho + 9 * p + 3 * static_cast<std::size_t>(plusVertex[n]);
    const double* rhoM = pointsFCRho + 9 * m + 3 * static_cast<std::size_t>(minusVertex[n]);
    const double l = edgeLength[n];
    const double dP = dot3(fieldRe + 3 * p, rhoP);
    const double dM = dot3(fieldRe + 3 * m, rhoM);
    vRe[n] = (0.5 * dP - 0.5 * dM) * l;
    const double* imP = fieldIm ? fieldIm + 3 * p : kZero;
    const double* imM = fieldIm ? fieldIm + 3 * m : kZero;
    vIm[n] = (0.5 * dot3(imP, rhoP) - 0.5 * dot3(imM, rhoM)) * l;
  }
}

} // namespace hyb
