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
  const std::size_t m = static_cast<std::size_t>(std::max(in.rulePoints, 1));
  if (in.rulePoints > 0) {
    HYB_RETURN_IF_ERROR(requireLength(in.pointsMRho, 9 * m * nt, "geom.PointsMRho",
                                      "3 x OrderM x 3 x TrianglesTotal"));
    HYB_RETURN_IF_ERROR(requireLength(in.wM, m, "geom.WM", "OrderM"));
  }
  int last = -1;
  for (std::size_t e = 0; e < edges.plusTriangle.size(); ++e) {
    last = std::max(last, std::max(edges.plusTriangle[e], edges.minusTriangle[e]));
  }
  const std::size_t used = static_cast<std::size_t>(last + 1);
  const RealArray field{in.field.re, in.field.rows, in.field.cols};
  const std::string points = in.rulePoints > 0 ? std::to_string(m) + " x " : "";
  return requireLength(field, 3 * m * used, "Eradprobe",
                       "3 x " + points + std::to_string(used) + ": the edges use triangles up to " +
                           std::to_string(used));
}

namespace {
inline double dot3(const double* u, const double* v) {
  return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
}
} // namespace

void metalExcitationRule(int edgeCount, const int* plusTriangle, const int* minusTriangle,
                         const int* plusVertex, const int* minusVertex, const double* edgeLength,
                         int points, const double* weights, const double* pointsRho,
                         const double* fieldRe, const double* fieldIm, double* vRe, double* vIm) {
  static const double kZero[3] = {0.0, 0.0, 0.0};
  const std::size_t m = static_cast<std::size_t>(points);
  // sum_q w_q E(t, q) . rho_v(t, q) of one side, the first term alone so that one point of weight
  // 1 keeps the centroid rule's bits.
  auto side = [&](const double* field, std::size_t t, int v) {
    const double* rho = pointsRho + 3 * m * (3 * t + static_cast<std::size_t>(v));
    const double* e = field ? field + 3 * m * t : nullptr;
    double s = weights[0] * dot3(e ? e : kZero, rho);
    for (std::size_t q = 1; q < m; ++q)
      s += weights[q] * dot3(e ? e + 3 * q : kZero, rho + 3 * q);
    return s;
  };
  for (int n = 0; n < edgeCount; ++n) {
    const std::size_t p = static_cast<std::size_t>(plusTriangle[n]);
    const std::size_t mt = static_cast<std::size_t>(minusTriangle[n]);
    const double l = edgeLength[n];
    vRe[n] = (0.5 * side(fieldRe, p, plusVertex[n]) - 0.5 * side(fieldRe, mt, minusVertex[n])) * l;
    vIm[n] = (0.5 * side(fieldIm, p, plusVertex[n]) - 0.5 * side(fieldIm, mt, minusVertex[n])) * l;
  }
}

void metalExcitation(int edgeCount, const int* plusTriangle, const int* minusTriangle,
                     const int* plusVertex, const int* minusVertex, const double* edgeLength,
                     const double* pointsFCRho, const double* fieldRe, const double* fieldIm,
                     double* vRe, double* vIm) {
  static const double kOne = 1.0;
  metalExcitationRule(edgeCount, plusTriangle, minusTriangle, plusVertex, minusVertex, edgeLength,
                      1, &kOne, pointsFCRho, fieldRe, fieldIm, vRe, vIm);
}

} // namespace hyb
