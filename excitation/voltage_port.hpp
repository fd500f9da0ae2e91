// Delta-gap voltage ports on the edges of a metal mesh: which edges a port takes, its right-hand
// side, the current through its gap and the network matrices of several ports, the rule the
// toolkit's voltage_port, port_rhs, port_current and port_network state.
//
// The gap is the impressed field V0 delta(s) d across the port's edges, s the distance along the
// feed direction d. With the edge function f_m carrying a unit normal current density across its
// edge from the plus to the minus triangle, the entry of every port edge is V_m = s_m V0 l_m and
// the current along d through the gap is I_port = sum s_m l_m I_m, with
// s_m = sign(d . (c_minus - c_plus)), c the centroids of the edge's two triangles.
#pragma once

#include "arrays.hpp"

#include <complex>
#include <cstddef>
#include <string>
#include <vector>

namespace hyb {

// What the rule reads of a metal mesh: the builder's arrays (1-based numbers as in geom).
struct PortMesh {
  std::size_t edgeCount = 0;
  std::size_t triangleCount = 0;
  const double* p = nullptr;          // 3 x Np vertices (m)
  const double* t = nullptr;          // 4 x NT, 1-based vertex numbers in rows 1..3
  const double* triP = nullptr;       // per edge, 1-based
  const double* triM = nullptr;       // per edge, 1-based
  const double* verP = nullptr;       // per edge: the plus triangle's free vertex, 1..3
  const double* edgeLength = nullptr; // per edge (m)
  const double* pointsFC = nullptr;   // 3 x NT centroids
};

enum class PortPlacement {
  Plane,   // the edges lying in the plane through `point` with normal `normal`
  Segment, // the edges lying on the segment from `point` to `end`
  Group    // the edges of a group of line elements, else of one of vertices
};

struct PortRequest {
  PortPlacement placement = PortPlacement::Plane;
  double point[3] = {0, 0, 0};
  double normal[3] = {0, 0, 0}; // Plane
  double end[3] = {0, 0, 0};    // Segment
  // Group: line elements as pairs of 0-based vertex numbers, and vertices (a group of points:
  // every edge whose two ends are in it), used when the lines give no edge.
  std::vector<int> lineVertices, pointVertices;
  std::string where = "in the group"; // Group: how a message names it
  bool hasDirection = false;          // the feed direction; a plane's default is its normal
  double direction[3] = {0, 0, 0};
  double radius = 0;       // Plane, Segment: midpoint within radius of `point`; 0 means no limit
  double tolerance = 1e-6; // distance from the plane or segment, in shortest edge lengths
  std::complex<double> voltage = 1.0;
};

struct VoltagePort {
  std::vector<std::size_t> edges; // 0-based, ascending
  std::vector<double> signs, lengths;
  std::complex<double> voltage = 1.0;
};

// The port's edges and signs; refuses a zero normal or direction, a missing direction, no edge
// found and an edge that runs along the feed direction, with the toolkit's messages.
Status selectPortEdges(const PortMesh& mesh, const PortRequest& request, VoltagePort& port);

// Adds V_m = s_m V0 l_m to the right-hand side (one column, the metal rows first).
void addPortExcitation(const VoltagePort& port, double* vRe, double* vIm);

// I_port = sum s_m l_m I_m of the metal edge currents I (amperes per metre of edge).
std::complex<double> portCurrent(const VoltagePort& port, const double* iRe, const double* iIm);

// The network of P ports from their currents with each port driven alone at its voltage.
struct PortNetwork {
  std::size_t count = 0;
  // P x P, column-major: Y(p, q) = Iport(p, q) / V_q, Z = Y^-1, S = (1 - Z0 Y)(1 + Z0 Y)^-1.
  std::vector<std::complex<double>> y, z, s;
  // Per port: the input impedance alone (the others shorted) 1 / Y(p, p); with every port driven
  // at its voltage the current Y V, the active impedance V / (Y V) and the power Re(V conj I) / 2.
  std::vector<std::complex<double>> inputImpedance, activeCurrent, activeImpedance;
  std::vector<double> inputPower;
};

// `current` P x P column-major: column q the port currents with port q alone. A singular Y or
// 1 + Z0 Y is refused.
Status portNetwork(const std::vector<VoltagePort>& ports,
                   const std::vector<std::complex<double>>& current, double z0, PortNetwork& out);

} // namespace hyb
