/*
 * Solves linear systems whose matrix is given only as an operator, by restarted GMRES or by COCG,
 * and builds a preconditioner from the diagonal blocks of an H-matrix. Both solvers improve the
 * caller's x in place; once iterating ends, finish applies the operator afresh and turns the
 * measured residual into the returned status. A zero right-hand side returns early, since the
 * residuals are relative to its norm. BlockJacobi::factor must succeed before apply, which reuses
 * the stored factors for each vector.
 */
#include "iterative.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace hyb::hmat {

namespace {

// GMRES's basis work runs on threads from this order on; below it one thread is faster.
constexpr std::size_t kThreadedOrder = 8192;
// Sums over vectors are split into fixed chunks whose partial sums are added in order, so the
// result does not depend on the thread count.
constexpr std::size_t kChunk = 1024;

// sum_p conj(a_p) b_p.
Scalar innerProduct(std::size_t n, const Scalar* a, const Scalar* b, std::vector<Scalar>& partial) {
  // Rounded up so a partial last chunk counts: n = 2500 gives 3 chunks, the last covering
  // positions 2048 to 2499.
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  // The caller keeps `partial` between calls so its storage is reused; each chunk writes its own
  // slot.
  partial.assign(chunks, 0);
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(chunks);
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(static) if (n >= kThreadedOrder)
#endif
  for (std::ptrdiff_t c = 0; c < count; ++c) {
    const std::size_t first = static_cast<std::size_t>(c) * kChunk;
    const std::size_t last = std::min(n, first + kChunk);
    Scalar s = 0;
    for (std::size_t p = first; p < last; ++p)
      s += std::conj(a[p]) * b[p];
    partial[static_cast<std::size_t>(c)] = s;
  }
  Scalar total = 0;
  for (const Scalar& s : partial)
    total += s;
  return total;
}

// y -= alpha x.
void subtractMultiple(std::size_t n, Scalar alpha, const Scalar* x, Scalar* y) {
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(n);
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(static) if (n >= kThreadedOrder)
#endif
  for (std::ptrdiff_t p = 0; p < count; ++p)
    y[p] -= alpha * x[p];
}

double norm(const std::vector<Scalar>& v) {
  double s = 0;
  for (const Scalar& x : v)
    s += std::norm(x);
  return std::sqrt(s);
}

// `r` first receives A x, then b - A x. bNorm must not be zero, which both solvers ensure by
// returning early.
double trueResidual(std::size_t n, const LinearOperator& a, const Scalar* b, const Scalar* x,
                    double bNorm) {
  std::vector<Scalar> r(n);
  a(x, r.data());
  for (std::size_t i = 0; i < n; ++i)
    r[i] = b[i] - r[i];
  return norm(r) / bNorm;
}

// The true residual of the final iterate, and the verdict on it.
Status finish(std::size_t n, const LinearOperator& a, const Scalar* b, const Scalar* x,
              double bNorm, double tolerance, const std::string& why, IterativeResult& result) {
  result.residual = trueResidual(n, a, b, x, bNorm);
  // The slack admits a residual that misses the tolerance by rounding alone: at 1e-4 the limit is
  // 1.0000001e-4.
  result.converged = result.residual <= tolerance * 1.0000001;
  if (!result.converged) {
    std::ostringstream msg;
    msg << "the iterative solve did not converge: relative residual " << result.residual
        << " after " << result.iterations << " iterations (tolerance " << tolerance << ")" << why;
    return Status::error(msg.str());
  }
  return Status::ok();
}

} // namespace

// Each outer pass builds an orthonormal basis from the current residual, reduces the projected
// matrix to triangular form by rotations as its columns arrive, and adds the minimising correction
// to x. With the preconditioner on the right, the monitored residual is that of A x = b itself.
Status gmres(std::size_t n, const LinearOperator& a, const LinearOperator& preconditioner,
             const Scalar* b, Scalar* x, double tolerance, int restart, int maxIterations,
             IterativeResult& result) {
  result = IterativeResult{};
  if (restart < 1 || maxIterations < 1) {
    return Status::error("GMRES needs restart and iterations >= 1");
  }
  double bNorm = 0;
  for (std::size_t i = 0; i < n; ++i)
    bNorm += std::norm(b[i]);
  bNorm = std::sqrt(bNorm);
  if (bNorm == 0) {
    for (std::size_t i = 0; i < n; ++i)
      x[i] = 0;
    result.converged = true;
    return Status::ok();
  }
  const std::size_t m = static_cast<std::size_t>(restart);
  std::vector<std::vector<Scalar>> v(m + 1, std::vector<Scalar>(n));
  // `h` is column-major with m + 1 rows: at restart 30, h(2, 1) lies at 2 + 1 * 31 = 33.
  std::vector<Scalar> h((m + 1) * m), cs(m), sn(m), g(m + 1), w(n), z(n), partial;
  while (result.iterations < maxIterations) {
    // r = b - A x
    a(x, w.data());
    for (std::size_t i = 0; i < n; ++i)
      v[0][i] = b[i] - w[i];
    // Recomputed from A at every restart, so rounding drift in the estimate of the previous cycle
    // does not carry over.
    const double beta = norm(v[0]);
    if (beta / bNorm <= tolerance)
      break;
    for (Scalar& e : v[0])
      e /= beta;
    std::fill(g.begin(), g.end(), Scalar(0));
    g[0] = beta;
    std::size_t j = 0;
    for (; j < m && result.iterations < maxIterations; ++j) {
      // Counted across restarts, so maxIterations can end a cycle early; the update below then
      // uses the j columns built so far.
      ++result.iterations;
      if (preconditioner)
        preconditioner(v[j].data(), z.data());
      else
        z = v[j];
      a(z.data(), w.data());
      // Modified Gram-Schmidt against the basis so far.
      for (std::size_t i = 0; i <= j; ++i) {
        // The product uses `w` as already reduced by the earlier basis vectors, so this loop must
        // stay in order.
        const Scalar hij = innerProduct(n, v[i].data(), w.data(), partial);
        h[i + j * (m + 1)] = hij;
        subtractMultiple(n, hij, v[i].data(), w.data());
      }
      const double hNext = std::sqrt(innerProduct(n, w.data(), w.data(), partial).real());
      h[j + 1 + j * (m + 1)] = hNext;
      // At zero the basis cannot grow; v[j + 1] keeps its old contents, unread because the test
      // below ends the cycle.
      if (hNext > 0) {
        for (std::size_t p = 0; p < n; ++p)
          v[j + 1][p] = w[p] / hNext;
      }
      // Apply the earlier rotations to the new column, then make one to remove h(j+1, j).
      for (std::size_t i = 0; i < j; ++i) {
        // Held in `t` because the next statement still needs the old h(i, j).
        const Scalar t = cs[i] * h[i + j * (m + 1)] + sn[i] * h[i + 1 + j * (m + 1)];
        h[i + 1 + j * (m + 1)] =
            -std::conj(sn[i]) * h[i + j * (m + 1)] + std::conj(cs[i]) * h[i + 1 + j * (m + 1)];
        h[i + j * (m + 1)] = t;
      }
      // Complex Givens rotation [c s; -conj(s) c], c real, that zeroes hNext below hjj.
      const Scalar hjj = h[j + j * (m + 1)];
      const double denom = std::sqrt(std::norm(hjj) + hNext * hNext);
      if (std::abs(hjj) == 0) {
        cs[j] = 0;
        sn[j] = 1;
      } else {
        // For hjj = 3i and hNext = 4: denom = 5, c = 0.6, s = 0.8i. The diagonal becomes 1.8i +
        // 3.2i = 5i, and the entry below -2.4 + 2.4 = 0.
        cs[j] = std::abs(hjj) / denom;
        sn[j] = hjj / std::abs(hjj) * (hNext / denom);
      }
      h[j + j * (m + 1)] = cs[j] * hjj + sn[j] * hNext;
      h[j + 1 + j * (m + 1)] = 0;
      g[j + 1] = -std::conj(sn[j]) * g[j];
      g[j] = cs[j] * g[j];
      // |g[j + 1]| is the residual norm of the small least-squares problem, known without forming
      // x. The break skips the loop's own increment, hence ++j, so that j is the number of columns
      // to solve for.
      if (std::abs(g[j + 1]) / bNorm <= tolerance || hNext == 0) {
        ++j;
        break;
      }
    }
    // Solve the small triangular system and update x = x + M^-1 V y.
    std::vector<Scalar> y(j);
    for (std::size_t i = j; i-- > 0;) {
      Scalar s = g[i];
      for (std::size_t k = i + 1; k < j; ++k)
        s -= h[i + k * (m + 1)] * y[k];
      y[i] = s / h[i + i * (m + 1)];
    }
    std::fill(w.begin(), w.end(), Scalar(0));
    for (std::size_t i = 0; i < j; ++i)
      subtractMultiple(n, -y[i], v[i].data(), w.data());
    // The preconditioner is applied once to the combined V y instead of storing each M^-1 v_j,
    // which requires it to be the same linear map on every call.
    if (preconditioner)
      preconditioner(w.data(), z.data());
    else
      z = w;
    for (std::size_t p = 0; p < n; ++p)
      x[p] += z[p];
  }
  return finish(n, a, b, x, bNorm, tolerance, "", result);
}

// Short recurrences keep just four work vectors here, against the restart + 1 basis vectors of
// gmres.
Status cocg(std::size_t n, const LinearOperator& a, const LinearOperator& preconditioner,
            const Scalar* b, Scalar* x, double tolerance, int maxIterations,
            IterativeResult& result) {
  result = IterativeResult{};
  if (maxIterations < 1)
    return Status::error("COCG needs iterations >= 1");
  const double bNorm = norm(std::vector<Scalar>(b, b + n));
  if (bNorm == 0) {
    std::fill(x, x + n, Scalar(0));
    result.converged = true;
    return Status::ok();
  }
  // No conjugation, as the symmetry A^T = A requires. Such a product can vanish for a nonzero
  // vector: (1, i) with itself gives 1 - 1 = 0.
  const auto dotu = [n](const std::vector<Scalar>& u, const std::vector<Scalar>& v) {
    Scalar s = 0;
    for (std::size_t i = 0; i < n; ++i)
      s += u[i] * v[i];
    return s;
  };
  const auto precondition = [&](const std::vector<Scalar>& in, std::vector<Scalar>& out) {
    if (preconditioner)
      preconditioner(in.data(), out.data());
    else
      out = in;
  };
  std::vector<Scalar> r(n), z(n), p(n), q(n);
  a(x, q.data());
  for (std::size_t i = 0; i < n; ++i)
    r[i] = b[i] - q[i];
  precondition(r, z);
  p = z;
  Scalar rho = dotu(r, z);
  std::string breakdown;
  // Tests the `r` updated by recurrence, which can drift from b - A x; finish therefore measures
  // again.
  while (norm(r) / bNorm > tolerance && result.iterations < maxIterations) {
    ++result.iterations;
    a(p.data(), q.data());
    const Scalar pq = dotu(p, q);
    // Checked before either value becomes a divisor, so x stays as the previous step left it.
    if (pq == Scalar(0) || rho == Scalar(0)) {
      breakdown = " (COCG broke down: a vanishing quasi-inner product)";
      break;
    }
    const Scalar alpha = rho / pq;
    for (std::size_t i = 0; i < n; ++i) {
      x[i] += alpha * p[i];
      r[i] -= alpha * q[i];
    }
    precondition(r, z);
    const Scalar next = dotu(r, z);
    // Needs the old `rho`, which is overwritten only afterwards.
    const Scalar beta = next / rho;
    rho = next;
    for (std::size_t i = 0; i < n; ++i)
      p[i] = z[i] + beta * p[i];
  }
  return finish(n, a, b, x, bNorm, tolerance, breakdown, result);
}

Status BlockJacobi::factor(const HMatrix& h) {
  pieces_.clear();
  order_ = h.permutation();
  for (const HBlock& b : h.blocks()) {
    if (!b.diagonal)
      continue;
    Piece piece;
    piece.first = b.row0;
    piece.size = b.rows;
    // A copy in double, even where the block is held in float, so the elimination leaves the
    // H-matrix untouched.
    piece.lu = b.denseInDouble();
    piece.pivot.resize(b.rows);
    const std::size_t k = b.rows;
    std::vector<Scalar>& a = piece.lu;
    for (std::size_t c = 0; c < k; ++c) {
      std::size_t p = c;
      for (std::size_t r = c + 1; r < k; ++r) {
        if (std::abs(a[r + c * k]) > std::abs(a[p + c * k]))
          p = r;
      }
      // Records the row exchanged at step c, not a finished permutation; apply replays the
      // exchanges in the same order.
      piece.pivot[c] = p;
      if (a[p + c * k] == Scalar(0)) {
        return Status::error("a diagonal block of the compressed matrix is singular");
      }
      if (p != c) {
        // Whole rows are exchanged, including the multipliers already stored on the left, so that
        // apply can do every exchange before its forward substitution.
        for (std::size_t j = 0; j < k; ++j)
          std::swap(a[c + j * k], a[p + j * k]);
      }
      const Scalar inv = Scalar(1) / a[c + c * k];
      // The multipliers take the place of the zeroed entries; the unit diagonal of L is implied,
      // and U keeps the diagonal.
      for (std::size_t r = c + 1; r < k; ++r)
        a[r + c * k] *= inv;
      for (std::size_t j = c + 1; j < k; ++j) {
        const Scalar f = a[c + j * k];
        if (f == Scalar(0))
          continue;
        for (std::size_t r = c + 1; r < k; ++r)
          a[r + j * k] -= a[r + c * k] * f;
      }
    }
    pieces_.push_back(std::move(piece));
  }
  return Status::ok();
}

// Gathers x into the cluster tree's order, solves with each block in place, and scatters back.
// Because x is read completely before y is written, both may be the same array.
void BlockJacobi::apply(const Scalar* x, Scalar* y) const {
  const std::size_t n = order_.size();
  std::vector<Scalar> t(n);
  for (std::size_t p = 0; p < n; ++p)
    t[p] = x[order_[p]];
  // The diagonal blocks are solved independently (the same bits on any number of threads).
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(pieces_.size());
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(dynamic, 4) if (n >= kThreadedOrder)
#endif
  for (std::ptrdiff_t q = 0; q < count; ++q) {
    const Piece& piece = pieces_[static_cast<std::size_t>(q)];
    Scalar* s = &t[piece.first];
    const std::size_t k = piece.size;
    // With pivots 2, 2, 2 the values (a, b, c) become (c, b, a), then (c, a, b).
    for (std::size_t c = 0; c < k; ++c)
      std::swap(s[c], s[piece.pivot[c]]);
    for (std::size_t c = 0; c < k; ++c) {
      for (std::size_t r = c + 1; r < k; ++r)
        s[r] -= piece.lu[r + c * k] * s[c];
    }
    // Back substitution by columns: once s[c] is final, its share is removed from the rows above,
    // following the column-major storage.
    for (std::size_t c = k; c-- > 0;) {
      s[c] /= piece.lu[c + c * k];
      for (std::size_t r = 0; r < c; ++r)
        s[r] -= piece.lu[r + c * k] * s[c];
    }
  }
  for (std::size_t p = 0; p < n; ++p)
    y[order_[p]] = t[p];
}

} // namespace hyb::hmat
