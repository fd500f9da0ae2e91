// The far field of a built H-matrix in nested cluster bases (an H^2 matrix): each cluster t has
// one basis W_t (orthonormal columns) shared by every far block of its block row and column, a
// parent's basis is its children's times small transfer matrices, W_p = [W_c1 E_c1; W_c2 E_c2],
// and a far block of clusters t and s is W_t C_ts W_s^T with a k_t x k_s coupling matrix. The
// matrix is complex symmetric, so a cluster's column basis is its row basis. The near (inadmissible)
// blocks stay as the H-matrix holds them.
#pragma once

#include "hmatrix.hpp"

#include <cstddef>
#include <vector>

namespace hyb::hmat {

struct NestedOptions {
  // Relative Frobenius error of each far block against the H-matrix's block, shared out over the
  // tree's levels and the block's two sides (see nested_basis.cpp).
  double tolerance = 1e-4;
  // The admissibility parameter the H-matrix was built with: it tells the far blocks that the
  // H-matrix stores dense (their cross approximation reached the break-even rank) from the near
  // ones.
  double eta = kDefaultEta;
  // Each far block at unit norm in its cluster's block row: every block within the tolerance of
  // its own norm, as the H-matrix's blocks are. Off: the blocks as they are, each cluster's block
  // row within the tolerance of its norm (the weak blocks of a row may then lose more of
  // theirs).
  bool blockNorms = true;
  // Single: the bases, transfers and couplings rounded to float once built (the product still
  // accumulates in double).
  Precision precision = Precision::Double;
};

// What one depth of the cluster tree holds (the far blocks by their row cluster's depth).
struct NestedLevel {
  std::size_t clusters = 0, unknowns = 0; // clusters at this depth and their sizes' sum
  std::size_t rankSum = 0, maxRank = 0;   // of their bases
  std::size_t basisValues = 0;            // leaf bases and transfers of these clusters
  std::size_t farBlocks = 0, couplingValues = 0;
  std::size_t farValuesInH = 0; // what the H-matrix holds for the same blocks
};

struct NestedStats {
  std::size_t leafBasisValues = 0; // complex values of the leaves' bases
  std::size_t transferValues = 0;  // of the transfer matrices
  std::size_t couplingValues = 0;  // of the coupling matrices
  std::size_t nearBytes = 0;       // the near blocks, as the H-matrix stores them
  std::size_t farBlocks = 0, farBlocksStoredDense = 0;
  std::size_t farBytesInH = 0; // what the H-matrix holds for the far blocks
  std::size_t maxRank = 0;     // of the cluster bases
  std::size_t levels = 0;      // of the cluster tree
  double seconds = 0;
  // Of the far blocks, each taken in the cheaper of its coupling and the H-matrix's form: what a
  // form that keeps the H-matrix's blocks where the bases are no smaller than their clusters
  // would hold beside the bases and transfers.
  std::size_t cheaperFarValues = 0;
  std::vector<NestedLevel> byLevel;
  std::size_t nestedValues() const { return leafBasisValues + transferValues + couplingValues; }
  // Bases, transfers and couplings in double (16 bytes a value) or single precision (8).
  double nestedBytes(bool single) const {
    return static_cast<double>(nestedValues()) * (single ? 8.0 : 16.0);
  }
};

class NestedMatrix {
public:
  // Converts the far blocks of `h` (built on `tree`) to nested bases. `h` must outlive the result:
  // its near blocks serve the product.
  static Status build(const ClusterTree& tree, const HMatrix& h, const NestedOptions& options,
                      NestedMatrix& out);

  std::size_t order() const { return h_ ? h_->order() : 0; }
  const NestedStats& stats() const { return stats_; }
  // Rank of the basis of cluster c (an index into tree.clusters()).
  std::size_t rank(std::size_t c) const { return nodes_[c].rank; }

  // Block q of the H-matrix's blocks as this form holds it (rows x cols, column-major): a far
  // block from its bases and coupling, a near block as stored.
  std::vector<Scalar> block(std::size_t q) const;

  // y = A x in the original numbering: the upward pass (x_hat_s = W_s^T x_s through the
  // transfers), the couplings both ways (the stored lower blocks act as their transposes too),
  // the downward pass, and the near blocks. Each output position is summed in one fixed order,
  // so the bits are the same for every thread count.
  void multiply(const Scalar* x, Scalar* y) const;

private:
  // Values in double, or rounded to float (then `wide` is empty).
  struct Stored {
    std::vector<Scalar> wide;
    std::vector<SingleScalar> narrow;
    std::size_t size() const { return wide.size() + narrow.size(); }
    void round();
    std::vector<Scalar> inDouble() const;
    template <typename Use> void apply(const Use& use) const {
      if (narrow.empty())
        use(wide.data());
      else
        use(narrow.data());
    }
  };
  struct Node {
    int parent = -1;
    std::size_t rank = 0;
    Stored basis;    // a leaf's W_t, rows x rank
    Stored transfer; // E_t: rank x the parent's rank
  };
  struct Coupling {
    int row = 0, col = 0; // clusters
    Stored c;             // rank(row) x rank(col)
  };
  // A contribution to a cluster's output: coupling `coupling`, as stored (from `col`) or
  // transposed (from `row`); for a leaf, near block `block` likewise.
  struct Part {
    std::size_t index;
    bool transposed;
  };

  const ClusterTree* tree_ = nullptr;
  const HMatrix* h_ = nullptr;
  std::vector<Node> nodes_;
  std::vector<Coupling> couplings_;
  std::vector<int> blockCoupling_;              // per block of h: its coupling, or -1 when near
  std::vector<std::vector<Part>> couplingParts_; // per cluster
  std::vector<std::vector<Part>> nearParts_;     // per leaf cluster
  std::vector<std::vector<int>> levels_;         // clusters by depth
  NestedStats stats_;
};

} // namespace hyb::hmat
