// LDL^T factorisation of the compressed (complex symmetric) moment matrix in hierarchical form,
// A ~ L D L^T with L unit lower triangular by blocks (identity on the leaves of the cluster tree)
// and D block diagonal: the dense leaf blocks of the Schur complements, each factorised by the
// dense solver's LDL^T with Bunch-Kaufman pivoting. Off-diagonal blocks keep their hierarchical
// form; every low-rank update is recompressed to the tolerance. A tight tolerance gives a direct
// solver, a loose one a preconditioner for gmres.
#pragma once

#include "hmatrix.hpp"
#include "iterative.hpp"

#include <memory>

namespace hyb::hmat {

struct HFactorStats {
  std::size_t storedValues = 0; // complex values of the factor
  std::size_t maxRank = 0;
  double seconds = 0;
  double bytesPerUnknown(std::size_t n) const {
    return n ? 16.0 * static_cast<double>(storedValues) / static_cast<double>(n) : 0;
  }
};

class HFactor {
public:
  HFactor();
  ~HFactor();
  HFactor(HFactor&&) noexcept;
  HFactor& operator=(HFactor&&) noexcept;

  // Factorises a copy of `a` (built on `tree`), truncating every update to the relative
  // `tolerance`. A singular dense leaf block is an error naming its position in the tree.
  Status factor(const ClusterTree& tree, const HMatrix& a, double tolerance);

  std::size_t order() const { return order_.size(); }
  // x = A^-1 b by the factors, in the original numbering; x may be b.
  void solve(const Scalar* b, Scalar* x) const;
  // The solve as an operator: a preconditioner for gmres (the factor must outlive it).
  LinearOperator inverse() const;
  // log |det A| of the factorised matrix: the sum over the leaves of log |det D|.
  double logAbsDeterminant() const { return logAbsDet_; }
  const HFactorStats& stats() const { return stats_; }

  struct Node;

private:
  std::unique_ptr<Node> root_;
  std::vector<std::size_t> order_;
  double logAbsDet_ = 0;
  HFactorStats stats_;
};

// Reciprocal 1-norm condition estimate 1 / (||A||_1 ||A^-1||_1) of the compressed matrix: both
// norms by the dense solver's estimator iteration, on the product and on the factor's solve.
double reciprocalCondition(const HMatrix& a, const HFactor& f);

} // namespace hyb::hmat
