#include "tet_integral.hpp"

#include <cmath>
#include <limits>

namespace hyb {

namespace {

// One edge term of the flat-triangle formula, negated, for the working point w whose projection on
// the plane through the origin normal to N is p; d is the signed height of w above the face.
//
// Where P0 = 0 (the projection of w on the line of the edge) the sign s is 0/0, and where the
// quotient of the logarithm is 0, infinite or undefined (w on or within rounding of that line,
// beyond an end) the formula has no value; the term tends to 0 there and is 0 in exactly those
// cases. Every other value is the formula's.
inline double edgeTerm(const TetFaceGeometry::Edge& e, Vec3 p, double d) {
  const Vec3 fromP = e.startProj - p;
  const double lPlus = dot(e.endProj - p, e.tangent);
  const double lMinus = dot(fromP, e.tangent);
  const double p0 = std::fabs(dot(fromP, e.normal));
  const double d2 = d * d;
  const double rPlus = std::sqrt(p0 * p0 + lPlus * lPlus + d2);
  const double rMinus = std::sqrt(p0 * p0 + lMinus * lMinus + d2);
  const double r0Squared = p0 * p0 + d2;
  const double quotient = (rPlus + lPlus) / (rMinus + lMinus);
  if (p0 == 0.0 || !(quotient > 0.0) || quotient == std::numeric_limits<double>::infinity()) {
    return 0.0;
  }
  // s = u . m with u = ((q_S - p) - l- t) / P0, the sign of (q_S - p) . m.
  const Vec3 along = fromP - lMinus * e.tangent;
  const double s = dot({along.x / p0, along.y / p0, along.z / p0}, e.normal);
  const double ad = std::fabs(d);
  return s * (ad * std::atan(p0 * lPlus / (r0Squared + ad * rPlus)) - p0 * std::log(quotient) -
              ad * std::atan(p0 * lMinus / (r0Squared + ad * rMinus)));
}

TetFaceGeometry::Edge makeEdge(Vec3 s, Vec3 e, double sign, Vec3 n) {
  TetFaceGeometry::Edge edge;
  edge.start = s;
  const Vec3 se = e - s;
  const double len = norm(se);
  edge.tangent = {se.x / len, se.y / len, se.z / len};
  edge.normal = sign * cross(edge.tangent, n);
  edge.startProj = s - dot(n, s) * n;
  edge.endProj = e - dot(n, e) * n;
  return edge;
}

} // namespace

TetFaceGeometry tetFaceGeometry(const double* a, const double* b, const double* c,
                                const double* d) {
  const Vec3 A = loadVec3(a), B = loadVec3(b), C = loadVec3(c), D = loadVec3(d);
  const Vec3 corners[4][3] = {{B, C, A}, {A, D, B}, {D, A, C}, {B, D, C}};
  TetFaceGeometry g;
  for (int f = 0; f < 4; ++f) {
    const Vec3 k = corners[f][0], l = corners[f][1], m = corners[f][2];
    const Vec3 n = cross(l - k, m - k);
    const double len = norm(n);
    const Vec3 unit = {n.x / len, n.y / len, n.z / len};
    g.face[f].normal = unit;
    g.face[f].edge[0] = makeEdge(k, l, 1.0, unit);
    g.face[f].edge[1] = makeEdge(k, m, -1.0, unit);
    g.face[f].edge[2] = makeEdge(l, m, 1.0, unit);
  }
  return g;
}

double tetInvRIntegral(const TetFaceGeometry& g, Vec3 r) {
  Vec3 w = r;
  double total = 0.0;
  for (const TetFaceGeometry::Face& face : g.face) {
    const Vec3 n = face.normal;
    w = w + kPointShift;
    const Vec3 p = w - dot(n, w) * n;
    double sum = 0.0;
    double d = 0.0;
    for (const TetFaceGeometry::Edge& e : face.edge) {
      d = dot(n, w - e.start);
      sum = sum + edgeTerm(e, p, d);
    }
    total = total + sum * d;
  }
  return std::fabs(0.5 * total);
}

double tetInvRIntegral(const double* a, const double* b, const double* c, const double* d,
                       const double* r) {
  return tetInvRIntegral(tetFaceGeometry(a, b, c, d), loadVec3(r));
}

double tetPairValue(const TetFaceGeometry& g, double v, const double* a2, const double* b2,
                    const double* c2, const double* d2, std::size_t nq, const double* coeff,
                    const double* weights) {
  double acc = 0.0;
  for (std::size_t q = 0; q < nq; ++q) {
    const double* cq = coeff + 4 * q;
    Vec3 rq;
    rq.x = cq[0] * a2[0] + cq[1] * b2[0] + cq[2] * c2[0] + cq[3] * d2[0];
    rq.y = cq[0] * a2[1] + cq[1] * b2[1] + cq[2] * c2[1] + cq[3] * d2[1];
    rq.z = cq[0] * a2[2] + cq[1] * b2[2] + cq[2] * c2[2] + cq[3] * d2[2];
    acc = tetInvRIntegral(g, rq) * weights[q] + acc;
  }
  return acc / v;
}

double tetPairValue(const double* a, const double* b, const double* c, const double* d, double v,
                    const double* a2, const double* b2, const double* c2, const double* d2,
                    std::size_t nq, const double* coeff, const double* weights) {
  return tetPairValue(tetFaceGeometry(a, b, c, d), v, a2, b2, c2, d2, nq, coeff, weights);
}

} // namespace hyb
