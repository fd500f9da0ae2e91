#include "voltage_port.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace hyb {

namespace {

using complexd = std::complex<double>;

double norm3(const double* v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

double dot3(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The two vertices (0-based) of edge m: the plus triangle's vertices after its free one.
void edgeEnds(const PortMesh& mesh, std::size_t m, int& a, int& b) {
  const std::size_t tri = static_cast<std::size_t>(mesh.triP[m]) - 1;
  const int vp = static_cast<int>(mesh.verP[m]); // 1..3
  a = static_cast<int>(mesh.t[4 * tri + static_cast<std::size_t>(vp % 3)]) - 1;
  b = static_cast<int>(mesh.t[4 * tri + static_cast<std::size_t>((vp + 1) % 3)]) - 1;
}

const double* vertex(const PortMesh& mesh, int v) {
  return mesh.p + 3 * static_cast<std::size_t>(v);
}

// Distance of x from the segment a + s (b - a), 0 <= s <= 1.
double segmentDistance(const double* x, const double* a, const double* b) {
  double ab[3], ax[3];
  for (int k = 0; k < 3; ++k) {
    ab[k] = b[k] - a[k];
    ax[k] = x[k] - a[k];
  }
  const double s = std::min(std::max(dot3(ab, ax) / dot3(ab, ab), 0.0), 1.0);
  double d[3];
  for (int k = 0; k < 3; ++k)
    d[k] = x[k] - a[k] - ab[k] * s;
  return norm3(d);
}

double midpointDistance(const PortMesh& mesh, int a, int b, const double* from) {
  double d[3];
  for (int k = 0; k < 3; ++k)
    d[k] = (vertex(mesh, a)[k] + vertex(mesh, b)[k]) / 2 - from[k];
  return norm3(d);
}

} // namespace

Status selectPortEdges(const PortMesh& mesh, const PortRequest& r, VoltagePort& port) {
  port = VoltagePort();
  port.voltage = r.voltage;
  if (!(std::isfinite(r.voltage.real()) && std::isfinite(r.voltage.imag())) ||
      r.voltage == complexd(0))
    return Status::error("the voltage must be a finite non-zero number");
  double shortest = std::numeric_limits<double>::infinity();
  for (std::size_t m = 0; m < mesh.edgeCount; ++m)
    shortest = std::min(shortest, mesh.edgeLength[m]);
  const double tol = r.tolerance * shortest;
  const double radius = r.radius > 0 ? r.radius : std::numeric_limits<double>::infinity();
  double direction[3] = {r.direction[0], r.direction[1], r.direction[2]};
  bool hasDirection = r.hasDirection;
  std::string where;
  std::vector<bool> pick(mesh.edgeCount, false);
  switch (r.placement) {
  case PortPlacement::Plane: {
    const double n = norm3(r.normal);
    if (!(n > 0))
      return Status::error("the normal must not be zero");
    const double normal[3] = {r.normal[0] / n, r.normal[1] / n, r.normal[2] / n};
    if (!hasDirection) {
      std::copy(normal, normal + 3, direction);
      hasDirection = true;
    }
    for (std::size_t m = 0; m < mesh.edgeCount; ++m) {
      int a, b;
      edgeEnds(mesh, m, a, b);
      double da[3], db[3];
      for (int k = 0; k < 3; ++k) {
        da[k] = vertex(mesh, a)[k] - r.point[k];
        db[k] = vertex(mesh, b)[k] - r.point[k];
      }
      pick[m] = std::abs(dot3(normal, da)) < tol && std::abs(dot3(normal, db)) < tol &&
                midpointDistance(mesh, a, b, r.point) <= radius;
    }
    where = "in the plane";
    break;
  }
  case PortPlacement::Segment:
    for (std::size_t m = 0; m < mesh.edgeCount; ++m) {
      int a, b;
      edgeEnds(mesh, m, a, b);
      pick[m] = segmentDistance(vertex(mesh, a), r.point, r.end) < tol &&
                segmentDistance(vertex(mesh, b), r.point, r.end) < tol &&
                midpointDistance(mesh, a, b, r.point) <= radius;
    }
    where = "on the segment";
    break;
  case PortPlacement::Group: {
    std::set<std::pair<int, int>> lines;
    for (std::size_t i = 0; i + 1 < r.lineVertices.size(); i += 2)
      lines.insert(std::minmax(r.lineVertices[i], r.lineVertices[i + 1]));
    const std::set<int> points(r.pointVertices.begin(), r.pointVertices.end());
    bool any = false;
    for (std::size_t m = 0; m < mesh.edgeCount; ++m) {
      int a, b;
      edgeEnds(mesh, m, a, b);
      pick[m] = lines.count(std::minmax(a, b)) > 0;
      any = any || pick[m];
    }
    if (!any)
      for (std::size_t m = 0; m < mesh.edgeCount; ++m) {
        int a, b;
        edgeEnds(mesh, m, a, b);
        pick[m] = points.count(a) > 0 && points.count(b) > 0;
      }
    where = r.where;
    break;
  }
  }
  for (std::size_t m = 0; m < mesh.edgeCount; ++m)
    if (pick[m])
      port.edges.push_back(m);
  if (port.edges.empty())
    return Status::error("no interior edge lies " + where +
                         "; the gap must run along mesh edges (put a line of vertices there)");
  if (!hasDirection)
    return Status::error("give the feed direction");
  const double dn = norm3(direction);
  if (!(dn > 0))
    return Status::error("the feed direction must not be zero");
  for (double& d : direction)
    d /= dn;
  for (std::size_t m : port.edges) {
    const double* cp = mesh.pointsFC + 3 * (static_cast<std::size_t>(mesh.triP[m]) - 1);
    const double* cm = mesh.pointsFC + 3 * (static_cast<std::size_t>(mesh.triM[m]) - 1);
    const double across[3] = {cm[0] - cp[0], cm[1] - cp[1], cm[2] - cp[2]};
    const double proj = dot3(direction, across);
    if (std::abs(proj) < 1e-3 * norm3(across))
      return Status::error("edge " + std::to_string(m + 1) +
                           " runs along the feed direction; a gap edge must cross it");
    port.signs.push_back(proj > 0 ? 1.0 : -1.0);
    port.lengths.push_back(mesh.edgeLength[m]);
  }
  return Status::ok();
}

void addPortExcitation(const VoltagePort& port, double* vRe, double* vIm) {
  for (std::size_t i = 0; i < port.edges.size(); ++i) {
    const complexd v = port.signs[i] * port.lengths[i] * port.voltage;
    vRe[port.edges[i]] += v.real();
    vIm[port.edges[i]] += v.imag();
  }
}

complexd portCurrent(const VoltagePort& port, const double* iRe, const double* iIm) {
  complexd sum = 0;
  for (std::size_t i = 0; i < port.edges.size(); ++i)
    sum += port.signs[i] * port.lengths[i] * complexd(iRe[port.edges[i]], iIm[port.edges[i]]);
  return sum;
}

namespace {

// B = A^-1 B for the n x n matrix A and n x m B (column-major), Gauss-Jordan with partial
// pivoting; false when a pivot is exactly zero.
bool solveSmall(std::size_t n, std::vector<complexd> a, std::vector<complexd>& b, std::size_t m) {
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t piv = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::abs(a[r + n * c]) > std::abs(a[piv + n * c]))
        piv = r;
    if (a[piv + n * c] == complexd(0))
      return false;
    for (std::size_t k = 0; k < n; ++k)
      std::swap(a[c + n * k], a[piv + n * k]);
    for (std::size_t k = 0; k < m; ++k)
      std::swap(b[c + n * k], b[piv + n * k]);
    const complexd d = a[c + n * c];
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c)
        continue;
      const complexd f = a[r + n * c] / d;
      if (f == complexd(0))
        continue;
      for (std::size_t k = c; k < n; ++k)
        a[r + n * k] -= f * a[c + n * k];
      for (std::size_t k = 0; k < m; ++k)
        b[r + n * k] -= f * b[c + n * k];
    }
  }
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t k = 0; k < m; ++k)
      b[r + n * k] /= a[r + n * r];
  return true;
}

} // namespace

Status portNetwork(const std::vector<VoltagePort>& ports, const std::vector<complexd>& current,
                   double z0, PortNetwork& out) {
  const std::size_t np = ports.size();
  out = PortNetwork();
  out.count = np;
  if (current.size() != np * np)
    return Status::error("port currents: expected " + std::to_string(np * np) + " values");
  out.y.resize(np * np);
  for (std::size_t q = 0; q < np; ++q)
    for (std::size_t p = 0; p < np; ++p)
      out.y[p + np * q] = current[p + np * q] / ports[q].voltage;
  std::vector<complexd> identity(np * np, 0.0);
  for (std::size_t p = 0; p < np; ++p)
    identity[p + np * p] = 1.0;
  out.z = identity;
  if (!solveSmall(np, out.y, out.z, np))
    return Status::error("the port admittance matrix is singular");
  // S = (1 - Z0 Y)(1 + Z0 Y)^-1 = ((1 + Z0 Y)^-T (1 - Z0 Y)^T)^T; Y is symmetric, so is S.
  std::vector<complexd> plus(np * np), minus(np * np);
  for (std::size_t i = 0; i < np * np; ++i) {
    plus[i] = identity[i] + z0 * out.y[i];
    minus[i] = identity[i] - z0 * out.y[i];
  }
  std::vector<complexd> plusT(np * np), minusT(np * np);
  for (std::size_t p = 0; p < np; ++p)
    for (std::size_t q = 0; q < np; ++q) {
      plusT[p + np * q] = plus[q + np * p];
      minusT[p + np * q] = minus[q + np * p];
    }
  if (!solveSmall(np, plusT, minusT, np))
    return Status::error("1 + Z0 Y is singular for the reference impedance");
  out.s.resize(np * np);
  for (std::size_t p = 0; p < np; ++p)
    for (std::size_t q = 0; q < np; ++q)
      out.s[p + np * q] = minusT[q + np * p];
  for (std::size_t p = 0; p < np; ++p) {
    out.inputImpedance.push_back(1.0 / out.y[p + np * p]);
    complexd i = 0;
    for (std::size_t q = 0; q < np; ++q)
      i += out.y[p + np * q] * ports[q].voltage;
    out.activeCurrent.push_back(i);
    out.activeImpedance.push_back(ports[p].voltage / i);
    out.inputPower.push_back(0.5 * (ports[p].voltage * std::conj(i)).real());
  }
  return Status::ok();
}

} // namespace hyb
