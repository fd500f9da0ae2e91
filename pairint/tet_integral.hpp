// Closed-form volume integral of 1/|r - r'| over a tetrahedron, reduced by the divergence theorem
// to its four faces and, per face, to one term per edge of the flat-triangle formula; and the
// point-rule integration of that integral over a second tetrahedron.
#pragma once

#include <cmath>
#include <cstddef>

namespace hyb {

struct Vec3 {
  double x, y, z;
};

inline Vec3 operator+(Vec3 a, Vec3 b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator-(Vec3 a, Vec3 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 operator*(double s, Vec3 a) {
  return {s * a.x, s * a.y, s * a.z};
}
inline double dot(Vec3 a, Vec3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double norm(Vec3 a) {
  return std::sqrt(dot(a, a));
}
inline Vec3 loadVec3(const double* p) {
  return {p[0], p[1], p[2]};
}

// The observation point moves by this vector before each face (the moves accumulate), so that a
// point lying exactly on the line of an edge is taken off it. In the length unit of the vertices.
constexpr Vec3 kPointShift = {1e-8, 2e-8, 3.0000000000000004e-08};

// The parts of the face and edge geometry that do not depend on the observation point, computed
// once per tetrahedron. Faces in the order (B,C,A), (A,D,B), (D,A,C), (B,D,C); per face (K,L,M) the
// edges K->L (+1), K->M (-1), L->M (+1).
struct TetFaceGeometry {
  struct Edge {
    Vec3 start;     // S
    Vec3 tangent;   // t = (E - S) / |E - S|
    Vec3 normal;    // m = sign (t x N), in the face plane
    Vec3 startProj; // q_S, S projected on the plane through the origin normal to N
    Vec3 endProj;   // q_E
  };
  struct Face {
    Vec3 normal; // N = n / |n|, n = (L - K) x (M - K)
    Edge edge[3];
  };
  Face face[4];
};

TetFaceGeometry tetFaceGeometry(const double* a, const double* b, const double* c, const double* d);

// |integral over the tetrahedron of 1/|r - r'| dV'|, exact for r inside, on or outside it.
double tetInvRIntegral(const TetFaceGeometry& g, Vec3 r);
double tetInvRIntegral(const double* a, const double* b, const double* c, const double* d,
                       const double* r);

// SS of one pair: (1/v) sum_q weights[q] I(r_q), the points r_q = c1 A' + c2 B' + c3 C' + c4 D'
// placed in the second tetrahedron with the barycentric columns of coeff (4 x nq).
double tetPairValue(const TetFaceGeometry& g, double v, const double* a2, const double* b2,
                    const double* c2, const double* d2, std::size_t nq, const double* coeff,
                    const double* weights);
double tetPairValue(const double* a, const double* b, const double* c, const double* d, double v,
                    const double* a2, const double* b2, const double* c2, const double* d2,
                    std::size_t nq, const double* coeff, const double* weights);

} // namespace hyb
