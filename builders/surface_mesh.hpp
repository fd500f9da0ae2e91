// The metal surface mesh builder: from vertices and triangles to every field of the geom struct
// (edge basis functions, centroids, the quadrature points and the static pair table).
#pragma once

#include "arrays.hpp"
#include "static_integrals.hpp"

#include <vector>

namespace hyb {

struct SurfaceMeshOptions {
  int orderM = 7;          // points of the quadrature rule per triangle: 1, 3, 6, 7 or 12
  double nearFactor = 2.0; // distinct triangles I, J form a near pair of the static table when
                           // |c_I - c_J| <= nearFactor (r_I + r_J), r the triangle radius
                           // (largest centroid-vertex distance); >= 1 takes every touching pair
  StaticPairOptions pair;  // outer rules of the static integrals
};

// Every array of the geom struct, as MATLAB stores it (doubles, column-major, connectivity
// 1-based, pair-table indices 0-based).
//
// Edge basis functions: a side shared by exactly two triangles carries one basis function, plus
// on the lower-numbered triangle. A side of one triangle only (a free edge of an open surface)
// carries none: the current has no normal component across a free edge. A side shared by n > 2
// triangles (a junction) carries n - 1 basis functions chaining the triangles in ascending order
// (the k-th from the k-th triangle, plus, to the next, minus): together they let current pass
// between any two of the sheets and conserve charge along the junction, and no triangle holds more
// than two of them per side, so the edge lists of the modules never fill up.
struct SurfaceMesh {
  int triangleCount = 0;                                  // NT
  int edgeCount = 0;                                      // Nm
  int orderM = 0;                                         // M
  int freeSides = 0;                                      // sides of one triangle only
  int junctionSides = 0;                                  // sides shared by more than two triangles
  std::vector<double> triP, triM, verP, verM, edgeLength; // per edge
  std::vector<double> areaF, pointsFC, pointsFCRho;       // per triangle
  std::vector<double> pointsM, pointsMRho, wM;            // quadrature rule
  std::vector<double> ttIS, ttJS, ttSS, ttRS;             // static pair table
  std::vector<double> P, t;                               // 3 x Np, 4 x NT
  std::size_t vertexCount = 0;
};

// P is 3 x Np; t is 3 x NT or 4 x NT with 1-based vertex numbers (truncated toward zero); a fourth
// row is kept in the output t (a region tag), otherwise the fourth row is 1. Refuses wrong shapes,
// non-finite coordinates, vertex numbers outside 1..Np, triangles with a repeated vertex or zero
// area, an unknown rule order and a negative or non-finite near factor.
Status buildSurfaceMesh(const RealArray& P, const RealArray& t, const SurfaceMeshOptions& options,
                        SurfaceMesh& out);

} // namespace hyb
