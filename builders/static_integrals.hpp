// Static (1/R) integrals of flat triangles: the closed-form inner integrals over one triangle for
// an observation point anywhere in space, and the area-averaged pair integrals of the metal pair
// table built from them with a graded outer rule.
#pragma once

namespace hyb {

// Closed forms over the triangle tri = (V0, V1, V2), 9 reals, for the observation point r:
//   scalar = integral over T of 1/|r - r'| dS'
//   vector = integral over T of (r' - r)/|r - r'| dS'
// Valid everywhere, including points in the plane of T, on its edge lines and on its vertices
// (where the integrands are still integrable).
void staticTriangleMoments(const double tri[9], const double r[3], double& scalar,
                           double vector[3]);

// Area-averaged static integrals of the triangle pair (I, J):
//   ss        = 1/(A_I A_J) int_I int_J 1/R dS' dS
//   rs[a+3b]  = 1/(A_I A_J) int_I int_J rho_J,a(r') . rho_I,b(r) / R dS' dS
// with rho_T,v(x) = x - vertex v of T, r on I and r' on J. The inner integral over J is the closed
// form above; the outer integral over I uses a product Gauss rule on sub-triangles of I, refined
// toward the edges of J wherever a sub-triangle comes close to them (self pairs, touching pairs).
constexpr int kMaxOuterOrder = 16;

struct StaticPairOptions {
  int outerOrder = 8;     // Gauss-Legendre points per direction of each outer sub-triangle,
                          // 1..kMaxOuterOrder
  int maxDepth = 4;       // deepest subdivision of separated pairs (each level halves)
  double closeness = 1.0; // refine while the distance to J's edges is below this x sub-size
  int gradedOrder = 10;   // points per direction of the graded rule of touching pairs
};

struct StaticPair {
  double ss = 0.0;
  double rs[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};

StaticPair staticPairIntegrals(const double triI[9], const double triJ[9],
                               const StaticPairOptions& options = StaticPairOptions());

} // namespace hyb
