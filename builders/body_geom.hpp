// The dielectric body record GEOM built from a tetrahedral mesh: solenoidal edge unknowns (curls of
// the Whitney edge functions on the cotree edges), bound-charge faces, quadrature rules and the
// static pair tables of 1/R between near elements.
#pragma once

#include "arrays.hpp"

#include <cstdint>
#include <vector>

namespace hyb {

constexpr int kBodySlots = 6;      // slots per tetrahedron and per face
constexpr double kBodyRadius = 16; // default closeness factor of every near-pair table
constexpr int kBodyTetOrder = 4;   // points of the tetrahedron rule
constexpr int kBodyFaceOrder = 3;  // points of the face rule

// A tetrahedral mesh with its materials and, optionally, the metal triangles near or on it.
struct BodyMeshInput {
  int vertexCount = 0;
  const double* P = nullptr; // 3 x vertexCount
  int tetCount = 0;
  const int* T = nullptr;           // 4 x tetCount, 0-based vertex numbers
  const double* epsilonR = nullptr; // tetCount
  const double* tanDelta = nullptr; // tetCount
  double epsilon = 0;               // background permittivity: BasisTCn = BasisTC / epsilon
  double radius = kBodyRadius;      // closeness factor of the near-pair tables
  int metalVertexCount = 0;
  const double* metalP = nullptr; // 3 x metalVertexCount
  int triangleCount = 0;
  const int* metalT = nullptr; // 3 x triangleCount, 0-based, the vertex order of geom.t
};

// Edges, faces and the gauge of the mesh. Edges are (lo, hi) vertex pairs in ascending order,
// faces sorted vertex triples in ascending order.
struct BodyTopology {
  std::vector<int> edgeVertex; // 2 per edge: lo, hi
  std::vector<int> tetEdge;    // 6 per tetrahedron, local order (0,1),(0,2),(0,3),(1,2),(1,3),(2,3)
  std::vector<int> faceVertex; // 3 per face, ascending
  std::vector<int> faceEdge;   // 3 per face: sides (a,b), (a,c), (b,c)
  std::vector<int> faceTet;    // 2 per face: tetrahedra, -1 when on the boundary
  std::vector<int> faceLocal;  // 2 per face: local vertex of that tetrahedron opposite the face
  std::vector<int> tetFace;    // 4 per tetrahedron: face opposite local vertex k
  std::vector<std::uint8_t> treeEdge;  // 1 for the edges of the spanning forest
  std::vector<int> handleEdges;        // cotree edges removed for the handles, ascending
  std::vector<int> edgeUnknown;        // unknown (0-based) of each edge, -1 if none
  std::vector<std::uint8_t> activeTet; // 0 for tetrahedra of contrast 0 (vacuum): not in the body
  int usedVertices = 0;
  int components = 0; // b0
  int handles = 0;    // b1
  int cavities = 0;   // b2
  int boundaryComponents = 0;
};

struct BodyPairTable {
  std::vector<double> is, js; // 0-based element indices
  std::vector<double> value;  // one value per entry, or 9 per entry for TtRS
};

// Every field of GEOM, in the layouts hybmat and bulkdrive read.
struct BodyGeom {
  int tetrahedraTotal = 0;
  int edgesTotal = 0;
  int facesNontrivial = 0;
  int orderT = kBodyTetOrder;
  int orderF = kBodyFaceOrder;
  std::vector<double> edgesTN, edgesTNI, basisTC, basisTCn, volumeT;
  std::vector<double> contrastReal, contrastImag, centerT, pointsT, wT;
  std::vector<double> edgesFN, edgesFNI, diffContrastReal, diffContrastImag;
  std::vector<double> centerF, pointsF, wF;
  BodyPairTable tt, ff, tF, Tt;
  std::vector<double> faceIndex; // 0-based mesh face of each non-trivial face
  BodyTopology topology;
};

// Edges, faces, spanning forest and handle removal of the tetrahedra marked in `active` (all when
// null; the others get no edges and no faces). Refuses faces shared by more than two tetrahedra,
// and meshes that are not solid bodies or whose handles cannot be gauged.
Status buildBodyTopology(int vertexCount, int tetCount, const int* T, BodyTopology& out,
                         const std::uint8_t* active = nullptr);

// The whole record: buildBodyElements, then buildBodyTables. Refuses degenerate tetrahedra and
// permittivities that give no contrast.
Status buildBodyGeom(const BodyMeshInput& in, BodyGeom& out);

// Everything but the pair tables: topology, unknowns, basis, faces and rules (the first step of
// buildBodyGeom, with all its checks).
Status buildBodyElements(const BodyMeshInput& in, BodyGeom& out);

// The pair tables TT, FF, Tt and tF of a record whose elements are built (the second step of
// buildBodyGeom).
void buildBodyTables(const BodyMeshInput& in, BodyGeom& geom);

// 2 grad(l_i) x grad(l_j) for each of the six local edges of a tetrahedron (18 values), each edge
// oriented from its lower to its higher global vertex number; returns the signed volume.
double tetEdgeCurls(const double* x0, const double* x1, const double* x2, const double* x3,
                    const int* globalVertex, double* curls);

} // namespace hyb
