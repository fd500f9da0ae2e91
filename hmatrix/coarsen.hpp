// Coarsening of a compressed matrix: where every block under a node (s, t) of the block tree is
// low-rank (or, optionally, off-diagonal dense), the node's one low-rank block (the children's
// factors stacked and recompressed) takes their place when it holds fewer values; repeated up the
// tree. Nodes whose children share directions (clusters close but not admissible, or admissible at
// a coarser level than the partition reached) store fewer values as one block than as two or four.
#pragma once

#include "hmatrix.hpp"

#include <functional>
#include <vector>

namespace hyb::hmat {

struct CoarsenStats {
  std::size_t merges = 0; // nodes whose one block replaced their children
  std::size_t tried = 0;  // nodes whose children were all low-rank
  std::size_t valuesBefore = 0, valuesAfter = 0;
};

// Low-rank blocks whose block-tree parent is off the diagonal and made only of low-rank blocks
// in `partition` (the order partitionBlocks lists them): the first merges' candidates. The
// compression gives them a share of their tolerance, so that the merge has the rest.
std::vector<bool> mergeCandidates(const ClusterTree& tree, const std::vector<HBlock>& partition);

// Merges in place. `blocks` are the compressed blocks in the partition's order; `toleranceOf(b)`
// the relative Frobenius error a block (or a node, passed as the block it would be) may carry,
// `used[q]` the share of it that block q's compression took (1 for a block truncated to its whole
// tolerance). A node's block carries at most its tolerance times the node's norm: its children's
// errors (on disjoint entries, so their squares add) plus the merge's truncation. Low-rank blocks
// left with some of their error unused are truncated again to their whole tolerance. With
// `withDense`, nodes of off-diagonal dense and low-rank blocks merge too (up to 2^17 entries: the
// node is assembled from its children and crossed with full pivoting, its remainder known
// exactly). Nodes are merged on all threads, each alone: the result is the same for every thread
// count.
CoarsenStats coarsen(const ClusterTree& tree, std::vector<HBlock>& blocks,
                     const std::function<double(const HBlock&)>& toleranceOf,
                     const std::vector<double>& used, bool withDense);

// ||U V^T||_F of low-rank factors, from the two Gram matrices (k^2 (m + n) work).
double frobeniusNorm(const LowRank& f);

} // namespace hyb::hmat
