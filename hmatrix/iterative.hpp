// Iterative solves on an operator given as a function: restarted GMRES with a right
// preconditioner and COCG for complex symmetric operators, both reporting the true residual of the
// operator at the end.
#pragma once

#include "arrays.hpp"
#include "hmatrix.hpp"

#include <functional>
#include <vector>

namespace hyb::hmat {

// y = Op x, both of the operator's order.
using LinearOperator = std::function<void(const Scalar* x, Scalar* y)>;

struct IterativeResult {
  int iterations = 0;
  double residual = 0; // ||b - A x|| / ||b||, recomputed from A at the end
  bool converged = false;
};

// Solves A x = b to the relative residual `tolerance` with GMRES(restart), at most maxIterations
// operator applications; `preconditioner` may be empty. x holds the starting guess on entry. Not
// reaching the tolerance is an error whose message gives the iterations and the residual; the
// result and x then hold the best iterate, flagged as not converged.
Status gmres(std::size_t n, const LinearOperator& a, const LinearOperator& preconditioner,
             const Scalar* b, Scalar* x, double tolerance, int restart, int maxIterations,
             IterativeResult& result);

// Solves the complex symmetric A x = b (A^T = A) with the conjugate orthogonal conjugate gradient
// method (COCG: CG with the unconjugated product x^T y), preconditioned by the symmetric
// `preconditioner` (may be empty), at most maxIterations operator applications; reported as gmres
// reports. A breakdown (p^T A p or r^T M r vanishing) ends the iteration with the best iterate.
Status cocg(std::size_t n, const LinearOperator& a, const LinearOperator& preconditioner,
            const Scalar* b, Scalar* x, double tolerance, int maxIterations,
            IterativeResult& result);

// Block-Jacobi preconditioner: the inverses (by LU with partial pivoting) of the dense diagonal
// blocks of an H-matrix, applied in the original numbering.
class BlockJacobi {
public:
  Status factor(const HMatrix& h);
  void apply(const Scalar* x, Scalar* y) const;

private:
  struct Piece {
    std::size_t first = 0, size = 0;
    std::vector<Scalar> lu;
    std::vector<std::size_t> pivot;
  };
  std::vector<Piece> pieces_;
  std::vector<std::size_t> order_;
};

} // namespace hyb::hmat
