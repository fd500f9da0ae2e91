// Near tetrahedron pairs of a mesh and their static 1/R integrals: per-tetrahedron shape data, the
// near-pair search (in the order m ascending, then n = 0..m ascending) and the table IS, JS, SS.
#pragma once

#include "arrays.hpp"
#include "tet_integral.hpp"

#include <cstddef>
#include <vector>

namespace hyb {

struct TetShape {
  Vec3 centroid; // (A + B + C + D) 0.25
  double volume; // |(B - A) . ((C - A) x (D - A))| / 6
  double radius; // largest distance from the centroid to a vertex
};

TetShape tetShape(const double* a, const double* b, const double* c, const double* d);

// Two tetrahedra are near when Radius radius_n radius_m > |centroid_n - centroid_m|^2, strictly
// (Radius is a factor on squared lengths); a NaN anywhere makes the pair not near.
inline bool tetPairIsNear(const TetShape& n, const TetShape& m, double radius) {
  const Vec3 d = n.centroid - m.centroid;
  return radius * n.radius * m.radius > dot(d, d);
}

struct TetPair {
  int m; // the tetrahedron integrated in closed form
  int n; // the tetrahedron that holds the quadrature points, n <= m
};

// Every pair (m, n), n <= m, by testing all Nt (Nt + 1) / 2 of them. The reference for nearPairs.
void nearPairsAllPairs(const std::vector<TetShape>& shapes, double radius,
                       std::vector<TetPair>& out);

// The same pairs in the same order, found through a uniform grid on the centroids whose cells are
// as wide as the largest search distance sqrt(Radius) max(radius).
void nearPairs(const std::vector<TetShape>& shapes, double radius, std::vector<TetPair>& out);

// The caller's arrays checked and converted: T to 0-based vertex indices.
struct TetPairInput {
  int tetCount = 0;                // Nt, columns of T
  int ruleSize = 0;                // Nq, columns of weightsT
  const double* points = nullptr;  // P, 3 x Np
  std::vector<int> vertices;       // 4 Nt, 0-based
  const double* coeff = nullptr;   // 4 x Nq
  const double* weights = nullptr; // 1 x Nq
};

// P 3 x Np, T 4 x Nt with indices in 1..Np, weightsT a 1 x Nq row, coeffT 4 x Nq.
Status readTetPairInput(const RealArray& p, const RealArray& t, const RealArray& coeffT,
                        const RealArray& weightsT, TetPairInput& out);

struct TetPairTable {
  std::vector<int> is;
  std::vector<int> js;
  std::vector<double> ss;
};

// The table of every near pair. A degenerate tetrahedron (an edge of zero length, a face of zero
// area, zero volume) in a near pair is an error naming it. The pair values are evaluated on
// `threads` threads (0: the OpenMP default); the table does not depend on their number.
Status buildTetPairTable(int nt, const double* p, const int* t, int nq, const double* coeffT,
                         const double* weightsT, double radius, TetPairTable& out, int threads = 0);
inline Status buildTetPairTable(const TetPairInput& in, double radius, TetPairTable& out,
                                int threads = 0) {
  return buildTetPairTable(in.tetCount, in.points, in.vertices.data(), in.ruleSize, in.coeff,
                           in.weights, radius, out, threads);
}

} // namespace hyb
