// The elements of the body record: per tetrahedron the curls of its cotree edge functions, its
// volume, contrast and quadrature points; per face where the contrast jumps the bound charge that
// each unknown puts on it.
#include "body_geom.hpp"
#include "body_static.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace hyb {
namespace {

// Widens an int index before it is multiplied. A negative value would wrap to a huge one, so the
// -1 markers must be tested before they get here.
template <class I> constexpr std::size_t at(I i) {
  return static_cast<std::size_t>(i);
}

// Local vertex pairs of the six edges. The order is shared with topology.tetEdge: entry e there
// must mean the same edge as curls[3 * e], or unknowns get the curl of another edge.
constexpr int kLocalEdge[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

void cross(const double* a, const double* b, double* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// The comparison is exact, with no tolerance: faces between tetrahedra of identical material
// inputs compare equal, and any other difference counts as a jump.
struct Contrast {
  double re, im;
  bool operator!=(const Contrast& o) const { return re != o.re || im != o.im; }
};

// kappa = 1 - 1/eps_c with eps_c = eps_r (1 - j tan_delta).
Contrast contrastOf(double epsR, double tanD) {
  // With eps_c = er + j ei, 1/eps_c = (er - j ei) / m2. For epsR = 2, tanD = 0.5: ei = -1, m2 = 5,
  // kappa = 0.6 - 0.2j. The caller must exclude epsR = 0, which makes m2 zero.
  const double er = epsR, ei = -epsR * tanD;
  const double m2 = er * er + ei * ei;
  return {1.0 - er / m2, ei / m2};
}

} // namespace

// Writes the six constant curls 2 grad(l_i) x grad(l_j) and returns the signed volume, negative
// for a mirrored vertex order. On the corner tetrahedron (origin and the three unit points,
// ascending global numbers) edge 0-1 gets (0, -2, 2) and the volume is 1/6.
double tetEdgeCurls(const double* x0, const double* x1, const double* x2, const double* x3,
                    const int* globalVertex, double* curls) {
  const double r1[3] = {x1[0] - x0[0], x1[1] - x0[1], x1[2] - x0[2]};
  const double r2[3] = {x2[0] - x0[0], x2[1] - x0[1], x2[2] - x0[2]};
  const double r3[3] = {x3[0] - x0[0], x3[1] - x0[1], x3[2] - x0[2]};
  double g[4][3];
  cross(r2, r3, g[1]);
  cross(r3, r1, g[2]);
  cross(r1, r2, g[3]);
  const double det = r1[0] * g[1][0] + r1[1] * g[1][1] + r1[2] * g[1][2];
  for (int k = 1; k < 4; ++k)
    for (int c = 0; c < 3; ++c)
      g[k][c] /= det;
  // The four barycentric coordinates sum to 1, so their gradients sum to zero.
  for (int c = 0; c < 3; ++c)
    g[0][c] = -(g[1][c] + g[2][c] + g[3][c]);
  for (int e = 0; e < 6; ++e) {
    int i = kLocalEdge[e][0], j = kLocalEdge[e][1];
    // The edge runs from the lower to the higher global vertex, so all tetrahedra around it agree
    // on its direction. Without this the flux through a shared face would not cancel.
    if (globalVertex[i] > globalVertex[j])
      std::swap(i, j);
    cross(g[i], g[j], curls + 3 * e);
    for (int c = 0; c < 3; ++c)
      curls[3 * e + c] *= 2.0;
  }
  return det / 6.0;
}

// Validates the input, builds the topology, then fills the tetrahedron arrays, the face arrays and
// finally checks the metal triangles. The order matters: the face part reads the contrasts and the
// curls of the tetrahedron part. After an error, out may be partly filled.
Status buildBodyElements(const BodyMeshInput& in, BodyGeom& out) {
  out = BodyGeom();
  if (!(in.epsilon > 0) || !std::isfinite(in.epsilon))
    return Status::error("epsilon must be a positive finite permittivity");
  // Self pairs exist only through the tables: a closeness factor that lists nothing would
  // silently drop every self term.
  if (!(in.radius > 0) || !std::isfinite(in.radius))
    return Status::error("Radius must be positive and finite (16 is the usual value): every "
                         "element must be listed with itself");
  // Bound after the reset of out, and filled only by buildBodyTopology below.
  const BodyTopology& topo = out.topology;
  const std::size_t nt = at(in.tetCount);
  for (std::size_t i = 0; i < 3 * at(in.vertexCount); ++i)
    if (!std::isfinite(in.P[i]))
      return Status::error("P: vertex " + std::to_string(i / 3 + 1) +
                           " has a coordinate that is not finite");

  std::vector<Contrast> kappa(nt);
  for (std::size_t t = 0; t < nt; ++t) {
    const double er = in.epsilonR[t], td = in.tanDelta[t];
    if (!std::isfinite(er) || !std::isfinite(td) || er == 0)
      return Status::error("Epsilon_r, tan_delta: tetrahedron " + std::to_string(t + 1) +
                           " needs a finite, non-zero permittivity (got " + std::to_string(er) +
                           ", " + std::to_string(td) + ")");
    kappa[t] = contrastOf(er, td);
  }
  // Tetrahedra of contrast 0 (eps_c = 1) are background: they carry no polarisation and no
  // unknown, and their faces with the body are part of its surface.
  std::vector<std::uint8_t> active(nt);
  for (std::size_t t = 0; t < nt; ++t)
    active[t] = kappa[t].re != 0 || kappa[t].im != 0;
  HYB_RETURN_IF_ERROR(
      buildBodyTopology(in.vertexCount, in.tetCount, in.T, out.topology, active.data()));

  out.tetrahedraTotal = in.tetCount;
  out.edgesTotal = 0;
  for (int u : topo.edgeUnknown)
    out.edgesTotal += u >= 0;
  // Six slots per tetrahedron, of which the first edgesTNI[t] are in use. Unknowns are stored from
  // 1, so 0 marks an empty slot.
  out.edgesTN.assign(6 * nt, 0);
  out.edgesTNI.assign(nt, 0);
  out.basisTC.assign(18 * nt, 0);
  out.basisTCn.assign(18 * nt, 0);
  out.volumeT.resize(nt);
  out.contrastReal.resize(nt);
  out.contrastImag.resize(nt);
  out.centerT.resize(3 * nt);
  const BaryRule& tetRule = tetRule4();
  out.pointsT.resize(3 * at(tetRule.size()) * nt);
  out.wT = tetRule.weight;
  // Holds all six edges of each tetrahedron, also those without an unknown, because outwardFlux
  // checks the geometry with them later.
  std::vector<double> curls(18 * nt);
  for (std::size_t t = 0; t < nt; ++t) {
    const int* v = in.T + 4 * t;
    const double* x[4];
    double longest = 0;
    for (int i = 0; i < 4; ++i)
      x[i] = in.P + 3 * at(v[i]);
    for (const auto& e : kLocalEdge) {
      double l2 = 0;
      for (int c = 0; c < 3; ++c)
        l2 += (x[e[1]][c] - x[e[0]][c]) * (x[e[1]][c] - x[e[0]][c]);
      longest = std::max(longest, std::sqrt(l2));
    }
    const double signedVolume = tetEdgeCurls(x[0], x[1], x[2], x[3], v, &curls[18 * t]);
    const double volume = std::fabs(signedVolume);
    // Relative to the cube of the longest edge, so the test does not depend on the unit of length.
    // The negated form also rejects a NaN volume.
    if (!(volume > 1e-10 * longest * longest * longest))
      return Status::error("T: tetrahedron " + std::to_string(t + 1) + " is degenerate (volume " +
                           std::to_string(volume) + ")");
    out.volumeT[t] = volume;
    out.contrastReal[t] = kappa[t].re;
    out.contrastImag[t] = kappa[t].im;
    for (int c = 0; c < 3; ++c)
      out.centerT[3 * t + at(c)] = (x[0][c] + x[1][c] + x[2][c] + x[3][c]) * 0.25;
    for (int k = 0; k < tetRule.size(); ++k)
      rulePoint(tetRule, k, x, &out.pointsT[3 * (t * at(tetRule.size()) + at(k))]);
    int used = 0;
    for (int e = 0; e < 6; ++e) {
      const int edge = topo.tetEdge[6 * t + at(e)];
      const int unknown = edge < 0 ? -1 : topo.edgeUnknown[at(edge)];
      if (unknown < 0)
        continue;
      // Packs the edges that carry an unknown to the front: if only local edges 2 and 5 have one,
      // they take slots 6t and 6t + 1 and the count is 2.
      const std::size_t slot = 6 * t + at(used++);
      out.edgesTN[slot] = unknown + 1;
      for (int c = 0; c < 3; ++c) {
        out.basisTC[3 * slot + at(c)] = curls[18 * t + 3 * at(e) + at(c)];
        out.basisTCn[3 * slot + at(c)] = curls[18 * t + 3 * at(e) + at(c)] / in.epsilon;
      }
    }
    out.edgesTNI[t] = used;
  }

  // Outward flux of the curl of a tetrahedron's local edge through its face opposite local vertex
  // k: the curl dotted with the outward area vector -3 V grad(l_k), exactly +-1 or 0 (Stokes).
  auto outwardFlux = [&](int t, int k, int edge, double& flux) {
    // The edge must belong to tetrahedron t, since the search for its local number has no failure
    // result.
    const std::size_t tt = at(t);
    int local = -1;
    for (int e = 0; e < 6; ++e)
      if (topo.tetEdge[6 * tt + at(e)] == edge)
        local = e;
    const int* v = in.T + 4 * tt;
    const double* x[4];
    for (int i = 0; i < 4; ++i)
      x[i] = in.P + 3 * at(v[i]);
    // grad(l_k) from the face normal: (face side cross face side) / (6 V), oriented away from k.
    const int others[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
    const double* a = x[others[k][0]];
    const double* b = x[others[k][1]];
    const double* c = x[others[k][2]];
    const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double ac[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    double area[3];
    cross(ab, ac, area); // twice the area vector of the face
    // The sign tells on which side of the face vertex k lies. The normal is turned away from it,
    // so the result does not depend on the vertex order, and the factor 0.5 undoes the doubled
    // area.
    const double toward =
        area[0] * (x[k][0] - a[0]) + area[1] * (x[k][1] - a[1]) + area[2] * (x[k][2] - a[2]);
    const double s = toward > 0 ? -0.5 : 0.5;
    const double* f = &curls[18 * tt + 3 * at(local)];
    // For the corner tetrahedron, edge 0-1 and k = 3: area = (0, 0, 1) points toward vertex 3, so
    // s = -0.5 and the flux is -0.5 * 2 = -1. Through the face opposite vertex 2 it is +1.
    const double value = s * (f[0] * area[0] + f[1] * area[1] + f[2] * area[2]);
    flux = std::round(value);
    // Rounding gives exact integers, which lets the callers compare fluxes with ==. A value too
    // far from an integer, or NaN, reports failure.
    return std::fabs(value - flux) < 1e-6;
  };

  const std::size_t faceCount = topo.faceVertex.size() / 3;
  // Three-point rule with points (2/3, 1/6, 1/6) and its permutations, weights 1/3 each. It is
  // built once, on the first call, and kept.
  const BaryRule& faceRule = [] {
    static const BaryRule r = [] {
      BaryRule q;
      q.vertices = 3;
      for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i)
          q.bary.push_back(i == k ? 2.0 / 3.0 : 1.0 / 6.0);
        q.weight.push_back(1.0 / 3.0);
      }
      return q;
    }();
    return r;
  }();
  out.wF = faceRule.weight;
  for (std::size_t f = 0; f < faceCount; ++f) {
    const int t1 = topo.faceTet[2 * f], t2 = topo.faceTet[2 * f + 1];
    const Contrast k1 = kappa[at(t1)];
    // A missing second tetrahedron counts as background of contrast 0.
    const Contrast k2 = t2 >= 0 ? kappa[at(t2)] : Contrast{0, 0};
    // With equal contrasts the two opposite fluxes cancel, so the face would carry no charge and
    // gets no entry.
    if (!(k1 != k2))
      continue;
    const std::size_t g = at(out.facesNontrivial++);
    out.faceIndex.push_back(static_cast<double>(f));
    // Six slots are reserved per listed face, but the loop over its three edges fills at most
    // three; the rest stay 0.
    out.edgesFN.resize(6 * (g + 1), 0);
    out.diffContrastReal.resize(6 * (g + 1), 0);
    out.diffContrastImag.resize(6 * (g + 1), 0);
    int used = 0;
    for (int s = 0; s < 3; ++s) {
      const int edge = topo.faceEdge[3 * f + at(s)];
      const int unknown = topo.edgeUnknown[at(edge)];
      double flux1 = 0, flux2 = 0;
      // The flux checks come before the test for an unknown, so bad geometry is also found on
      // edges that carry none.
      if (!outwardFlux(t1, topo.faceLocal[2 * f], edge, flux1))
        return Status::error("T: tetrahedron " + std::to_string(t1 + 1) + " is too distorted");
      if (t2 >= 0) {
        if (!outwardFlux(t2, topo.faceLocal[2 * f + 1], edge, flux2))
          return Status::error("T: tetrahedron " + std::to_string(t2 + 1) + " is too distorted");
        // The outward normals of the two tetrahedra oppose each other on a shared face, so one
        // edge function must give opposite fluxes. Equal signs mean that both lie on one side.
        if (flux1 != -flux2)
          return Status::error("T: tetrahedra " + std::to_string(t1 + 1) + " and " +
                               std::to_string(t2 + 1) +
                               " lie on the same side of their common face");
      }
      if (unknown < 0)
        continue;
      // Charge of kappa f_e on the face: sum over its tetrahedra of kappa times the outward flux.
      const std::size_t slot = 6 * g + at(used++);
      out.edgesFN[slot] = unknown + 1;
      // Between eps_r 4 and 2 (kappa 0.75 and 0.5) with fluxes +1 and -1 the entry is 0.25; on an
      // outer face of the first material it is 0.75.
      out.diffContrastReal[slot] = k1.re * flux1 + k2.re * flux2;
      out.diffContrastImag[slot] = k1.im * flux1 + k2.im * flux2;
    }
    out.edgesFNI.push_back(used);
    const double* x[3];
    for (int i = 0; i < 3; ++i)
      x[i] = in.P + 3 * at(topo.faceVertex[3 * f + at(i)]);
    for (int c = 0; c < 3; ++c)
      out.centerF.push_back((x[0][c] + x[1][c] + x[2][c]) / 3.0);
    for (int k = 0; k < faceRule.size(); ++k) {
      double p[3];
      rulePoint(faceRule, k, x, p);
      out.pointsF.insert(out.pointsF.end(), p, p + 3);
    }
  }

  // Interior faces must also be consistent where the contrast does not jump.
  for (std::size_t f = 0; f < faceCount; ++f) {
    const int t1 = topo.faceTet[2 * f], t2 = topo.faceTet[2 * f + 1];
    if (t2 < 0)
      continue;
    // One edge is enough: its flux through a face that contains it is +1 or -1, and the sign shows
    // the side.
    const int edge = topo.faceEdge[3 * f];
    double flux1 = 0, flux2 = 0;
    if (!outwardFlux(t1, topo.faceLocal[2 * f], edge, flux1) ||
        !outwardFlux(t2, topo.faceLocal[2 * f + 1], edge, flux2) || flux1 != -flux2)
      return Status::error("T: tetrahedra " + std::to_string(t1 + 1) + " and " +
                           std::to_string(t2 + 1) + " overlap across their common face");
  }

  // Metal triangles: vertices in range and a non-zero area (their tables divide by it).
  for (std::size_t c = 0; c < at(in.triangleCount); ++c) {
    const int* v = in.metalT + 3 * c;
    for (int i = 0; i < 3; ++i)
      if (v[i] < 0 || v[i] >= in.metalVertexCount)
        return Status::error("geom.t: triangle " + std::to_string(c + 1) + " names vertex " +
                             std::to_string(v[i] + 1) + ", outside 1.." +
                             std::to_string(in.metalVertexCount));
    const double* a = in.metalP + 3 * at(v[0]);
    const double* b = in.metalP + 3 * at(v[1]);
    const double* d = in.metalP + 3 * at(v[2]);
    const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double ad[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    double n[3];
    cross(ab, ad, n);
    const double twiceArea = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Two sides suffice as the scale, because the third is at most twice the longer of them.
    // Coinciding vertices give 0 > 0 below and are rejected.
    const double longest = std::max({std::sqrt(ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2]),
                                     std::sqrt(ad[0] * ad[0] + ad[1] * ad[1] + ad[2] * ad[2])});
    if (!(twiceArea > 1e-10 * longest * longest))
      return Status::error("geom.t: triangle " + std::to_string(c + 1) + " is degenerate");
  }

  return Status::ok();
}

// The tables are built only from elements that passed every check, so an error returns before
// buildBodyTables sees out.
Status buildBodyGeom(const BodyMeshInput& in, BodyGeom& out) {
  HYB_RETURN_IF_ERROR(buildBodyElements(in, out));
  buildBodyTables(in, out);
  return Status::ok();
}

} // namespace hyb
