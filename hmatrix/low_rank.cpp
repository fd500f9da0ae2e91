#include "low_rank.hpp"

#include "orthogonal_factors.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace hyb::hmat {

namespace {

// A small deterministic generator for the sampled check (splitmix64).
std::uint64_t nextRandom(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

class Cross {
public:
  Cross(BlockEntries& block, std::size_t m, std::size_t n, AcaStats& stats)
      : block_(block), m_(m), n_(n), stats_(stats) {}

  // Row i of the remainder A - U V^T.
  void remainderRow(std::size_t i, const LowRank& a, std::vector<Scalar>& out) const {
    const std::size_t n = n_;
    out.resize(n);
    block_.row(i, out.data());
    stats_.entriesRead += n;
    for (std::size_t l = 0; l < a.rank; ++l) {
      const Scalar ui = a.u[l * a.rows + i];
      const Scalar* vl = &a.v[l * a.cols];
      for (std::size_t j = 0; j < n; ++j)
        out[j] -= ui * vl[j];
    }
  }

  // Column j of the remainder.
  void remainderColumn(std::size_t j, const LowRank& a, std::vector<Scalar>& out) const {
    const std::size_t m = m_;
    out.resize(m);
    block_.column(j, out.data());
    stats_.entriesRead += m;
    for (std::size_t l = 0; l < a.rank; ++l) {
      const Scalar vj = a.v[l * a.cols + j];
      const Scalar* ul = &a.u[l * a.rows];
      for (std::size_t i = 0; i < m; ++i)
        out[i] -= vj * ul[i];
    }
  }

private:
  BlockEntries& block_;
  std::size_t m_, n_;
  AcaStats& stats_;
};

class EachRead : public BlockEntries {
public:
  EachRead(const EntryFunction& entries, const std::vector<std::size_t>& rows,
           const std::vector<std::size_t>& cols)
      : entries_(entries), rows_(rows), cols_(cols) {}
  void row(std::size_t i, Scalar* out) override {
    entries_(&rows_[i], 1, cols_.data(), cols_.size(), out);
  }
  void column(std::size_t j, Scalar* out) override {
    entries_(rows_.data(), rows_.size(), &cols_[j], 1, out);
  }
  void all(Scalar* out) override {
    entries_(rows_.data(), rows_.size(), cols_.data(), cols_.size(), out);
  }

private:
  const EntryFunction& entries_;
  const std::vector<std::size_t>& rows_;
  const std::vector<std::size_t>& cols_;
};

// |S|_F^2 after adding the cross u v^T to a (before a.rank is increased).
double addCrossNorm(const LowRank& a, const Scalar* u, const Scalar* v, double normS2) {
  double s = normS2 + norm2(u, a.rows) * norm2(v, a.cols);
  for (std::size_t l = 0; l < a.rank; ++l) {
    s += 2 * std::real(dotc(&a.u[l * a.rows], u, a.rows) * dotc(&a.v[l * a.cols], v, a.cols));
  }
  return std::max(s, 0.0);
}

} // namespace

BlockOpener openEachRead(const EntryFunction& entries) {
  // `entries` is copied into the opener, which the blocks it opens refer to.
  return [entries](const std::vector<std::size_t>& rows, const std::vector<std::size_t>& cols) {
    return std::unique_ptr<BlockEntries>(new EachRead(entries, rows, cols));
  };
}

bool crossApproximation(const EntryFunction& entries, const std::vector<std::size_t>& rows,
                        const std::vector<std::size_t>& cols, double tolerance, std::size_t maxRank,
                        std::uint64_t seed, LowRank& out, AcaStats& stats) {
  EachRead block(entries, rows, cols);
  return crossApproximation(block, rows.size(), cols.size(), tolerance, maxRank, seed, out, stats);
}

bool crossApproximation(BlockEntries& block, std::size_t m, std::size_t n, double tolerance,
                        std::size_t maxRank, std::uint64_t seed, LowRank& out, AcaStats& stats) {
  out = LowRank{};
  out.rows = m;
  out.cols = n;
  if (m == 0 || n == 0)
    return true;
  Cross cross(block, m, n, stats);
  std::vector<char> rowUsed(m, 0), colUsed(n, 0);
  std::vector<Scalar> row, col;
  double normS2 = 0;
  std::uint64_t state = seed;
  const std::size_t samples = 4;
  std::size_t pivotRow = m / 2;
  std::size_t zeroRows = 0;
  for (;;) {
    bool converged = false;
    if (rowUsed[pivotRow]) {
      converged = true; // no unused row left to pivot on
    } else {
      rowUsed[pivotRow] = 1;
      cross.remainderRow(pivotRow, out, row);
      std::size_t pivotCol = n;
      double best = 0;
      for (std::size_t j = 0; j < n; ++j) {
        if (!colUsed[j] && std::abs(row[j]) > best) {
          best = std::abs(row[j]);
          pivotCol = j;
        }
      }
      if (pivotCol == n) {
        // This row of the remainder vanishes: try another, and stop after a few in a row.
        ++zeroRows;
        converged = zeroRows > samples;
        if (!converged) {
          std::size_t next = m;
          for (std::size_t t = 0; t < m && next == m; ++t) {
            const std::size_t i = static_cast<std::size_t>(nextRandom(state) % m);
            if (!rowUsed[i])
              next = i;
          }
          if (next == m)
            converged = true;
          else {
            pivotRow = next;
            continue;
          }
        }
      } else {
        zeroRows = 0;
        if (out.rank + 1 > maxRank) {
          out = LowRank{};
          return false;
        }
        colUsed[pivotCol] = 1;
        const Scalar scale = Scalar(1) / row[pivotCol];
        for (std::size_t j = 0; j < n; ++j)
          row[j] *= scale;
        cross.remainderColumn(pivotCol, out, col);
        normS2 = addCrossNorm(out, col.data(), row.data(), normS2);
        out.u.insert(out.u.end(), col.begin(), col.end());
        out.v.insert(out.v.end(), row.begin(), row.end());
        ++out.rank;
        const double crossNorm = std::sqrt(norm2(col.data(), m) * norm2(row.data(), n));
        // Next pivot: the largest entry of the new column among the unused rows.
        std::size_t next = m;
        double big = -1;
        for (std::size_t i = 0; i < m; ++i) {
          if (!rowUsed[i] && std::abs(col[i]) > big) {
            big = std::abs(col[i]);
            next = i;
          }
        }
        converged = crossNorm <= tolerance * std::sqrt(normS2) || next == m;
        if (!converged) {
          pivotRow = next;
          continue;
        }
      }
    }
    // Converged by the usual rule: sample rows and columns of the remainder, since a block whose
    // pivot rows happened to be small can look converged while the rest of it is not.
    const double limit2 = tolerance * tolerance * normS2;
    double worst = 0;
    std::size_t worstRow = m;
    for (std::size_t s = 0; s < samples; ++s) {
      const std::size_t i = static_cast<std::size_t>(nextRandom(state) % m);
      cross.remainderRow(i, out, row);
      // A sampled row of the remainder, times m, estimates the remainder's squared norm.
      const double share = norm2(row.data(), n) * static_cast<double>(m);
      if (share > worst && !rowUsed[i]) {
        worst = share;
        worstRow = i;
      }
      const std::size_t j = static_cast<std::size_t>(nextRandom(state) % n);
      cross.remainderColumn(j, out, col);
      const double colShare = norm2(col.data(), m) * static_cast<double>(n);
      if (colShare > worst) {
        // Pivot on the row where that column of the remainder is largest.
        std::size_t r = m;
        double big = -1;
        for (std::size_t q = 0; q < m; ++q) {
          if (!rowUsed[q] && std::abs(col[q]) > big) {
            big = std::abs(col[q]);
            r = q;
          }
        }
        if (r != m) {
          worst = colShare;
          worstRow = r;
        }
      }
    }
    if (worst <= limit2 || worstRow == m)
      return true;
    ++stats.restartsFromSamples;
    pivotRow = worstRow;
    zeroRows = 0;
  }
}

namespace {

// The columns of singular values `len` to keep, largest first: the fewest whose remainder has a
// Frobenius norm at most `tolerance` times the whole.
std::vector<std::size_t> leadingColumns(const std::vector<double>& len, double tolerance) {
  std::vector<std::size_t> order(len.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return len[x] > len[y]; });
  double total = 0;
  for (double s : len)
    total += s * s;
  std::size_t keep = len.size();
  double tail = 0;
  while (keep > 0 &&
         tail + len[order[keep - 1]] * len[order[keep - 1]] <= tolerance * tolerance * total) {
    tail += len[order[keep - 1]] * len[order[keep - 1]];
    --keep;
  }
  order.resize(keep);
  return order;
}

} // namespace

void recompress(LowRank& a, double tolerance, std::size_t orthonormalColumns) {
  const std::size_t k = a.rank;
  if (k == 0)
    return;
  std::vector<Scalar> ru(k * k), rv(k * k);
  orthonormalise(a.u.data(), a.rows, k, ru.data(), orthonormalColumns);
  orthonormalise(a.v.data(), a.cols, k, rv.data());
  // M = Ru Rv^T, so that U V^T = Qu M Qv^T.
  std::vector<Scalar> core(k * k);
  zgemm('N', 'T', k, k, k, 1.0, ru.data(), k, rv.data(), k, 0.0, core.data(), k);
  // M Z = W diag(sigma): the rotated columns are M's left singular vectors times its singular
  // values. Columns that together stay below a tenth of the tolerance are truncated whatever
  // their directions: the rotations leave them alone.
  std::vector<Scalar> rotated = core;
  const std::vector<double> len = orthogonaliseColumns(
      rotated.data(), k, 0.01 * tolerance * tolerance / static_cast<double>(k));
  const std::vector<std::size_t> order = leadingColumns(len, tolerance);
  const std::size_t keep = order.size();
  // W_r, the leading left singular vectors; U = Qu W_r (orthonormal columns) and
  // V = Qv (W_r^H M)^T, so that U V^T = Qu W_r W_r^H M Qv^T: M projected on its leading part.
  std::vector<Scalar> w(k * keep);
  for (std::size_t r = 0; r < keep; ++r) {
    const std::size_t src = order[r];
    const double inv = 1 / len[src];
    for (std::size_t i = 0; i < k; ++i)
      w[i + r * k] = rotated[i + src * k] * inv;
  }
  std::vector<Scalar> projected(keep * k);
  zgemm('C', 'N', keep, k, k, 1.0, w.data(), k, core.data(), k, 0.0, projected.data(), keep);
  std::vector<Scalar> u(a.rows * keep), v(a.cols * keep);
  zgemm('N', 'N', a.rows, keep, k, 1.0, a.u.data(), a.rows, w.data(), k, 0.0, u.data(), a.rows);
  zgemm('N', 'T', a.cols, keep, k, 1.0, a.v.data(), a.cols, projected.data(), keep, 0.0, v.data(),
        a.cols);
  a.u.swap(u);
  a.v.swap(v);
  a.rank = keep;
}

bool truncatedSvd(const Scalar* a, std::size_t m, std::size_t n, double tolerance, LowRank& out) {
  if (m == 0 || n == 0)
    return false;
  // The tall one of A and A^T, t x k (k <= t).
  const bool wide = m < n;
  const std::size_t t = wide ? n : m, k = wide ? m : n;
  std::vector<Scalar> tall(t * k);
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < m; ++i)
      tall[wide ? j + i * n : i + j * m] = a[i + j * m];
  // T = Q1 R1 and R1^H = Q2 R2, so T = Q1 R2^H Q2^H: R2^H has T's left singular vectors (in Q1's
  // basis) and is nearer diagonal than R1, so that the Jacobi rotations settle in fewer sweeps.
  std::vector<Scalar> q1 = tall, r1(k * k), r1h(k * k), r2(k * k);
  orthonormalise(q1.data(), t, k, r1.data());
  for (std::size_t j = 0; j < k; ++j)
    for (std::size_t i = 0; i < k; ++i)
      r1h[j + i * k] = std::conj(r1[i + j * k]);
  orthonormalise(r1h.data(), k, k, r2.data());
  std::vector<Scalar> core(k * k);
  for (std::size_t j = 0; j < k; ++j)
    for (std::size_t i = 0; i < k; ++i)
      core[j + i * k] = std::conj(r2[i + j * k]);
  // R2^H Z = W diag(sigma); T ~ Q1 W_r W_r^H Q1^H T, its projection on the leading left vectors.
  const std::vector<double> len =
      orthogonaliseColumns(core.data(), k, 0.01 * tolerance * tolerance / static_cast<double>(k));
  const std::vector<std::size_t> order = leadingColumns(len, tolerance);
  const std::size_t keep = order.size();
  if (keep * (m + n) >= m * n)
    return false;
  std::vector<Scalar> w(k * keep);
  for (std::size_t r = 0; r < keep; ++r) {
    const double inv = 1 / len[order[r]];
    for (std::size_t i = 0; i < k; ++i)
      w[i + r * k] = core[i + order[r] * k] * inv;
  }
  // Left factor L = Q1 W_r (t x keep, orthonormal), right P = T^T conj(L) = (L^H T)^T.
  std::vector<Scalar> left(t * keep), rightT(keep * k), right(k * keep);
  zgemm('N', 'N', t, keep, k, 1.0, q1.data(), t, w.data(), k, 0.0, left.data(), t);
  zgemm('C', 'N', keep, k, t, 1.0, left.data(), t, tall.data(), t, 0.0, rightT.data(), keep);
  for (std::size_t r = 0; r < keep; ++r)
    for (std::size_t j = 0; j < k; ++j)
      right[j + r * k] = rightT[r + j * keep];
  // T = L P^T; A = T or T^T = P L^T.
  out.rows = m;
  out.cols = n;
  out.rank = keep;
  out.u = wide ? std::move(right) : std::move(left);
  out.v = wide ? std::move(left) : std::move(right);
  return true;
}

} // namespace hyb::hmat
