#include "nested_basis.hpp"

#include "orthogonal_factors.hpp"
#include "solver_threads.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <numeric>
#include <utility>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace hyb::hmat {

namespace {

using Matrix = std::vector<Scalar>; // column-major

// The dominant left singular vectors of the m x c matrix b (column-major, leading dimension ldb):
// the fewest that leave a remainder of squared Frobenius norm at most dropSq, each scaled by its
// singular value when `scaled`; with `relative`, dropSq is a share of b's squared norm. Returns
// their number r; out receives m x r.
std::size_t leftFactor(const Scalar* b, std::size_t ldb, std::size_t m, std::size_t c, double dropSq,
                       bool scaled, Matrix& out, bool relative = false) {
  out.clear();
  if (m == 0 || c == 0)
    return 0;
  double total = 0;
  for (std::size_t j = 0; j < c; ++j)
    total += norm2(b + j * ldb, m);
  if (relative)
    dropSq *= total;
  if (total == 0 || total <= dropSq)
    return 0;
  // b = q core with q orthonormal columns (or none: the identity) and core k x k square; the
  // Jacobi rotations then turn core into its left singular vectors times the singular values.
  Matrix q, core;
  std::size_t k = 0;
  if (c <= m) {
    k = c;
    q.resize(m * c);
    for (std::size_t j = 0; j < c; ++j)
      std::copy(b + j * ldb, b + j * ldb + m, q.begin() + static_cast<std::ptrdiff_t>(j * m));
    core.assign(k * k, 0);
    orthonormalise(q.data(), m, c, core.data());
  } else {
    // b^H = Q' R' (c x m, m columns): b b^H = R'^H R', so b's left singular pairs are R'^H's.
    k = m;
    Matrix bh(c * m);
    for (std::size_t j = 0; j < c; ++j)
      for (std::size_t i = 0; i < m; ++i)
        bh[j + i * c] = std::conj(b[i + j * ldb]);
    Matrix r(m * m, 0);
    orthonormalise(bh.data(), c, m, r.data());
    core.resize(m * m);
    for (std::size_t j = 0; j < m; ++j)
      for (std::size_t i = 0; i < m; ++i)
        core[i + j * m] = std::conj(r[j + i * m]);
  }
  const std::vector<double> sigma = orthogonaliseColumns(core.data(), k, 1e-3 * dropSq / total);
  std::vector<std::size_t> byValue(k);
  std::iota(byValue.begin(), byValue.end(), std::size_t{0});
  std::stable_sort(byValue.begin(), byValue.end(),
                   [&](std::size_t a, std::size_t z) { return sigma[a] > sigma[z]; });
  std::size_t r = k;
  double dropped = 0;
  while (r > 0 && dropped + sigma[byValue[r - 1]] * sigma[byValue[r - 1]] <= dropSq) {
    dropped += sigma[byValue[r - 1]] * sigma[byValue[r - 1]];
    --r;
  }
  Matrix kept(k * r);
  for (std::size_t j = 0; j < r; ++j) {
    const std::size_t from = byValue[j];
    const double scale = scaled ? 1.0 : 1.0 / sigma[from];
    for (std::size_t i = 0; i < k; ++i)
      kept[i + j * k] = core[i + from * k] * scale;
  }
  if (q.empty()) {
    out = std::move(kept);
  } else {
    out.resize(m * r);
    zgemm('N', 'N', m, r, k, 1.0, q.data(), m, kept.data(), k, 0.0, out.data(), m);
  }
  return r;
}

// Columns whose span and Gram matrix are those of the far block's rows (rowSide) or of its
// columns, scaled to unit Frobenius norm: U R_V^T for A = U V^T with V = Q_V R_V (then
// A A^H = (U R_V^T)(U R_V^T)^H), the block itself when stored dense.
void blockSide(const HBlock& b, bool rowSide, bool unitNorm, Matrix& y, std::size_t& cols) {
  const std::size_t m = rowSide ? b.rows : b.cols;
  if (b.lowRank) {
    const LowRank f = b.factorsInDouble();
    const std::size_t k = f.rank;
    Matrix other = rowSide ? f.v : f.u;
    const Matrix& own = rowSide ? f.u : f.v;
    const std::size_t n = rowSide ? b.cols : b.rows;
    Matrix r(k * k, 0);
    orthonormalise(other.data(), n, k, r.data());
    y.assign(m * k, 0);
    zgemm('N', 'T', m, k, k, 1.0, own.data(), m, r.data(), k, 0.0, y.data(), m);
    cols = k;
  } else {
    const Matrix d = b.denseInDouble();
    cols = rowSide ? b.cols : b.rows;
    if (rowSide) {
      y = d;
    } else {
      y.resize(m * cols);
      for (std::size_t j = 0; j < b.cols; ++j)
        for (std::size_t i = 0; i < b.rows; ++i)
          y[j + i * m] = d[i + j * b.rows];
    }
  }
  const double size = std::sqrt(norm2(y.data(), y.size()));
  if (unitNorm && size > 0)
    for (Scalar& v : y)
      v /= size;
}

struct Converter {
  const ClusterTree& tree;
  const std::vector<HBlock>& blocks;
  const std::vector<std::vector<std::pair<std::size_t, bool>>>& sides; // per cluster
  double dropSq, condenseSq;
  bool unitNorm; // blocks at unit norm, the drops absolute; else the drops relative to the rows
  std::vector<std::size_t>& ranks;
  std::vector<Matrix>& expanded;  // W_t of every cluster, rows x rank
  std::vector<Matrix>& transfers; // E_t, rank x the parent's rank

  // The cluster's total block row (its own far blocks and the rows of t in its ancestors'),
  // condensed: m x r with the same Gram matrix up to condenseSq per condensation.
  void condense(Matrix& b, std::size_t m, std::size_t& cols) const {
    Matrix out;
    cols = leftFactor(b.data(), m, m, cols, condenseSq, true, out, !unitNorm);
    b = std::move(out);
  }

  void convert(int t, const Scalar* inherited, std::size_t ld, std::size_t inheritedCols) {
    const Cluster& c = tree[t];
    const std::size_t m = c.size();
    Matrix b(m * inheritedCols);
    for (std::size_t j = 0; j < inheritedCols; ++j)
      std::copy(inherited + j * ld, inherited + j * ld + m,
                b.begin() + static_cast<std::ptrdiff_t>(j * m));
    std::size_t cols = inheritedCols, condensed = inheritedCols;
    Matrix y;
    for (const auto& side : sides[static_cast<std::size_t>(t)]) {
      std::size_t k = 0;
      blockSide(blocks[side.first], side.second, unitNorm, y, k);
      b.insert(b.end(), y.begin(), y.end());
      cols += k;
      if (cols > std::max<std::size_t>(128, 2 * condensed)) {
        condense(b, m, cols);
        condensed = cols;
      }
    }
    if (cols > condensed)
      condense(b, m, cols);
    const std::size_t ti = static_cast<std::size_t>(t);
    if (c.isLeaf()) {
      ranks[ti] = leftFactor(b.data(), m, m, cols, dropSq, false, expanded[ti], !unitNorm);
      return;
    }
    const int kids[2] = {c.first, c.second};
    for (int kid : kids) {
      const Scalar* rows = b.data() + (tree[kid].begin - c.begin);
#ifdef HYB_HAVE_OPENMP
#pragma omp task default(shared) firstprivate(kid, rows) if (m > 1024)
#endif
      convert(kid, rows, m, cols);
    }
#ifdef HYB_HAVE_OPENMP
#pragma omp taskwait
#endif
    // The parent's total row in its children's bases, P = [W_1^H B|1; W_2^H B|2]; its dominant
    // left singular vectors are the transfers stacked.
    const std::size_t k1 = ranks[static_cast<std::size_t>(kids[0])];
    const std::size_t k2 = ranks[static_cast<std::size_t>(kids[1])];
    Matrix p((k1 + k2) * cols, 0);
    std::size_t offset = 0;
    for (int kid : kids) {
      const std::size_t ki = static_cast<std::size_t>(kid);
      if (ranks[ki] > 0 && cols > 0)
        zgemm('C', 'N', ranks[ki], cols, tree[kid].size(), 1.0, expanded[ki].data(),
              tree[kid].size(), b.data() + (tree[kid].begin - c.begin), m, 0.0, p.data() + offset,
              k1 + k2);
      offset += ranks[ki];
    }
    b = Matrix();
    Matrix hat;
    const std::size_t k =
        leftFactor(p.data(), k1 + k2, k1 + k2, cols, dropSq, false, hat, !unitNorm);
    ranks[ti] = k;
    expanded[ti].assign(m * k, 0);
    offset = 0;
    for (int kid : kids) {
      const std::size_t ki = static_cast<std::size_t>(kid);
      Matrix& e = transfers[ki];
      e.resize(ranks[ki] * k);
      for (std::size_t j = 0; j < k; ++j)
        for (std::size_t i = 0; i < ranks[ki]; ++i)
          e[i + j * ranks[ki]] = hat[offset + i + j * (k1 + k2)];
      if (ranks[ki] > 0 && k > 0)
        zgemm('N', 'N', tree[kid].size(), k, ranks[ki], 1.0, expanded[ki].data(), tree[kid].size(),
              e.data(), ranks[ki], 0.0, expanded[ti].data() + (tree[kid].begin - c.begin), m);
      offset += ranks[ki];
    }
  }
};

// y += op(a) x for the m x n column-major a (op the transpose when `transposed`), summing each
// output in the order of a's rows or columns.
template <typename T>
void addProduct(const T* a, std::size_t m, std::size_t n, bool transposed, const Scalar* x,
                Scalar* y) {
  if (!transposed) {
    for (std::size_t j = 0; j < n; ++j) {
      const Scalar xj = x[j];
      const T* col = a + j * m;
      for (std::size_t i = 0; i < m; ++i)
        y[i] += Scalar(col[i]) * xj;
    }
  } else {
    for (std::size_t j = 0; j < n; ++j) {
      const T* col = a + j * m;
      Scalar s = 0;
      for (std::size_t i = 0; i < m; ++i)
        s += Scalar(col[i]) * x[i];
      y[j] += s;
    }
  }
}

// Runs work(t) for every cluster t of the list, each on one thread: what a cluster's work writes
// is its own.
template <typename Work> void onEach(const std::vector<int>& clusters, const Work& work) {
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(clusters.size());
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(dynamic, 4) if (count > 4)
#endif
  for (std::ptrdiff_t i = 0; i < count; ++i)
    work(clusters[static_cast<std::size_t>(i)]);
}

} // namespace

Status NestedMatrix::build(const ClusterTree& tree, const HMatrix& h, const NestedOptions& options,
                           NestedMatrix& out) {
  const auto t0 = std::chrono::steady_clock::now();
  if (!(options.tolerance > 0) || !(options.eta > 0))
    return Status::error("nested bases: the tolerance and eta must be positive");
  out = NestedMatrix();
  out.tree_ = &tree;
  out.h_ = &h;
  const std::vector<Cluster>& clusters = tree.clusters();
  const std::size_t nc = clusters.size();
  out.nodes_.assign(nc, Node());
  std::map<std::pair<std::size_t, std::size_t>, int> byRange;
  for (std::size_t i = 0; i < nc; ++i) {
    byRange.emplace(std::make_pair(clusters[i].begin, clusters[i].end), static_cast<int>(i));
    if (!clusters[i].isLeaf()) {
      out.nodes_[static_cast<std::size_t>(clusters[i].first)].parent = static_cast<int>(i);
      out.nodes_[static_cast<std::size_t>(clusters[i].second)].parent = static_cast<int>(i);
    }
  }
  if (nc > 0) {
    out.levels_.push_back({0});
    while (true) {
      std::vector<int> next;
      for (int c : out.levels_.back())
        if (!tree[c].isLeaf()) {
          next.push_back(tree[c].first);
          next.push_back(tree[c].second);
        }
      if (next.empty())
        break;
      out.levels_.push_back(std::move(next));
    }
  }
  NestedStats& st = out.stats_;
  st.levels = out.levels_.size();

  const std::vector<HBlock>& blocks = h.blocks();
  std::vector<std::vector<std::pair<std::size_t, bool>>> sides(nc);
  std::vector<std::pair<int, int>> farClusters;
  std::vector<std::size_t> farBlocks;
  out.blockCoupling_.assign(blocks.size(), -1);
  out.nearParts_.assign(nc, {});
  for (std::size_t q = 0; q < blocks.size(); ++q) {
    const HBlock& b = blocks[q];
    const auto rc = byRange.find({b.row0, b.row0 + b.rows});
    const auto cc = byRange.find({b.col0, b.col0 + b.cols});
    if (rc == byRange.end() || cc == byRange.end())
      return Status::error("nested bases: a block's rows or columns are not a cluster of the tree");
    const bool far =
        b.lowRank || (!b.diagonal && admissible(tree[rc->second], tree[cc->second], options.eta));
    if (far) {
      out.blockCoupling_[q] = static_cast<int>(farBlocks.size());
      farBlocks.push_back(q);
      farClusters.emplace_back(rc->second, cc->second);
      sides[static_cast<std::size_t>(rc->second)].emplace_back(q, true);
      sides[static_cast<std::size_t>(cc->second)].emplace_back(q, false);
      st.farBytesInH += b.bytes();
      st.farBlocksStoredDense += b.lowRank ? 0 : 1;
    } else {
      if (!tree[rc->second].isLeaf() || !tree[cc->second].isLeaf())
        return Status::error("nested bases: a near block above the leaves");
      out.nearParts_[static_cast<std::size_t>(rc->second)].push_back({q, false});
      if (!b.diagonal)
        out.nearParts_[static_cast<std::size_t>(cc->second)].push_back({q, true});
      st.nearBytes += b.bytes();
    }
  }
  st.farBlocks = farBlocks.size();

  // Each far block normalised to norm 1 in its cluster's total row: dropping squared singular
  // values up to tau^2 there costs every block at most tau of its norm on that side, at each level
  // the basis is truncated (the leaf's, then every transfer above it). The squares of the errors of
  // the two sides and of the levels add (orthogonal projections), hence tau^2 = tol^2 / (2 L).
  const double levels = static_cast<double>(std::max<std::size_t>(st.levels, 1));
  const double dropSq = options.tolerance * options.tolerance / (2 * levels);
  std::vector<std::size_t> ranks(nc, 0);
  std::vector<Matrix> expanded(nc), transfers(nc);
  Converter conv{tree,  blocks,   sides,    dropSq, 1e-2 * dropSq, options.blockNorms,
                 ranks, expanded, transfers};
  {
    const solver::SerialBlasScope serialBlas;
    if (nc > 0) {
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel
#pragma omp single
#endif
      conv.convert(0, nullptr, 0, 0);
    }
    out.couplings_.resize(farBlocks.size());
    const std::ptrdiff_t nf = static_cast<std::ptrdiff_t>(farBlocks.size());
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(dynamic, 1)
#endif
    for (std::ptrdiff_t f = 0; f < nf; ++f) {
      const HBlock& b = blocks[farBlocks[static_cast<std::size_t>(f)]];
      Coupling& cp = out.couplings_[static_cast<std::size_t>(f)];
      cp.row = farClusters[static_cast<std::size_t>(f)].first;
      cp.col = farClusters[static_cast<std::size_t>(f)].second;
      const std::size_t kt = ranks[static_cast<std::size_t>(cp.row)];
      const std::size_t ks = ranks[static_cast<std::size_t>(cp.col)];
      std::vector<Scalar>& cv = cp.c.wide;
      cv.assign(kt * ks, 0);
      if (kt == 0 || ks == 0)
        continue;
      const Matrix& wt = expanded[static_cast<std::size_t>(cp.row)];
      const Matrix& ws = expanded[static_cast<std::size_t>(cp.col)];
      // C = W_t^H A conj(W_s): the projection of A onto both bases.
      if (b.lowRank) {
        const LowRank fac = b.factorsInDouble();
        if (fac.rank == 0)
          continue;
        Matrix x(kt * fac.rank), z(ks * fac.rank);
        zgemm('C', 'N', kt, fac.rank, b.rows, 1.0, wt.data(), b.rows, fac.u.data(), b.rows, 0.0,
              x.data(), kt);
        zgemm('C', 'N', ks, fac.rank, b.cols, 1.0, ws.data(), b.cols, fac.v.data(), b.cols, 0.0,
              z.data(), ks);
        zgemm('N', 'T', kt, ks, fac.rank, 1.0, x.data(), kt, z.data(), ks, 0.0, cv.data(), kt);
      } else {
        const Matrix d = b.denseInDouble();
        Matrix x(kt * b.cols), wsConj(ws.size());
        zgemm('C', 'N', kt, b.cols, b.rows, 1.0, wt.data(), b.rows, d.data(), b.rows, 0.0,
              x.data(), kt);
        for (std::size_t i = 0; i < ws.size(); ++i)
          wsConj[i] = std::conj(ws[i]);
        zgemm('N', 'N', kt, ks, b.cols, 1.0, x.data(), kt, wsConj.data(), b.cols, 0.0, cv.data(),
              kt);
      }
      // Rounded at once: the couplings in double would be the conversion's peak.
      if (options.precision == Precision::Single)
        cp.c.round();
    }
  }
  out.couplingParts_.assign(nc, {});
  for (std::size_t f = 0; f < out.couplings_.size(); ++f) {
    const Coupling& cp = out.couplings_[f];
    out.couplingParts_[static_cast<std::size_t>(cp.row)].push_back({f, false});
    out.couplingParts_[static_cast<std::size_t>(cp.col)].push_back({f, true});
    st.couplingValues += cp.c.size();
  }
  std::vector<std::size_t> depth(nc, 0);
  st.byLevel.assign(out.levels_.size(), NestedLevel());
  for (std::size_t l = 0; l < out.levels_.size(); ++l)
    for (int c : out.levels_[l]) {
      const std::size_t ci = static_cast<std::size_t>(c);
      depth[ci] = l;
      NestedLevel& lv = st.byLevel[l];
      lv.clusters += 1;
      lv.unknowns += clusters[ci].size();
      lv.rankSum += ranks[ci];
      lv.maxRank = std::max(lv.maxRank, ranks[ci]);
      lv.basisValues += transfers[ci].size() + (clusters[ci].isLeaf() ? expanded[ci].size() : 0);
    }
  for (std::size_t f = 0; f < out.couplings_.size(); ++f) {
    const Coupling& cp = out.couplings_[f];
    NestedLevel& lv = st.byLevel[depth[static_cast<std::size_t>(cp.row)]];
    const std::size_t inH = blocks[farBlocks[f]].values();
    lv.farBlocks += 1;
    lv.couplingValues += cp.c.size();
    lv.farValuesInH += inH;
    st.cheaperFarValues += std::min(cp.c.size(), inH);
  }
  for (std::size_t i = 0; i < nc; ++i) {
    Node& node = out.nodes_[i];
    node.rank = ranks[i];
    st.maxRank = std::max(st.maxRank, node.rank);
    if (clusters[i].isLeaf()) {
      node.basis.wide = std::move(expanded[i]);
      st.leafBasisValues += node.basis.size();
    }
    node.transfer.wide = std::move(transfers[i]);
    st.transferValues += node.transfer.size();
  }
  if (options.precision == Precision::Single) {
    for (Node& node : out.nodes_) {
      node.basis.round();
      node.transfer.round();
    }
  }
  st.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return Status::ok();
}

void NestedMatrix::Stored::round() {
  narrow.assign(wide.begin(), wide.end());
  wide = std::vector<Scalar>();
}

std::vector<Scalar> NestedMatrix::Stored::inDouble() const {
  return narrow.empty() ? wide : std::vector<Scalar>(narrow.begin(), narrow.end());
}

std::vector<Scalar> NestedMatrix::block(std::size_t q) const {
  const HBlock& b = h_->blocks()[q];
  if (blockCoupling_[q] < 0)
    return b.denseInDouble();
  // W_t of a cluster from its leaves' bases and the transfers on the way up.
  const std::function<Matrix(int)> basisOf = [&](int t) -> Matrix {
    const Cluster& c = (*tree_)[t];
    const Node& node = nodes_[static_cast<std::size_t>(t)];
    if (c.isLeaf())
      return node.basis.inDouble();
    Matrix w(c.size() * node.rank, 0);
    for (int kid : {c.first, c.second}) {
      const Node& kn = nodes_[static_cast<std::size_t>(kid)];
      const Matrix wk = basisOf(kid), ek = kn.transfer.inDouble();
      if (kn.rank > 0 && node.rank > 0)
        zgemm('N', 'N', (*tree_)[kid].size(), node.rank, kn.rank, 1.0, wk.data(),
              (*tree_)[kid].size(), ek.data(), kn.rank, 0.0,
              w.data() + ((*tree_)[kid].begin - c.begin), c.size());
    }
    return w;
  };
  const Coupling& cp = couplings_[static_cast<std::size_t>(blockCoupling_[q])];
  const std::size_t kt = nodes_[static_cast<std::size_t>(cp.row)].rank;
  const std::size_t ks = nodes_[static_cast<std::size_t>(cp.col)].rank;
  Matrix a(b.rows * b.cols, 0);
  if (kt == 0 || ks == 0)
    return a;
  const Matrix wt = basisOf(cp.row), ws = basisOf(cp.col), cv = cp.c.inDouble();
  Matrix x(b.rows * ks);
  zgemm('N', 'N', b.rows, ks, kt, 1.0, wt.data(), b.rows, cv.data(), kt, 0.0, x.data(), b.rows);
  zgemm('N', 'T', b.rows, b.cols, ks, 1.0, x.data(), b.rows, ws.data(), b.cols, 0.0, a.data(),
        b.rows);
  return a;
}

void NestedMatrix::multiply(const Scalar* x, Scalar* y) const {
  const std::size_t n = order();
  if (n == 0)
    return;
  const std::vector<std::size_t>& perm = h_->permutation();
  const std::vector<HBlock>& blocks = h_->blocks();
  Matrix xp(n), yp(n, 0);
  for (std::size_t p = 0; p < n; ++p)
    xp[p] = x[perm[p]];
  const std::size_t nc = nodes_.size();
  std::vector<Matrix> xhat(nc), yhat(nc);
  for (std::size_t i = 0; i < nc; ++i) {
    xhat[i].assign(nodes_[i].rank, 0);
    yhat[i].assign(nodes_[i].rank, 0);
  }
  // Upward: x_hat_t = W_t^T x_t, through the transfers above the leaves.
  for (std::size_t l = levels_.size(); l-- > 0;) {
    onEach(levels_[l], [&](int t) {
      const Cluster& c = (*tree_)[t];
      const Node& node = nodes_[static_cast<std::size_t>(t)];
      Matrix& out = xhat[static_cast<std::size_t>(t)];
      if (c.isLeaf()) {
        node.basis.apply([&](const auto* w) {
          addProduct(w, c.size(), node.rank, true, xp.data() + c.begin, out.data());
        });
      } else {
        for (int kid : {c.first, c.second}) {
          const Node& kn = nodes_[static_cast<std::size_t>(kid)];
          kn.transfer.apply([&](const auto* e) {
            addProduct(e, kn.rank, node.rank, true, xhat[static_cast<std::size_t>(kid)].data(),
                       out.data());
          });
        }
      }
    });
  }
  // Couplings: y_hat_t = sum over its far blocks C_ts x_hat_s and, for those where t is the
  // column cluster, C_st^T x_hat_s.
  for (const std::vector<int>& level : levels_) {
    onEach(level, [&](int t) {
      for (const Part& part : couplingParts_[static_cast<std::size_t>(t)]) {
        const Coupling& cp = couplings_[part.index];
        const std::size_t kr = nodes_[static_cast<std::size_t>(cp.row)].rank;
        const std::size_t kc = nodes_[static_cast<std::size_t>(cp.col)].rank;
        const int from = part.transposed ? cp.row : cp.col;
        cp.c.apply([&](const auto* a) {
          addProduct(a, kr, kc, part.transposed, xhat[static_cast<std::size_t>(from)].data(),
                     yhat[static_cast<std::size_t>(t)].data());
        });
      }
    });
  }
  // Downward: each cluster takes its parent's y_hat through its transfer, the leaves expand and
  // add their near blocks.
  for (const std::vector<int>& level : levels_) {
    onEach(level, [&](int t) {
      const std::size_t ti = static_cast<std::size_t>(t);
      const Node& node = nodes_[ti];
      if (node.parent >= 0)
        node.transfer.apply([&](const auto* e) {
          addProduct(e, node.rank, nodes_[static_cast<std::size_t>(node.parent)].rank, false,
                     yhat[static_cast<std::size_t>(node.parent)].data(), yhat[ti].data());
        });
      const Cluster& c = (*tree_)[t];
      if (!c.isLeaf())
        return;
      Scalar* yt = yp.data() + c.begin;
      node.basis.apply(
          [&](const auto* w) { addProduct(w, c.size(), node.rank, false, yhat[ti].data(), yt); });
      for (const Part& part : nearParts_[ti]) {
        const HBlock& b = blocks[part.index];
        const Scalar* xs = xp.data() + (part.transposed ? b.row0 : b.col0);
        if (b.single)
          addProduct(b.denseSingle.data(), b.rows, b.cols, part.transposed, xs, yt);
        else
          addProduct(b.dense.data(), b.rows, b.cols, part.transposed, xs, yt);
      }
    });
  }
  for (std::size_t p = 0; p < n; ++p)
    y[perm[p]] = yp[p];
}

} // namespace hyb::hmat
