#include "coarsen.hpp"
#include "team_size.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace hyb::hmat {

namespace {

// A node (s, t) of the block tree: one block of the list, or split by the clusters' children
// (three parts on the diagonal, two or four off it).
struct TreeNode {
  HBlock shape;              // rows, columns, diagonal (no values)
  std::ptrdiff_t block = -1; // the list's block when the node is one
  std::vector<std::size_t> children;
  std::size_t depth = 0;
};

// The block tree of a list in the order partitionBlocks writes it: a pair whose block is next in
// the list is a leaf of the tree, any other pair is split by its clusters' children.
std::size_t walk(const ClusterTree& tree, int si, int ti, std::size_t depth,
                 const std::vector<HBlock>& blocks, std::size_t& next,
                 std::vector<TreeNode>& nodes) {
  const Cluster& s = tree[si];
  const Cluster& t = tree[ti];
  const std::size_t me = nodes.size();
  nodes.emplace_back();
  TreeNode node;
  node.shape.row0 = s.begin;
  node.shape.rows = s.size();
  node.shape.col0 = t.begin;
  node.shape.cols = t.size();
  node.shape.diagonal = si == ti;
  node.depth = depth;
  if (next < blocks.size()) {
    const HBlock& b = blocks[next];
    if (b.row0 == s.begin && b.rows == s.size() && b.col0 == t.begin && b.cols == t.size() &&
        (b.diagonal || si != ti)) {
      node.block = static_cast<std::ptrdiff_t>(next++);
      nodes[me] = std::move(node);
      return me;
    }
  }
  if (si == ti ? s.isLeaf() : s.isLeaf() && t.isLeaf()) {
    next = blocks.size() + 1; // a leaf pair without its block: the list does not follow the tree
    nodes[me] = std::move(node);
    return me;
  }
  std::vector<std::pair<int, int>> parts;
  if (si == ti) {
    parts = {{s.first, s.first}, {s.second, s.first}, {s.second, s.second}};
  } else {
    const int rowsOf[2] = {s.isLeaf() ? si : s.first, s.second};
    const int colsOf[2] = {t.isLeaf() ? ti : t.first, t.second};
    for (int i = 0; i < (s.isLeaf() ? 1 : 2); ++i) {
      for (int j = 0; j < (t.isLeaf() ? 1 : 2); ++j)
        parts.emplace_back(rowsOf[i], colsOf[j]);
    }
  }
  for (const auto& [a, b] : parts) {
    if (tree[a].size() > 0 && tree[b].size() > 0)
      node.children.push_back(walk(tree, a, b, depth + 1, blocks, next, nodes));
  }
  nodes[me] = std::move(node);
  return me;
}

// Empty when the list does not follow the tree (then nothing is merged).
std::vector<TreeNode> blockTree(const ClusterTree& tree, const std::vector<HBlock>& blocks) {
  std::vector<TreeNode> nodes;
  std::size_t next = 0;
  if (!tree.clusters().empty() && !blocks.empty())
    walk(tree, 0, 0, 0, blocks, next, nodes);
  if (next != blocks.size())
    nodes.clear();
  return nodes;
}

// Largest node (rows x cols) whose entries are assembled whole to merge dense blocks: 2 MB.
constexpr std::size_t kLargestAssembled = std::size_t{1} << 17;

// What a node holds while the tree is coarsened.
struct NodeState {
  bool single = false; // one low-rank block: a leaf's, or the node's own after a merge
  bool dense = false;  // an off-diagonal dense block of the list
  HBlock merged;       // the node's own block
  double norm = 0;     // of the approximation
  double error = 0;    // bound on the Frobenius error against the matrix
};

// Truncates the factors to a relative `tolerance`; returns the Frobenius norm of what was cut (the
// kept part is the orthogonal projection, so the squares of the two norms add to the whole's).
double truncate(LowRank& f, double norm, double tolerance) {
  recompress(f, tolerance);
  const double kept = frobeniusNorm(f);
  return std::min(tolerance * norm, std::sqrt(std::max(0.0, norm * norm - kept * kept)));
}

// The children's factors side by side, each in its rows and columns of the node.
LowRank stacked(const HBlock& node, const std::vector<const HBlock*>& parts) {
  LowRank f;
  f.rows = node.rows;
  f.cols = node.cols;
  for (const HBlock* p : parts)
    f.rank += p->factors.rank;
  f.u.assign(f.rows * f.rank, 0);
  f.v.assign(f.cols * f.rank, 0);
  std::size_t k = 0;
  for (const HBlock* p : parts) {
    const LowRank& c = p->factors;
    for (std::size_t l = 0; l < c.rank; ++l, ++k) {
      std::copy(&c.u[l * c.rows], &c.u[l * c.rows] + c.rows,
                &f.u[k * f.rows + (p->row0 - node.row0)]);
      std::copy(&c.v[l * c.cols], &c.v[l * c.cols] + c.cols,
                &f.v[k * f.cols + (p->col0 - node.col0)]);
    }
  }
  return f;
}

// The node's entries as the children store them (m x n, column-major).
std::vector<Scalar> assembled(const HBlock& node, const std::vector<const HBlock*>& parts) {
  std::vector<Scalar> f(node.rows * node.cols, 0);
  for (const HBlock* p : parts) {
    Scalar* at = &f[(p->row0 - node.row0) + (p->col0 - node.col0) * node.rows];
    for (std::size_t j = 0; j < p->cols; ++j) {
      Scalar* col = at + j * node.rows;
      if (!p->lowRank) {
        std::copy(&p->dense[j * p->rows], &p->dense[j * p->rows] + p->rows, col);
        continue;
      }
      const LowRank& c = p->factors;
      for (std::size_t l = 0; l < c.rank; ++l) {
        const Scalar vj = c.v[j + l * c.cols];
        const Scalar* u = &c.u[l * c.rows];
        for (std::size_t i = 0; i < c.rows; ++i)
          col[i] += u[i] * vj;
      }
    }
  }
  return f;
}

// Cross approximation of a whole matrix with full pivoting, until the remainder's Frobenius norm
// (known exactly: the remainder is kept) is at most `limit`; false when that takes more than
// `maxRank` crosses. Returns the remainder's norm in `left`.
bool fullCross(std::vector<Scalar> r, std::size_t m, std::size_t n, double limit,
               std::size_t maxRank, LowRank& out, double& left) {
  out = LowRank{};
  out.rows = m;
  out.cols = n;
  const auto sweep = [&](std::size_t& pivot) {
    double sum = 0, big = -1;
    for (std::size_t q = 0; q < m * n; ++q) {
      const double a = std::norm(r[q]);
      sum += a;
      if (a > big) {
        big = a;
        pivot = q;
      }
    }
    return std::sqrt(sum);
  };
  std::size_t pivot = 0;
  left = sweep(pivot);
  const double first = left;
  while (left > limit) {
    if (out.rank == maxRank)
      return false;
    // Past half the crosses allowed, a remainder whose mean decay so far would not reach the
    // limit within a quarter more than that is given up (the node then stays as it is).
    if (2 * out.rank >= maxRank && left < first) {
      const double perStep = std::log(left / first) / static_cast<double>(out.rank);
      if (static_cast<double>(out.rank) + std::log(limit / left) / perStep > 1.25 * maxRank)
        return false;
    }
    const std::size_t pi = pivot % m, pj = pivot / m;
    const Scalar scale = Scalar(1) / r[pivot];
    out.u.insert(out.u.end(), &r[pj * m], &r[pj * m] + m);
    const std::size_t at = out.v.size();
    out.v.resize(at + n);
    for (std::size_t j = 0; j < n; ++j)
      out.v[at + j] = r[pi + j * m] * scale;
    ++out.rank;
    const Scalar* u = &out.u[(out.rank - 1) * m];
    const Scalar* v = &out.v[at];
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t i = 0; i < m; ++i)
        r[i + j * m] -= u[i] * v[j];
    }
    left = sweep(pivot);
  }
  return true;
}

} // namespace

double frobeniusNorm(const LowRank& f) {
  const std::size_t k = f.rank;
  // ||U V^T||^2 = sum_ab (U^H U)_ab conj((V^H V)_ba)
  std::vector<Scalar> gu(k * k, 0), gv(k * k, 0);
  for (std::size_t a = 0; a < k; ++a) {
    for (std::size_t b = 0; b <= a; ++b) {
      Scalar su = 0, sv = 0;
      for (std::size_t i = 0; i < f.rows; ++i)
        su += std::conj(f.u[i + a * f.rows]) * f.u[i + b * f.rows];
      for (std::size_t j = 0; j < f.cols; ++j)
        sv += std::conj(f.v[j + a * f.cols]) * f.v[j + b * f.cols];
      gu[a + b * k] = su;
      gu[b + a * k] = std::conj(su);
      gv[a + b * k] = sv;
      gv[b + a * k] = std::conj(sv);
    }
  }
  double sum = 0;
  for (std::size_t a = 0; a < k; ++a) {
    for (std::size_t b = 0; b < k; ++b)
      sum += std::real(gu[a + b * k] * std::conj(gv[b + a * k]));
  }
  return std::sqrt(std::max(0.0, sum));
}

std::vector<bool> mergeCandidates(const ClusterTree& tree, const std::vector<HBlock>& partition) {
  std::vector<bool> out(partition.size(), false);
  const std::vector<TreeNode> nodes = blockTree(tree, partition);
  for (const TreeNode& n : nodes) {
    if (n.shape.diagonal || n.children.empty())
      continue;
    const bool allLowRank = std::all_of(n.children.begin(), n.children.end(), [&](std::size_t c) {
      return nodes[c].block >= 0 && partition[static_cast<std::size_t>(nodes[c].block)].lowRank;
    });
    if (allLowRank) {
      for (std::size_t c : n.children)
        out[static_cast<std::size_t>(nodes[c].block)] = true;
    }
  }
  return out;
}

CoarsenStats coarsen(const ClusterTree& tree, std::vector<HBlock>& blocks,
                     const std::function<double(const HBlock&)>& toleranceOf,
                     const std::vector<double>& used, bool withDense) {
  CoarsenStats stats;
  for (const HBlock& b : blocks)
    stats.valuesBefore += b.values();
  std::vector<TreeNode> nodes = blockTree(tree, blocks);
  if (nodes.empty()) {
    stats.valuesAfter = stats.valuesBefore;
    return stats;
  }
  std::vector<NodeState> state(nodes.size());
  std::size_t deepest = 0;
  for (const TreeNode& n : nodes)
    deepest = std::max(deepest, n.depth);
  // Deepest nodes first: a node is merged once its children are. Nodes of one depth are disjoint.
  std::vector<std::vector<std::size_t>> byDepth(deepest + 1);
  for (std::size_t i = 0; i < nodes.size(); ++i)
    byDepth[nodes[i].depth].push_back(i);
  std::vector<char> tried(nodes.size(), 0), merged(nodes.size(), 0);
  for (std::size_t level = deepest + 1; level-- > 0;) {
    const std::vector<std::size_t>& here = byDepth[level];
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(here.size());
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(dynamic, 1) num_threads(threadsFor(here.size(), 2))
#endif
    for (std::ptrdiff_t k = 0; k < count; ++k) {
      const std::size_t i = here[static_cast<std::size_t>(k)];
      const TreeNode& n = nodes[i];
      NodeState& st = state[i];
      if (n.block >= 0) {
        const std::size_t q = static_cast<std::size_t>(n.block);
        const HBlock& b = blocks[q];
        if (b.lowRank) {
          st.single = true;
          st.norm = frobeniusNorm(b.factors);
          st.error = used[q] * toleranceOf(b) * st.norm;
        } else if (withDense && !b.diagonal) {
          st.dense = true;
          st.norm = std::sqrt(std::accumulate(b.dense.begin(), b.dense.end(), 0.0,
                                              [](double a, Scalar e) { return a + std::norm(e); }));
        }
        continue;
      }
      if (n.shape.diagonal ||
          !std::all_of(n.children.begin(), n.children.end(),
                       [&](std::size_t c) { return state[c].single || state[c].dense; }))
        continue;
      const bool anyDense = std::any_of(n.children.begin(), n.children.end(),
                                        [&](std::size_t c) { return state[c].dense; });
      if (anyDense && n.shape.rows * n.shape.cols > kLargestAssembled)
        continue;
      tried[i] = 1;
      std::vector<const HBlock*> parts;
      double norm2 = 0, error2 = 0;
      std::size_t childValues = 0;
      for (std::size_t c : n.children) {
        const HBlock& p = nodes[c].block >= 0 ? blocks[static_cast<std::size_t>(nodes[c].block)]
                                              : state[c].merged;
        parts.push_back(&p);
        norm2 += state[c].norm * state[c].norm;
        error2 += state[c].error * state[c].error;
        childValues += p.values();
      }
      const double norm = std::sqrt(norm2), childError = std::sqrt(error2);
      const double budget = toleranceOf(n.shape) * norm;
      if (!(norm > 0) || childError >= budget)
        continue;
      HBlock b = n.shape;
      b.lowRank = true;
      double cut = 0;
      if (anyDense) {
        // Half the rest of the budget to the cross, half to the truncation of its factors.
        const double share = 0.5 * (budget - childError);
        const std::size_t maxRank = (childValues - 1) / (b.rows + b.cols);
        double left = 0;
        if (maxRank == 0 ||
            !fullCross(assembled(n.shape, parts), b.rows, b.cols, share, maxRank, b.factors, left))
          continue;
        const double crossNorm = frobeniusNorm(b.factors);
        cut = left + (crossNorm > 0 ? truncate(b.factors, crossNorm, share / crossNorm) : 0);
      } else {
        b.factors = stacked(n.shape, parts);
        cut = truncate(b.factors, norm, (budget - childError) / norm);
      }
      if (b.values() >= childValues)
        continue;
      merged[i] = 1;
      st.single = true;
      st.norm = frobeniusNorm(b.factors);
      st.error = childError + cut;
      st.merged = std::move(b);
    }
  }
  // The coarsened list, in the partition's order.
  std::vector<std::size_t> kept;
  std::vector<std::size_t> stack;
  if (!nodes.empty())
    stack.push_back(0);
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    if (nodes[i].block >= 0 || merged[i]) {
      kept.push_back(i);
      continue;
    }
    for (std::size_t c = nodes[i].children.size(); c-- > 0;)
      stack.push_back(nodes[i].children[c]);
  }
  const auto blockOf = [&](std::size_t i) -> HBlock& {
    return merged[i] ? state[i].merged : blocks[static_cast<std::size_t>(nodes[i].block)];
  };
  // What keeps some of its error unused is truncated to its whole tolerance.
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(kept.size());
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(dynamic, 4) num_threads(threadsFor(kept.size(), 8))
#endif
  for (std::ptrdiff_t k = 0; k < count; ++k) {
    const std::size_t i = kept[static_cast<std::size_t>(k)];
    HBlock& b = blockOf(i);
    const NodeState& st = state[i];
    if (!b.lowRank || !(st.norm > 0))
      continue;
    const double whole = toleranceOf(b) * st.norm;
    if (st.error < 0.9 * whole)
      truncate(b.factors, st.norm, (whole - st.error) / st.norm);
  }
  std::vector<HBlock> out;
  out.reserve(kept.size());
  for (std::size_t i : kept) {
    out.push_back(std::move(blockOf(i)));
    stats.valuesAfter += out.back().values();
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    stats.tried += tried[i];
    stats.merges += merged[i];
  }
  blocks = std::move(out);
  return stats;
}

} // namespace hyb::hmat
