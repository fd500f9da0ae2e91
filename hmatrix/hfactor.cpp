#include "hfactor.hpp"

#include "solver_threads.hpp"
#include "symmetric_ldlt.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace hyb::hmat {

namespace {

// A dense factor of one leaf block of D.
struct LeafFactor {
  std::vector<double> storage; // the factor, interleaved complex, column-major
  solver::StandardFactor f;
};

} // namespace

// A block of the factor over rows s and columns t (positions in the tree's order): a leaf (dense
// or low-rank) or split into the blocks of the clusters' children. A diagonal block (s = t) holds
// the lower triangle: children (a, a), (b, a), (b, b), or on a leaf the dense block of D.
struct HFactor::Node {
  enum Kind { Dense, Factors, Split } kind = Dense;
  bool diagonal = false;
  int s = 0, t = 0; // clusters
  std::size_t row0 = 0, rows = 0, col0 = 0, cols = 0;
  std::vector<Scalar> dense; // rows x cols, column-major
  LowRank lr;
  bool orthonormalU =
      false; // lr.u's columns are orthonormal (as the factor's truncation leaves them)
  std::size_t rowParts = 1, colParts = 1;
  std::vector<std::unique_ptr<Node>> children; // off-diagonal: [i + rowParts j]; diagonal: 3
  std::unique_ptr<LeafFactor> leaf;            // diagonal leaf: its dense LDL^T

  Node& child(std::size_t i, std::size_t j) { return *children[i + rowParts * j]; }
  const Node& child(std::size_t i, std::size_t j) const { return *children[i + rowParts * j]; }
};

namespace {

using Node = HFactor::Node;

// Column-major panel of `cols` vectors: p[i + ld j].
struct Panel {
  Scalar* p;
  std::size_t ld;
  std::size_t cols;
  Panel at(std::size_t offset) const { return {p + offset, ld, cols}; }
};
struct ConstPanel {
  const Scalar* p;
  std::size_t ld;
  std::size_t cols;
  ConstPanel at(std::size_t offset) const { return {p + offset, ld, cols}; }
};

// C = alpha op(A) op(B) + beta C on complex arrays, by the BLAS's Level-3 product.
void product3(char ta, char tb, std::size_t m, std::size_t n, std::size_t k, Scalar alpha,
              const Scalar* a, std::size_t lda, const Scalar* b, std::size_t ldb, Scalar beta,
              Scalar* c, std::size_t ldc) {
  if (m == 0 || n == 0)
    return;
  solver::gemm(ta, tb, m, n, k, alpha, reinterpret_cast<const double*>(a), lda,
               reinterpret_cast<const double*>(b), ldb, beta, reinterpret_cast<double*>(c), ldc);
}

bool deferTasks(std::size_t work) {
#ifdef HYB_HAVE_OPENMP
  return work > 4096 && omp_in_parallel();
#else
  (void)work;
  return false;
#endif
}

// f(i) for i in [0, count), as OpenMP tasks when the work is large enough; returns when all are
// done. Each f(i) must write apart from the others.
template <class F> void eachAsTask(std::size_t count, std::size_t work, F&& f) {
  const bool tasks = deferTasks(work);
  for (std::size_t i = 0; i < count; ++i) {
#ifdef HYB_HAVE_OPENMP
#pragma omp task default(shared) firstprivate(i) if (tasks)
#endif
    f(i);
  }
#ifdef HYB_HAVE_OPENMP
#pragma omp taskwait
#endif
  (void)tasks;
}

// The structure of the matrix's blocks, in the order partitionBlocks lists them: a pair whose
// block is next in the list is a leaf; any other pair is split by the clusters' children.
std::unique_ptr<Node> buildNode(const ClusterTree& tree, int si, int ti,
                                const std::vector<HBlock>& blocks, std::size_t& next) {
  const Cluster& s = tree[si];
  const Cluster& t = tree[ti];
  auto node = std::make_unique<Node>();
  node->s = si;
  node->t = ti;
  node->row0 = s.begin;
  node->rows = s.size();
  node->col0 = t.begin;
  node->cols = t.size();
  node->diagonal = si == ti;
  if (next < blocks.size()) {
    const HBlock& b = blocks[next];
    if (b.row0 == s.begin && b.rows == s.size() && b.col0 == t.begin && b.cols == t.size() &&
        (b.diagonal || si != ti)) {
      ++next;
      if (b.lowRank) {
        node->kind = Node::Factors;
        node->lr = b.factors;
      } else {
        node->kind = Node::Dense;
        node->dense = b.dense;
      }
      return node;
    }
  }
  node->kind = Node::Split;
  if (si == ti) {
    node->children.push_back(buildNode(tree, s.first, s.first, blocks, next));
    node->children.push_back(buildNode(tree, s.second, s.first, blocks, next));
    node->children.push_back(buildNode(tree, s.second, s.second, blocks, next));
    return node;
  }
  const int rowsOf[2] = {s.isLeaf() ? si : s.first, s.second};
  const int colsOf[2] = {t.isLeaf() ? ti : t.first, t.second};
  node->rowParts = s.isLeaf() ? 1 : 2;
  node->colParts = t.isLeaf() ? 1 : 2;
  node->children.resize(node->rowParts * node->colParts);
  // The partition's order: the first row part against each column part, then the second.
  for (std::size_t i = 0; i < node->rowParts; ++i) {
    for (std::size_t j = 0; j < node->colParts; ++j)
      node->children[i + node->rowParts * j] = buildNode(tree, rowsOf[i], colsOf[j], blocks, next);
  }
  return node;
}

// y += alpha P Q^T x for the rank-k factors P (m x k) and Q (n x k): a low-rank block U V^T
// (P = U, Q = V) or its transpose (P = V, Q = U).
void applyFactors(const Scalar* p, std::size_t m, const Scalar* q, std::size_t n, std::size_t k,
                  ConstPanel x, Panel y, Scalar alpha) {
  if (k == 0 || x.cols == 0)
    return;
  if (x.cols > 1) {
    std::vector<Scalar> t(k * x.cols);
    product3('T', 'N', k, x.cols, n, 1.0, q, n, x.p, x.ld, 0.0, t.data(), k);
    product3('N', 'N', m, x.cols, k, alpha, p, m, t.data(), k, 1.0, y.p, y.ld);
    return;
  }
  for (std::size_t l = 0; l < k; ++l) {
    Scalar qx = 0;
    const Scalar* ql = q + l * n;
    for (std::size_t j = 0; j < n; ++j)
      qx += ql[j] * x.p[j];
    qx *= alpha;
    const Scalar* pl = p + l * m;
    for (std::size_t i = 0; i < m; ++i)
      y.p[i] += pl[i] * qx;
  }
}

// y += alpha A x (A off-diagonal, x over its columns, y over its rows).
void multiplyAdd(const Node& a, ConstPanel x, Panel y, Scalar alpha) {
  switch (a.kind) {
  case Node::Dense:
    if (x.cols > 1) {
      product3('N', 'N', a.rows, x.cols, a.cols, alpha, a.dense.data(), a.rows, x.p, x.ld, 1.0, y.p,
               y.ld);
      break;
    }
    for (std::size_t v = 0; v < x.cols; ++v) {
      for (std::size_t j = 0; j < a.cols; ++j) {
        const Scalar xj = alpha * x.p[j + x.ld * v];
        const Scalar* col = &a.dense[j * a.rows];
        Scalar* out = y.p + y.ld * v;
        for (std::size_t i = 0; i < a.rows; ++i)
          out[i] += col[i] * xj;
      }
    }
    break;
  case Node::Factors:
    applyFactors(a.lr.u.data(), a.lr.rows, a.lr.v.data(), a.lr.cols, a.lr.rank, x, y, alpha);
    break;
  case Node::Split:
    // The row parts write apart (tasks); within one, the column parts add in their order.
    eachAsTask(a.rowParts, a.rows * a.cols, [&](std::size_t i) {
      for (std::size_t j = 0; j < a.colParts; ++j) {
        const Node& c = a.child(i, j);
        multiplyAdd(c, x.at(c.col0 - a.col0), y.at(c.row0 - a.row0), alpha);
      }
    });
    break;
  }
}

// y += alpha A^T x (x over A's rows, y over its columns).
void multiplyAddTransposed(const Node& a, ConstPanel x, Panel y, Scalar alpha) {
  switch (a.kind) {
  case Node::Dense:
    if (x.cols > 1) {
      product3('T', 'N', a.cols, x.cols, a.rows, alpha, a.dense.data(), a.rows, x.p, x.ld, 1.0, y.p,
               y.ld);
      break;
    }
    for (std::size_t v = 0; v < x.cols; ++v) {
      for (std::size_t j = 0; j < a.cols; ++j) {
        const Scalar* col = &a.dense[j * a.rows];
        const Scalar* in = x.p + x.ld * v;
        Scalar acc = 0;
        for (std::size_t i = 0; i < a.rows; ++i)
          acc += col[i] * in[i];
        y.p[j + y.ld * v] += alpha * acc;
      }
    }
    break;
  case Node::Factors:
    applyFactors(a.lr.v.data(), a.lr.cols, a.lr.u.data(), a.lr.rows, a.lr.rank, x, y, alpha);
    break;
  case Node::Split:
    // The column parts write apart (tasks); within one, the row parts add in their order.
    eachAsTask(a.colParts, a.rows * a.cols, [&](std::size_t j) {
      for (std::size_t i = 0; i < a.rowParts; ++i) {
        const Node& c = a.child(i, j);
        multiplyAddTransposed(c, x.at(c.row0 - a.row0), y.at(c.col0 - a.col0), alpha);
      }
    });
    break;
  }
}

// L y = x in place over the diagonal block d (L unit lower, identity on the leaves).
void forwardSolve(const Node& d, Panel x) {
  if (d.kind != Node::Split)
    return;
  const Node& aa = *d.children[0];
  const Node& ba = *d.children[1];
  const Node& bb = *d.children[2];
  forwardSolve(aa, x);
  Panel xb = x.at(bb.row0 - d.row0);
  multiplyAdd(ba, {x.p, x.ld, x.cols}, xb, -1.0);
  forwardSolve(bb, xb);
}

// L^T y = x in place over the diagonal block d.
void backwardSolve(const Node& d, Panel x) {
  if (d.kind != Node::Split)
    return;
  const Node& aa = *d.children[0];
  const Node& ba = *d.children[1];
  const Node& bb = *d.children[2];
  Panel xb = x.at(bb.row0 - d.row0);
  backwardSolve(bb, xb);
  multiplyAddTransposed(ba, {xb.p, xb.ld, xb.cols}, x, -1.0);
  backwardSolve(aa, x);
}

// x = D^-1 x over the diagonal block d.
void diagonalSolve(const Node& d, Panel x) {
  if (d.kind != Node::Split) {
    solver::solveFactored(d.leaf->f, reinterpret_cast<double*>(x.p), x.ld, x.cols, 1);
    return;
  }
  diagonalSolve(*d.children[0], x);
  diagonalSolve(*d.children[2], x.at(d.children[2]->row0 - d.row0));
}

// The factors of a low-rank matrix whose rank may pass its smaller side, brought to at most that
// rank (through the full matrix), then recompressed. The first `orthonormalColumns` of U are
// orthonormal (from an earlier truncation); afterwards all of U is.
void tidy(LowRank& f, double tolerance, std::size_t orthonormalColumns = 0) {
  const std::size_t m = f.rows, n = f.cols, k = f.rank;
  if (k > std::min(m, n)) {
    std::vector<Scalar> full(m * n, 0);
    product3('N', 'T', m, n, k, 1.0, f.u.data(), m, f.v.data(), n, 0.0, full.data(), m);
    const std::size_t r = std::min(m, n);
    if (n <= m) {
      f.u = std::move(full); // m x n, V = I_n
      f.v.assign(n * n, 0);
      for (std::size_t i = 0; i < n; ++i)
        f.v[i + i * n] = 1;
    } else {
      // U = I_m, V = full^T (n x m)
      f.v.assign(n * m, 0);
      for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = 0; i < m; ++i)
          f.v[j + i * n] = full[i + j * m];
      }
      f.u.assign(m * m, 0);
      for (std::size_t i = 0; i < m; ++i)
        f.u[i + i * m] = 1;
    }
    f.rank = r;
    orthonormalColumns = 0;
  }
  recompress(f, tolerance, orthonormalColumns);
}

// D += U V^T for a dense rows x cols block D.
void addFactors(std::vector<Scalar>& d, std::size_t rows, std::size_t cols, ConstPanel u,
                ConstPanel v) {
  if (u.cols > 1) {
    product3('N', 'T', rows, cols, u.cols, 1.0, u.p, u.ld, v.p, v.ld, 1.0, d.data(), rows);
    return;
  }
  for (std::size_t l = 0; l < u.cols; ++l) {
    for (std::size_t j = 0; j < cols; ++j) {
      const Scalar vj = v.p[j + v.ld * l];
      const Scalar* ul = u.p + u.ld * l;
      Scalar* col = &d[j * rows];
      for (std::size_t i = 0; i < rows; ++i)
        col[i] += ul[i] * vj;
    }
  }
}

// C += U V^T (U over C's rows, V over its columns, rank k).
void addLowRank(Node& c, ConstPanel u, ConstPanel v, double tolerance) {
  const std::size_t k = u.cols;
  if (k == 0)
    return;
  switch (c.kind) {
  case Node::Dense:
    addFactors(c.dense, c.rows, c.cols, u, v);
    break;
  case Node::Factors: {
    LowRank& f = c.lr;
    const std::size_t k0 = f.rank;
    if ((k0 + k) * (f.rows + f.cols) >= f.rows * f.cols) {
      // The sum is no cheaper as factors than whole: the block is dense from here on.
      c.dense.assign(f.rows * f.cols, 0);
      addFactors(c.dense, f.rows, f.cols, {f.u.data(), f.rows, f.rank},
                 {f.v.data(), f.cols, f.rank});
      addFactors(c.dense, f.rows, f.cols, u, v);
      c.lr = LowRank{};
      c.orthonormalU = false;
      c.kind = Node::Dense;
      break;
    }
    f.u.resize(f.rows * (k0 + k));
    f.v.resize(f.cols * (k0 + k));
    for (std::size_t l = 0; l < k; ++l) {
      std::copy(u.p + u.ld * l, u.p + u.ld * l + f.rows, &f.u[(k0 + l) * f.rows]);
      std::copy(v.p + v.ld * l, v.p + v.ld * l + f.cols, &f.v[(k0 + l) * f.cols]);
    }
    f.rank = k0 + k;
    tidy(f, tolerance, c.orthonormalU ? k0 : 0);
    c.orthonormalU = true;
    break;
  }
  case Node::Split:
    // Each child takes its own rows and columns of the sum: independent truncations.
    eachAsTask(c.children.size(), c.rows * c.cols, [&](std::size_t q) {
      Node& child = *c.children[q];
      addLowRank(child, u.at(child.row0 - c.row0), v.at(child.col0 - c.col0), tolerance);
    });
    break;
  }
}

// The dense block of a node, transposed (cols x rows, column-major).
std::vector<Scalar> transposedDense(const Node& a) {
  std::vector<Scalar> at(a.cols * a.rows);
  for (std::size_t j = 0; j < a.cols; ++j) {
    for (std::size_t i = 0; i < a.rows; ++i)
      at[j + i * a.cols] = a.dense[i + j * a.rows];
  }
  return at;
}

// The n x n identity as factors' columns.
std::vector<Scalar> identity(std::size_t n) {
  std::vector<Scalar> e(n * n, 0);
  for (std::size_t i = 0; i < n; ++i)
    e[i + i * n] = 1;
  return e;
}

// Rank of a partial sum of products past which it is truncated before more is added.
constexpr std::size_t kRankToTruncate = 48;

// A B^T as factors (A over rows s and columns r, B over rows t and columns r).
LowRank product(const Node& a, const Node& b, double tolerance) {
  LowRank p;
  p.rows = a.rows;
  p.cols = b.rows;
  std::size_t orthonormalColumns = 0; // of p.u, known to be so
  if (a.kind == Node::Factors) {
    // U (B V)^T
    p.rank = a.lr.rank;
    p.u = a.lr.u;
    orthonormalColumns = a.orthonormalU ? p.rank : 0;
    p.v.assign(p.cols * p.rank, 0);
    multiplyAdd(b, {a.lr.v.data(), a.cols, p.rank}, {p.v.data(), p.cols, p.rank}, 1.0);
  } else if (b.kind == Node::Factors) {
    // (A V) U^T
    p.rank = b.lr.rank;
    p.v = b.lr.u;
    p.u.assign(p.rows * p.rank, 0);
    multiplyAdd(a, {b.lr.v.data(), b.cols, p.rank}, {p.u.data(), p.rows, p.rank}, 1.0);
  } else if (a.kind == Node::Dense && b.kind == Node::Dense && a.cols <= std::min(a.rows, b.rows)) {
    p.rank = a.cols;
    p.u = a.dense;
    p.v = b.dense;
  } else if (a.kind == Node::Dense) {
    // I (B A^T)^T
    const std::vector<Scalar> at = transposedDense(a);
    p.rank = a.rows;
    p.u = identity(a.rows);
    orthonormalColumns = p.rank;
    p.v.assign(p.cols * p.rank, 0);
    multiplyAdd(b, {at.data(), a.cols, p.rank}, {p.v.data(), p.cols, p.rank}, 1.0);
  } else if (b.kind == Node::Dense) {
    // (A B^T) I
    const std::vector<Scalar> bt = transposedDense(b);
    p.rank = b.rows;
    p.v = identity(b.rows);
    p.u.assign(p.rows * p.rank, 0);
    multiplyAdd(a, {bt.data(), b.cols, p.rank}, {p.u.data(), p.rows, p.rank}, 1.0);
  } else {
    // Both split (over the same column cluster): the sum over its parts of the children's
    // products, each placed in its rows and columns. The products are independent (tasks); the
    // sum is taken in one order whatever the threads.
    std::vector<LowRank> parts(a.rowParts * b.rowParts * a.colParts);
    eachAsTask(parts.size(), a.rows * b.rows, [&](std::size_t q) {
      const std::size_t k = q % a.colParts, j = (q / a.colParts) % b.rowParts,
                        i = q / (a.colParts * b.rowParts);
      parts[q] = product(a.child(i, k), b.child(j, k), tolerance);
    });
    for (std::size_t i = 0; i < a.rowParts; ++i) {
      for (std::size_t j = 0; j < b.rowParts; ++j) {
        for (std::size_t k = 0; k < a.colParts; ++k) {
          const Node& ak = a.child(i, k);
          const Node& bk = b.child(j, k);
          LowRank q = std::move(parts[k + a.colParts * (j + b.rowParts * i)]);
          const std::size_t k0 = p.rank;
          p.u.resize(p.rows * (k0 + q.rank), 0);
          p.v.resize(p.cols * (k0 + q.rank), 0);
          for (std::size_t l = 0; l < q.rank; ++l) {
            std::copy(&q.u[l * q.rows], &q.u[l * q.rows] + q.rows,
                      &p.u[(k0 + l) * p.rows + (ak.row0 - a.row0)]);
            std::copy(&q.v[l * q.cols], &q.v[l * q.cols] + q.cols,
                      &p.v[(k0 + l) * p.cols + (bk.row0 - b.row0)]);
          }
          p.rank = k0 + q.rank;
          // Truncated as it grows, so that the sum's rank stays near the block's.
          if (p.rank > kRankToTruncate) {
            tidy(p, tolerance, orthonormalColumns);
            orthonormalColumns = p.rank;
          }
        }
      }
    }
  }
  // Truncated where it is added (a dense block takes it as it stands).
  if (p.rank > std::min(p.rows, p.cols))
    tidy(p, tolerance, orthonormalColumns);
  return p;
}

// C -= A B^T.
void update(Node& c, const Node& a, const Node& b, double tolerance) {
  if (c.kind == Node::Split && a.kind == Node::Split && b.kind == Node::Split) {
    // Over the same column cluster r: its parts in a and b are the same.
    const auto one = [&](Node& cij, std::size_t i, std::size_t j) {
      for (std::size_t k = 0; k < a.colParts; ++k)
        update(cij, a.child(i, k), b.child(j, k), tolerance);
    };
    const bool tasks = deferTasks(c.rows * c.cols);
    if (c.diagonal) {
      // (a, a), (b, a), (b, b) of a symmetric block.
      static constexpr std::size_t at[3][2] = {{0, 0}, {1, 0}, {1, 1}};
      for (std::size_t q = 0; q < 3; ++q) {
        Node* cij = c.children[q].get();
#ifdef HYB_HAVE_OPENMP
#pragma omp task default(shared) firstprivate(q, cij) if (tasks)
#endif
        one(*cij, at[q][0], at[q][1]);
      }
    } else {
      for (std::size_t i = 0; i < c.rowParts; ++i) {
        for (std::size_t j = 0; j < c.colParts; ++j) {
#ifdef HYB_HAVE_OPENMP
#pragma omp task default(shared) firstprivate(i, j) if (tasks)
#endif
          one(c.child(i, j), i, j);
        }
      }
    }
#ifdef HYB_HAVE_OPENMP
#pragma omp taskwait
#endif
    (void)tasks;
    return;
  }
  LowRank p = product(a, b, tolerance);
  for (Scalar& e : p.u)
    e = -e;
  addLowRank(c, {p.u.data(), p.rows, p.rank}, {p.v.data(), p.cols, p.rank}, tolerance);
}

// Applies f to the rows of X (a dense rows x cols block) as vectors over its columns.
template <class F>
void onRows(std::vector<Scalar>& dense, std::size_t rows, std::size_t cols, F&& f) {
  std::vector<Scalar> xt(cols * rows);
  for (std::size_t j = 0; j < cols; ++j) {
    for (std::size_t i = 0; i < rows; ++i)
      xt[j + i * cols] = dense[i + j * rows];
  }
  f(Panel{xt.data(), cols, rows});
  for (std::size_t j = 0; j < cols; ++j) {
    for (std::size_t i = 0; i < rows; ++i)
      dense[i + j * rows] = xt[j + i * cols];
  }
}

// X = X L^-T, L the unit lower factor of the diagonal block d over X's columns.
void solveRight(Node& x, const Node& d, double tolerance) {
  if (d.kind != Node::Split)
    return;
  switch (x.kind) {
  case Node::Factors:
    forwardSolve(d, {x.lr.v.data(), x.cols, x.lr.rank});
    break;
  case Node::Dense:
    onRows(x.dense, x.rows, x.cols, [&](Panel p) { forwardSolve(d, p); });
    break;
  case Node::Split: {
    const bool tasks = deferTasks(x.rows * x.cols);
    for (std::size_t i = 0; i < x.rowParts; ++i) {
#ifdef HYB_HAVE_OPENMP
#pragma omp task default(shared) firstprivate(i) if (tasks)
#endif
      {
        solveRight(x.child(i, 0), *d.children[0], tolerance);
        update(x.child(i, 1), x.child(i, 0), *d.children[1], tolerance);
        solveRight(x.child(i, 1), *d.children[2], tolerance);
      }
    }
#ifdef HYB_HAVE_OPENMP
#pragma omp taskwait
#endif
    (void)tasks;
    break;
  }
  }
}

// X = X D^-1 over the diagonal block d of X's columns (D symmetric).
void scaleRight(Node& x, const Node& d) {
  switch (x.kind) {
  case Node::Factors:
    diagonalSolve(d, {x.lr.v.data(), x.cols, x.lr.rank});
    break;
  case Node::Dense:
    onRows(x.dense, x.rows, x.cols, [&](Panel p) { diagonalSolve(d, p); });
    break;
  case Node::Split:
    eachAsTask(x.children.size(), x.rows * x.cols, [&](std::size_t q) {
      const std::size_t j = q / x.rowParts;
      scaleRight(*x.children[q], x.colParts == 1 ? d : *d.children[2 * j]);
    });
    break;
  }
}

std::unique_ptr<Node> copyNode(const Node& n) {
  auto c = std::make_unique<Node>();
  c->kind = n.kind;
  c->diagonal = n.diagonal;
  c->s = n.s;
  c->t = n.t;
  c->row0 = n.row0;
  c->rows = n.rows;
  c->col0 = n.col0;
  c->cols = n.cols;
  c->dense = n.dense;
  c->lr = n.lr;
  c->orthonormalU = n.orthonormalU;
  c->rowParts = n.rowParts;
  c->colParts = n.colParts;
  for (const auto& ch : n.children)
    c->children.push_back(copyNode(*ch));
  return c;
}

// log |det| of the D of one leaf: 1 x 1 and 2 x 2 blocks of the dense factor.
double leafLogAbsDet(const solver::StandardFactor& f) {
  const std::complex<double>* a = reinterpret_cast<const std::complex<double>*>(f.a);
  double sum = 0;
  for (std::size_t k = 0; k < f.n; ++k) {
    const std::complex<double> d = a[k + k * f.lda];
    if (f.ipiv[k] > 0) {
      sum += std::log(std::abs(d));
    } else {
      const std::complex<double> e = a[k + 1 + (k + 1) * f.lda];
      const std::complex<double> o = f.offDiagonal[k];
      sum += std::log(std::abs(d * e - o * o));
      ++k;
    }
  }
  return sum;
}

struct FactorRun {
  double tolerance;
  std::string error;
  double logAbsDet = 0;
};

void factorNode(Node& d, FactorRun& run);

// A_bb -= L_ba W^T, then the factorisation of bb (W owned here, freed once the update is in).
// When all three are split the work runs as tasks ordered by the blocks they write: bb's first
// diagonal child is factorised as soon as its share of the update is in, while the shares of the
// other two still run. Each block sees the same operations in the same order as without tasks.
void updateAndFactor(Node& bb, const Node& ba, std::unique_ptr<Node> w, FactorRun& run) {
  const double tol = run.tolerance;
  if (!(bb.kind == Node::Split && ba.kind == Node::Split && w->kind == Node::Split &&
        deferTasks(bb.rows * bb.cols))) {
    update(bb, ba, *w, tol);
    w.reset();
    factorNode(bb, run);
    return;
  }
#ifdef HYB_HAVE_OPENMP
  Node* c0 = bb.children[0].get();
  Node* c1 = bb.children[1].get();
  Node* c2 = bb.children[2].get();
  std::atomic<int> sharesLeft{3};
  const auto share = [&](Node& c, std::size_t i, std::size_t j) {
    for (std::size_t k = 0; k < ba.colParts; ++k)
      update(c, ba.child(i, k), w->child(j, k), tol);
    if (--sharesLeft == 0)
      w.reset();
  };
#pragma omp task default(shared) depend(inout : c0[0])
  share(*c0, 0, 0);
#pragma omp task default(shared) depend(inout : c1[0])
  share(*c1, 1, 0);
#pragma omp task default(shared) depend(inout : c2[0])
  share(*c2, 1, 1);
#pragma omp task default(shared) depend(inout : c0[0])
  factorNode(*c0, run);
  std::unique_ptr<Node> w2;
#pragma omp task default(shared) depend(in : c0[0]) depend(inout : c1[0])
  if (run.error.empty()) {
    solveRight(*c1, *c0, tol);
    w2 = copyNode(*c1);
    scaleRight(*c1, *c0);
  }
#pragma omp task default(shared) depend(in : c1[0]) depend(inout : c2[0])
  if (run.error.empty())
    updateAndFactor(*c2, *c1, std::move(w2), run);
#pragma omp taskwait
#endif
}

void factorNode(Node& d, FactorRun& run) {
  if (!run.error.empty())
    return;
  if (d.kind != Node::Split) {
    const std::size_t n = d.rows;
    auto leaf = std::make_unique<LeafFactor>();
    leaf->storage.resize(2 * n * n);
    std::copy(d.dense.begin(), d.dense.end(),
              reinterpret_cast<std::complex<double>*>(leaf->storage.data()));
    std::vector<solver::Pivot> ipiv(n);
    solver::FactorOptions options;
    options.threads = 1;
    const std::size_t zero = solver::factorLower(n, leaf->storage.data(), n, ipiv.data(), options);
    if (zero != 0) {
      run.error = "the compressed factorisation met a singular block of D at position " +
                  std::to_string(d.row0 + zero - 1) + " of the cluster order";
      return;
    }
    leaf->f = solver::toStandardForm(n, leaf->storage.data(), n, ipiv.data(), 1);
    run.logAbsDet += leafLogAbsDet(leaf->f);
    d.leaf = std::move(leaf);
    d.dense.clear();
    d.dense.shrink_to_fit();
    return;
  }
  Node& aa = *d.children[0];
  Node& ba = *d.children[1];
  Node& bb = *d.children[2];
  factorNode(aa, run);
  if (!run.error.empty())
    return;
  // W = A_ba L_aa^-T, L_ba = W D_aa^-1, A_bb -= L_ba W^T.
  solveRight(ba, aa, run.tolerance);
  std::unique_ptr<Node> w = copyNode(ba);
  scaleRight(ba, aa);
  updateAndFactor(bb, ba, std::move(w), run);
}

void collectStats(const Node& n, HFactorStats& s) {
  switch (n.kind) {
  case Node::Dense:
    s.storedValues += n.leaf ? n.rows * n.cols : n.dense.size();
    break;
  case Node::Factors:
    s.storedValues += n.lr.values();
    s.maxRank = std::max(s.maxRank, n.lr.rank);
    break;
  case Node::Split:
    for (const auto& c : n.children)
      collectStats(*c, s);
    break;
  }
}

} // namespace

HFactor::HFactor() = default;
HFactor::~HFactor() = default;
HFactor::HFactor(HFactor&&) noexcept = default;
HFactor& HFactor::operator=(HFactor&&) noexcept = default;

Status HFactor::factor(const ClusterTree& tree, const HMatrix& a, double tolerance) {
  root_.reset();
  order_.clear();
  stats_ = HFactorStats{};
  logAbsDet_ = 0;
  if (!(tolerance > 0 && tolerance < 1))
    return Status::error("the factorisation tolerance must lie in (0, 1)");
  if (tree.order() != a.permutation())
    return Status::error("the compressed matrix was not built on this cluster tree");
  if (a.order() == 0)
    return Status::ok();
  const auto start = std::chrono::steady_clock::now();
  std::size_t next = 0;
  std::unique_ptr<Node> root = buildNode(tree, 0, 0, a.blocks(), next);
  if (next != a.blocks().size())
    return Status::error("the compressed matrix's blocks do not follow its cluster tree");
  FactorRun run{tolerance, {}, 0};
  // The BLAS runs every product on the calling thread: the threads are the tasks'.
  const solver::SerialBlasScope serialBlas;
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel
#pragma omp single
#endif
  factorNode(*root, run);
  if (!run.error.empty())
    return Status::error(run.error);
  root_ = std::move(root);
  order_ = a.permutation();
  logAbsDet_ = run.logAbsDet;
  collectStats(*root_, stats_);
  stats_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return Status::ok();
}

void HFactor::solve(const Scalar* b, Scalar* x) const {
  const std::size_t n = order_.size();
  std::vector<Scalar> t(n);
  for (std::size_t p = 0; p < n; ++p)
    t[p] = b[order_[p]];
  if (root_) {
    const Panel all{t.data(), n, 1};
    forwardSolve(*root_, all);
    diagonalSolve(*root_, all);
    backwardSolve(*root_, all);
  }
  for (std::size_t p = 0; p < n; ++p)
    x[order_[p]] = t[p];
}

LinearOperator HFactor::inverse() const {
  return [this](const Scalar* x, Scalar* y) { solve(x, y); };
}

double reciprocalCondition(const HMatrix& a, const HFactor& f) {
  const std::size_t n = a.order();
  if (n == 0)
    return 1.0;
  std::vector<Scalar> y(n);
  const double anorm = solver::estimateNormOne(n, [&](Scalar* x) {
    a.multiply(x, y.data());
    std::copy(y.begin(), y.end(), x);
  });
  const double inverseNorm = solver::estimateNormOne(n, [&](Scalar* x) { f.solve(x, x); });
  return anorm > 0 && inverseNorm > 0 ? 1.0 / (anorm * inverseNorm) : 0.0;
}

} // namespace hyb::hmat
