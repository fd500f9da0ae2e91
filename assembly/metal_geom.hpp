// The metal surface mesh (struct geom) as the cores read it, and its 0-based incidence tables.
#pragma once

#include "arrays.hpp"

#include <vector>

namespace hyb {

constexpr int kEdgeListSlots = 25;      // edge-list row length of hybmat and sheetdrive
constexpr int kFieldEdgeListSlots = 24; // edge-list row length of radprobe

// The edge fields that every metal module reads.
struct MetalEdgeInput {
  double trianglesTotal = 0;
  double edgesTotal = 0;
  RealArray triP, triM, verP, verM, edgeLength;
};

// The 0-based support of every edge: plus and minus triangle and free-vertex position.
struct EdgeIndices {
  int triangleCount = 0;
  int edgeCount = 0;
  std::vector<int> plusTriangle, minusTriangle, plusVertex, minusVertex;
};

// Reads NT and Nm, checks that TriP, TriM, VerP, VerM and EdgeLength hold Nm values, that the
// triangles lie in 1..NT and the vertex positions in 1..3 (after truncation), and converts them.
Status readEdgeIndices(const MetalEdgeInput& in, EdgeIndices& out);

// 0-based incidence of the edge basis functions. Row t of an edge list holds, in ascending
// order, the edges whose plus (minus) triangle is t; row t starts at t * slots.
struct EdgeIncidence : EdgeIndices {
  int slots = 0;
  std::vector<int> plusEdgeList, minusEdgeList;
  std::vector<int> plusEdgeCount, minusEdgeCount;

  const int* plusRow(int t) const {
    return plusEdgeList.data() + static_cast<std::size_t>(t) * slots;
  }
  const int* minusRow(int t) const {
    return minusEdgeList.data() + static_cast<std::size_t>(t) * slots;
  }
};

// readEdgeIndices, then the edge lists (NT x slots each). A triangle that is the plus (or minus)
// triangle of more than `slots` edges is refused: its row would overflow. The lists take
// 8 NT slots bytes, so a caller whose NT is not yet tied to an array length should check that
// first.
Status buildEdgeIncidence(const MetalEdgeInput& in, int slots, EdgeIncidence& out);

// Everything hybmat reads of geom.
struct MetalGeomInput : MetalEdgeInput {
  double orderM = 0;
  RealArray pointsFC, pointsFCRho, pointsM, pointsMRho, wM;
  RealArray ttIS, ttJS, ttSS, ttRS; // the static pair table
};

// The validated record of hybmat: array views, converted pair table, incidence and PairWork.
struct MetalGeom {
  int triangleCount = 0; // NT
  int edgeCount = 0;     // Nm
  int orderM = 0;        // M, quadrature points per triangle
  int tableLength = 0;   // K
  const double* edgeLength = nullptr;
  const double* pointsFC = nullptr;    // 3 x NT
  const double* pointsFCRho = nullptr; // 3 x 3 x NT
  const double* pointsM = nullptr;     // 3 x M x NT
  const double* pointsMRho = nullptr;  // 3 x M x 3 x NT
  const double* wM = nullptr;          // M
  std::vector<int> tableI, tableJ;     // ttIS, ttJS truncated, 0-based
  const double* ttSS = nullptr;        // K
  const double* ttRS = nullptr;        // 9 K, element (a, b) of entry k at 9k + a + 3b
  EdgeIncidence incidence;
  std::vector<double> pairWorkRe, pairWorkIm; // PairWork: M x M each
};

// buildMetalIncidence: checks every array against NT, Nm, M and K, converts the table and builds
// the incidence with kEdgeListSlots slots and PairWork.
Status buildMetalGeom(const MetalGeomInput& in, MetalGeom& out);

} // namespace hyb
