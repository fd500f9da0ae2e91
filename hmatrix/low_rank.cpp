#include "low_rank.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace hyb::hmat {

namespace {

double norm2(const Scalar* x, std::size_t n) {
  double s = 0;
  for (std::size_t i = 0; i < n; ++i)
    s += std::norm(x[i]);
  return s;
}

// x^H y
Scalar dotc(const Scalar* x, const Scalar* y, std::size_t n) {
  Scalar s = 0;
  for (std::size_t i = 0; i < n; ++i)
    s += std::conj(x[i]) * y[i];
  return s;
}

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

// Thin QR by classical Gram-Schmidt with one reorthogonalisation: a (m x k) becomes Q in place,
// r (k x k, upper) receives R. Columns that are numerically dependent become zero in Q.
void thinQr(std::vector<Scalar>& a, std::size_t m, std::size_t k, std::vector<Scalar>& r) {
  r.assign(k * k, 0);
  for (std::size_t j = 0; j < k; ++j) {
    Scalar* w = &a[j * m];
    const double original = std::sqrt(norm2(w, m));
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < j; ++i) {
        const Scalar* q = &a[i * m];
        const Scalar c = dotc(q, w, m);
        r[i + j * k] += c;
        for (std::size_t p = 0; p < m; ++p)
          w[p] -= c * q[p];
      }
    }
    const double len = std::sqrt(norm2(w, m));
    if (len <= 1e-14 * original || len == 0) {
      std::fill(w, w + m, Scalar(0));
      r[j + j * k] = 0;
    } else {
      r[j + j * k] = len;
      for (std::size_t p = 0; p < m; ++p)
        w[p] /= len;
    }
  }
}

} // namespace

void jacobiSvd(std::vector<Scalar> a, std::size_t k, std::vector<Scalar>& w,
               std::vector<double>& sigma, std::vector<Scalar>& z, double floor) {
  z.assign(k * k, 0);
  for (std::size_t i = 0; i < k; ++i)
    z[i + i * k] = 1;
  // Columns below the floor (a share of |A|_F^2, which the rotations keep) are left alone: at
  // rounding level their directions are noise, and rotating them would never settle.
  const double negligible = std::max(floor, 1e-30) * norm2(a.data(), k * k);
  for (int sweep = 0; sweep < 60; ++sweep) {
    bool rotated = false;
    for (std::size_t p = 0; p + 1 < k; ++p) {
      for (std::size_t q = p + 1; q < k; ++q) {
        Scalar* ap = &a[p * k];
        Scalar* aq = &a[q * k];
        const double alpha = norm2(ap, k);
        const double beta = norm2(aq, k);
        if (std::min(alpha, beta) <= negligible)
          continue;
        const Scalar gamma = dotc(ap, aq, k);
        const double g = std::abs(gamma);
        if (g == 0 || g <= 1e-15 * std::sqrt(alpha * beta))
          continue;
        rotated = true;
        const Scalar phase = std::conj(gamma) / g; // e^{-i phi}
        const double zeta = (beta - alpha) / (2 * g);
        const double t = (zeta >= 0 ? 1.0 : -1.0) / (std::abs(zeta) + std::sqrt(1 + zeta * zeta));
        const double c = 1 / std::sqrt(1 + t * t);
        const double s = c * t;
        // The same unitary 2 x 2 transform on the columns of A and of the accumulated Z.
        auto rotate = [&](Scalar* x, Scalar* y) {
          for (std::size_t i = 0; i < k; ++i) {
            const Scalar xi = x[i];
            const Scalar yi = phase * y[i];
            x[i] = c * xi - s * yi;
            y[i] = s * xi + c * yi;
          }
        };
        rotate(ap, aq);
        rotate(&z[p * k], &z[q * k]);
      }
    }
    if (!rotated)
      break;
  }
  std::vector<std::size_t> order(k);
  std::iota(order.begin(), order.end(), 0);
  std::vector<double> len(k);
  for (std::size_t j = 0; j < k; ++j)
    len[j] = std::sqrt(norm2(&a[j * k], k));
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return len[x] > len[y]; });
  w.assign(k * k, 0);
  sigma.assign(k, 0);
  std::vector<Scalar> zSorted(k * k);
  for (std::size_t j = 0; j < k; ++j) {
    const std::size_t src = order[j];
    sigma[j] = len[src];
    for (std::size_t i = 0; i < k; ++i) {
      w[i + j * k] = len[src] > 0 ? a[i + src * k] / len[src] : Scalar(0);
      zSorted[i + j * k] = z[i + src * k];
    }
  }
  z.swap(zSorted);
}

void recompress(LowRank& a, double tolerance) {
  const std::size_t k = a.rank;
  if (k == 0)
    return;
  std::vector<Scalar> ru, rv;
  thinQr(a.u, a.rows, k, ru);
  thinQr(a.v, a.cols, k, rv);
  // M = Ru Rv^T
  std::vector<Scalar> mk(k * k, 0);
  for (std::size_t j = 0; j < k; ++j) {
    for (std::size_t l = 0; l < k; ++l) {
      const Scalar rvjl = rv[j + l * k]; // (Rv^T)(l, j)
      if (rvjl == Scalar(0))
        continue;
      for (std::size_t i = 0; i < k; ++i)
        mk[i + j * k] += ru[i + l * k] * rvjl;
    }
  }
  std::vector<Scalar> w, z;
  std::vector<double> sigma;
  // Columns that together stay below a tenth of the tolerance are truncated whatever their
  // directions: the rotations leave them alone.
  jacobiSvd(std::move(mk), k, w, sigma, z, 0.01 * tolerance * tolerance / static_cast<double>(k));
  double total = 0;
  for (double s : sigma)
    total += s * s;
  std::size_t keep = k;
  double tail = 0;
  while (keep > 0 && tail + sigma[keep - 1] * sigma[keep - 1] <= tolerance * tolerance * total) {
    tail += sigma[keep - 1] * sigma[keep - 1];
    --keep;
  }
  // U = Qu W_r S_r, V = Qv conj(Z_r), so that U V^T = Qu M Qv^T.
  std::vector<Scalar> u(a.rows * keep, 0), v(a.cols * keep, 0);
  for (std::size_t r = 0; r < keep; ++r) {
    for (std::size_t l = 0; l < k; ++l) {
      const Scalar wl = w[l + r * k] * sigma[r];
      const Scalar zl = std::conj(z[l + r * k]);
      const Scalar* qu = &a.u[l * a.rows];
      const Scalar* qv = &a.v[l * a.cols];
      for (std::size_t i = 0; i < a.rows; ++i)
        u[i + r * a.rows] += qu[i] * wl;
      for (std::size_t i = 0; i < a.cols; ++i)
        v[i + r * a.cols] += qv[i] * zl;
    }
  }
  a.u.swap(u);
  a.v.swap(v);
  a.rank = keep;
}

} // namespace hyb::hmat
