#include "symmetric_ldlt.hpp"

#include "lapack.hpp"
#include "solver_threads.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace hyb::solver {

namespace {

using cplx = std::complex<double>;

int threadIndex() {
#ifdef HYB_HAVE_OPENMP
  return omp_get_thread_num();
#else
  return 0;
#endif
}

int teamSize() {
#ifdef HYB_HAVE_OPENMP
  return omp_get_num_threads();
#else
  return 1;
#endif
}

int resolveThreads(int threads, std::size_t n) {
#ifdef HYB_HAVE_OPENMP
  return threads > 0 ? threads : threadsForOrder(n);
#else
  (void)threads;
  (void)n;
  return 1;
#endif
}

// The modulus that LAPACK's pivot search compares: |re| + |im|.
inline double cabs1(const double* p) { return std::abs(p[0]) + std::abs(p[1]); }
inline cplx load(const double* p) { return {p[0], p[1]}; }
inline void store(double* p, cplx v) {
  p[0] = v.real();
  p[1] = v.imag();
}
inline void swapEntries(double* p, double* q) {
  std::swap(p[0], q[0]);
  std::swap(p[1], q[1]);
}

// Column-major complex matrix view with an origin row: at(r, c) is element (r - row0, c).
struct View {
  double* base = nullptr;
  std::size_t ld = 0;
  std::size_t row0 = 0;
  double* at(std::size_t r, std::size_t c) const { return base + 2 * ((r - row0) + c * ld); }
};

void gemm(char ta, char tb, std::size_t m, std::size_t n, std::size_t k, cplx alpha,
          const double* a, std::size_t lda, const double* b, std::size_t ldb, cplx beta, double* c,
          std::size_t ldc) {
  const lapack_int mm = static_cast<lapack_int>(m), nn = static_cast<lapack_int>(n),
                   kk = static_cast<lapack_int>(k), la = static_cast<lapack_int>(lda),
                   lb = static_cast<lapack_int>(ldb), lc = static_cast<lapack_int>(ldc);
  const double al[2] = {alpha.real(), alpha.imag()};
  const double be[2] = {beta.real(), beta.imag()};
  zgemm_(&ta, &tb, &mm, &nn, &kk, al, a, &la, b, &lb, be, c, &lc, 1, 1);
}

// out(r) -= sum_{i < cols} col_i(r) w_i for rows r in [r0, r1): col_i is column i of `panel`, w_i
// element (wrow, i) of `w`. Each out(r) sums over i in the same order whatever the row range, so
// the result does not depend on how rows are split over threads.
void subtractPanelProduct(const View& panel, std::size_t cols, const View& w, std::size_t wrow,
                          double* out, std::size_t r0, std::size_t r1) {
  if (r0 >= r1) return;
  std::size_t i = 0;
  for (; i + 4 <= cols; i += 4) {
    const double* c0 = panel.at(r0, i);
    const double* c1 = panel.at(r0, i + 1);
    const double* c2 = panel.at(r0, i + 2);
    const double* c3 = panel.at(r0, i + 3);
    const double* w0 = w.at(wrow, i);
    const double* w1 = w.at(wrow, i + 1);
    const double* w2 = w.at(wrow, i + 2);
    const double* w3 = w.at(wrow, i + 3);
    const double a0 = w0[0], b0 = w0[1], a1 = w1[0], b1 = w1[1];
    const double a2 = w2[0], b2 = w2[1], a3 = w3[0], b3 = w3[1];
    double* o = out;
    const std::size_t len = r1 - r0;
    for (std::size_t r = 0; r < len; ++r) {
      const double re = (c0[2 * r] * a0 - c0[2 * r + 1] * b0) + (c1[2 * r] * a1 - c1[2 * r + 1] * b1) +
                        (c2[2 * r] * a2 - c2[2 * r + 1] * b2) + (c3[2 * r] * a3 - c3[2 * r + 1] * b3);
      const double im = (c0[2 * r] * b0 + c0[2 * r + 1] * a0) + (c1[2 * r] * b1 + c1[2 * r + 1] * a1) +
                        (c2[2 * r] * b2 + c2[2 * r + 1] * a2) + (c3[2 * r] * b3 + c3[2 * r + 1] * a3);
      o[2 * r] -= re;
      o[2 * r + 1] -= im;
    }
  }
  for (; i < cols; ++i) {
    const double* c0 = panel.at(r0, i);
    const double* w0 = w.at(wrow, i);
    const double a0 = w0[0], b0 = w0[1];
    const std::size_t len = r1 - r0;
    for (std::size_t r = 0; r < len; ++r) {
      out[2 * r] -= c0[2 * r] * a0 - c0[2 * r + 1] * b0;
      out[2 * r + 1] -= c0[2 * r] * b0 + c0[2 * r + 1] * a0;
    }
  }
}

// Largest |re| + |im| over rows [r0, r1) of a column, first on ties; value -1 for an empty range.
struct Largest {
  double value = -1;
  std::size_t row = 0;
  char pad[48];
};
Largest largestIn(const double* column, std::size_t r0, std::size_t r1) {
  Largest b;
  for (std::size_t r = r0; r < r1; ++r) {
    const double v = cabs1(column + 2 * r);
    if (v > b.value) {
      b.value = v;
      b.row = r;
    }
  }
  return b;
}
// Threads hold ascending row ranges, so combining in thread order keeps the first maximum.
Largest combine(const Largest* parts, int count) {
  Largest b;
  for (int t = 0; t < count; ++t) {
    if (parts[t].value > b.value) b = parts[t];
  }
  return b;
}

// Shared decisions of one elimination step, written by one thread between barriers.
struct StepState {
  std::size_t imax = 0, kp = 0, kstep = 1;
  double absakk = 0, colmax = 0;
  bool zero = false, needImax = false, copyColumn = false;
  cplx r1, d11, d22, d21;
};

struct Context {
  std::size_t n;
  View a;
  Pivot* ipiv;
  std::size_t info = 0;
};

const double kAlpha = (1.0 + std::sqrt(17.0)) / 8.0;
constexpr int kPanelTeam = 4;

// Factors columns p0, p0 + 1, ... of the trailing matrix A(p0:n, p0:n) in the way of LAPACK's
// ZLASYF: W(:, j) holds the updated column p0 + j (L times D), computed from the original column
// and the panel's earlier columns. Stops before the panel would need more than nb columns of W,
// or at the end of the matrix. Returns the number of columns factored.
std::size_t factorPanel(Context& ctx, std::size_t p0, std::size_t nb, const View& w, int threads) {
  const std::size_t n = ctx.n, m = n - p0;
  const View& a = ctx.a;
  const View panel{a.at(0, p0), a.ld, 0};
  StepState s;
  std::vector<Largest> parts(2 * static_cast<std::size_t>(threads));
  std::size_t finished = p0;
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel num_threads(threads) if (threads > 1)
#endif
  {
    const int t = threadIndex();
    const int team = teamSize();
    const std::size_t lo = p0 + m * static_cast<std::size_t>(t) / static_cast<std::size_t>(team);
    const std::size_t hi =
        p0 + m * static_cast<std::size_t>(t + 1) / static_cast<std::size_t>(team);
    std::size_t k = p0;
    while (true) {
      const std::size_t j = k - p0;
      if ((j + 1 >= nb && nb < m) || k >= n) break;
      const std::size_t r0 = std::max(lo, k);
      double* wk = w.at(p0, j);
      for (std::size_t r = r0; r < hi; ++r) {
        wk[2 * (r - p0)] = a.at(r, k)[0];
        wk[2 * (r - p0) + 1] = a.at(r, k)[1];
      }
      subtractPanelProduct(panel, j, w, k, w.at(r0, j), r0, hi);
      parts[static_cast<std::size_t>(t)] = largestIn(w.at(p0, j), std::max(lo, k + 1) - p0,
                                                     std::max(hi, k + 1) - p0);
#ifdef HYB_HAVE_OPENMP
#pragma omp barrier
#pragma omp single
#endif
      {
        s.absakk = cabs1(w.at(k, j));
        const Largest col = combine(parts.data(), team);
        s.colmax = k + 1 < n ? col.value : 0.0;
        s.imax = k + 1 < n ? col.row + p0 : k;
        s.zero = std::max(s.absakk, s.colmax) == 0;
        s.needImax = !s.zero && s.absakk < kAlpha * s.colmax;
        s.kp = k;
        s.kstep = 1;
        s.copyColumn = false;
      }
      if (s.needImax) {
        // The updated column imax: row imax left of the diagonal, then column imax below it.
        const std::size_t imax = s.imax;
        double* wi = w.at(p0, j + 1);
        for (std::size_t r = r0; r < hi; ++r) {
          const double* src = r < imax ? a.at(imax, r) : a.at(r, imax);
          wi[2 * (r - p0)] = src[0];
          wi[2 * (r - p0) + 1] = src[1];
        }
        subtractPanelProduct(panel, j, w, imax, w.at(r0, j + 1), r0, hi);
        const double* wcol = w.at(p0, j + 1);
        parts[static_cast<std::size_t>(t)] =
            largestIn(wcol, std::min(r0, imax) - p0, std::min(hi, imax) - p0);
        parts[static_cast<std::size_t>(team + t)] =
            largestIn(wcol, std::max(r0, imax + 1) - p0, std::max(hi, imax + 1) - p0);
#ifdef HYB_HAVE_OPENMP
#pragma omp barrier
#pragma omp single
#endif
        {
          double rowmax = combine(parts.data(), team).value;
          if (imax + 1 < n) rowmax = std::max(rowmax, combine(parts.data() + team, team).value);
          if (s.absakk >= kAlpha * s.colmax * (s.colmax / rowmax)) {
            s.kp = k;
          } else if (cabs1(w.at(imax, j + 1)) >= kAlpha * rowmax) {
            s.kp = imax;
            s.copyColumn = true;
          } else {
            s.kp = imax;
            s.kstep = 2;
          }
        }
        if (s.copyColumn) {
          for (std::size_t r = r0; r < hi; ++r) {
            wk[2 * (r - p0)] = wi[2 * (r - p0)];
            wk[2 * (r - p0) + 1] = wi[2 * (r - p0) + 1];
          }
#ifdef HYB_HAVE_OPENMP
#pragma omp barrier
#endif
        }
      }
#ifdef HYB_HAVE_OPENMP
#pragma omp single
#endif
      {
        if (s.zero) {
          if (ctx.info == 0) ctx.info = k + 1;
          ctx.ipiv[k] = static_cast<Pivot>(k + 1);
        } else {
          const std::size_t kk = k + s.kstep - 1, kp = s.kp;
          if (kp != kk) {
            // Column kk, not yet updated, moves to column kp; rows kk and kp of the panel's
            // factored columns and of W trade places.
            store(a.at(kp, kp), load(a.at(kk, kk)));
            for (std::size_t r = kk + 1; r < kp; ++r)
              store(a.at(kp, r), load(a.at(r, kk)));
            for (std::size_t r = kp + 1; r < n; ++r)
              store(a.at(r, kp), load(a.at(r, kk)));
            for (std::size_t c = p0; c < kk; ++c)
              swapEntries(a.at(kk, c), a.at(kp, c));
            for (std::size_t c = 0; c <= kk - p0; ++c)
              swapEntries(w.at(kk, c), w.at(kp, c));
          }
          if (s.kstep == 1) {
            store(a.at(k, k), load(w.at(k, j)));
            if (k + 1 < n) s.r1 = cplx(1.0) / load(w.at(k, j));
            ctx.ipiv[k] = static_cast<Pivot>(kp + 1);
          } else {
            if (k + 2 < n) {
              cplx d21 = load(w.at(k + 1, j));
              s.d11 = load(w.at(k + 1, j + 1)) / d21;
              s.d22 = load(w.at(k, j)) / d21;
              const cplx tt = cplx(1.0) / (s.d11 * s.d22 - cplx(1.0));
              s.d21 = tt / d21;
            }
            store(a.at(k, k), load(w.at(k, j)));
            store(a.at(k + 1, k), load(w.at(k + 1, j)));
            store(a.at(k + 1, k + 1), load(w.at(k + 1, j + 1)));
            ctx.ipiv[k] = ctx.ipiv[k + 1] = -static_cast<Pivot>(kp + 1);
          }
        }
      }
      // The columns of L on this thread's rows; the next step reads only these rows of them.
      const double* wc = w.at(p0, j);
      if (s.zero) {
        for (std::size_t r = r0; r < hi; ++r)
          store(a.at(r, k), load(wc + 2 * (r - p0)));
      } else if (s.kstep == 1) {
        const double rr = s.r1.real(), ri = s.r1.imag();
        for (std::size_t r = std::max(lo, k + 1); r < hi; ++r) {
          const double* x = wc + 2 * (r - p0);
          double* y = a.at(r, k);
          y[0] = x[0] * rr - x[1] * ri;
          y[1] = x[0] * ri + x[1] * rr;
        }
      } else {
        const double* wn = w.at(p0, j + 1);
        for (std::size_t r = std::max(lo, k + 2); r < hi; ++r) {
          const cplx wk0 = load(wc + 2 * (r - p0)), wk1 = load(wn + 2 * (r - p0));
          store(a.at(r, k), s.d21 * (s.d11 * wk0 - wk1));
          store(a.at(r, k + 1), s.d21 * (s.d22 * wk1 - wk0));
        }
      }
      k += s.kstep;
    }
    if (t == 0) finished = k;
  }
  return finished - p0;
}

// A(k0:n, k0:n) -= A(k0:n, p0:p0+kb) W(k0:n, 0:kb)^T on the lower triangle, as square tiles
// spread over the threads, each one serial ZGEMM; tiles on the diagonal go through scratch so that
// the upper triangle is never written.
void updateTrailing(Context& ctx, std::size_t p0, std::size_t kb, const View& w, int threads,
                    std::size_t tile, std::vector<double>& scratch) {
  const std::size_t n = ctx.n, k0 = p0 + kb, m = n - k0;
  const std::size_t blocks = (m + tile - 1) / tile;
  const std::size_t tasks = blocks * (blocks + 1) / 2;
  const View& a = ctx.a;
  const int team = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), tasks));
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(dynamic, 1) num_threads(team) if (team > 1)
#endif
  for (std::size_t task = 0; task < tasks; ++task) {
    // Column block cb holds blocks - cb tiles, the diagonal one first.
    std::size_t cb = 0, left = task;
    while (left >= blocks - cb) {
      left -= blocks - cb;
      ++cb;
    }
    const std::size_t rb = cb + left;
    const std::size_t c0 = k0 + cb * tile, c1 = std::min(n, c0 + tile);
    const std::size_t r0 = k0 + rb * tile, r1 = std::min(n, r0 + tile);
    if (rb != cb) {
      gemm('N', 'T', r1 - r0, c1 - c0, kb, -1.0, a.at(r0, p0), a.ld, w.at(c0, 0), w.ld, 1.0,
           a.at(r0, c0), a.ld);
    } else {
      double* s = scratch.data() + 2 * tile * tile * static_cast<std::size_t>(threadIndex());
      const std::size_t b = c1 - c0;
      gemm('N', 'T', b, b, kb, 1.0, a.at(c0, p0), a.ld, w.at(c0, 0), w.ld, 0.0, s, b);
      for (std::size_t c = 0; c < b; ++c) {
        for (std::size_t r = c; r < b; ++r) {
          double* y = a.at(c0 + r, c0 + c);
          y[0] -= s[2 * (r + c * b)];
          y[1] -= s[2 * (r + c * b) + 1];
        }
      }
    }
  }
}

// Puts the panel's columns of L back in ?SYTRF's form: the interchanges of a later step of the
// panel are undone in the columns left of it (they were applied there for the panel's updates).
void undoPanelInterchanges(Context& ctx, std::size_t p0, std::size_t kb) {
  std::vector<std::size_t> starts;
  for (std::size_t k = p0; k < p0 + kb;) {
    starts.push_back(k);
    k += ctx.ipiv[k] < 0 ? 2 : 1;
  }
  for (std::size_t i = starts.size(); i-- > 0;) {
    const std::size_t s = starts[i];
    const bool two = ctx.ipiv[s] < 0;
    const std::size_t kk = two ? s + 1 : s;
    const std::size_t kp = static_cast<std::size_t>(two ? -ctx.ipiv[s] : ctx.ipiv[s]) - 1;
    if (kp == kk) continue;
    for (std::size_t c = p0; c < s; ++c)
      swapEntries(ctx.a.at(kk, c), ctx.a.at(kp, c));
  }
}

std::size_t chooseBlockSize(std::size_t n) {
  if (n < 1000) return 32;
  if (n < 3000) return 64;
  return 128;
}

} // namespace

std::size_t factorLower(std::size_t n, double* a, std::size_t lda, Pivot* ipiv,
                        const FactorOptions& options) {
  if (n == 0) return 0;
  const int threads = resolveThreads(options.threads, n);
  const std::size_t nb = std::max<std::size_t>(
      4, options.blockSize ? options.blockSize : chooseBlockSize(n));
  const std::size_t tile = std::max<std::size_t>(nb, 256);
  SerialBlasScope serial;
  Context ctx{n, View{a, lda, 0}, ipiv};
  std::vector<double> wStore(2 * n * nb);
  std::vector<double> scratch(2 * tile * tile * static_cast<std::size_t>(threads));
  for (std::size_t p0 = 0; p0 < n;) {
    const std::size_t m = n - p0;
    const View w{wStore.data(), m, p0};
    // A small team: the panel synchronises at every column.
    const int panelThreads = static_cast<int>(std::max<std::size_t>(
        1, std::min<std::size_t>(std::min(threads, kPanelTeam), m / 256)));
    const std::size_t kb = factorPanel(ctx, p0, nb, w, panelThreads);
    if (p0 + kb < n) updateTrailing(ctx, p0, kb, w, threads, tile, scratch);
    undoPanelInterchanges(ctx, p0, kb);
    p0 += kb;
  }
  return ctx.info;
}

double normOneLower(std::size_t n, const double* a, std::size_t lda, int threads) {
  if (n == 0) return 0;
  threads = resolveThreads(threads, n);
  std::vector<double> column(n, 0.0), row(n, 0.0);
  const long long nn = static_cast<long long>(n);
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel num_threads(threads) if (threads > 1)
#endif
  {
    // Column parts (rows on and below the diagonal), one column per thread at a time.
#ifdef HYB_HAVE_OPENMP
#pragma omp for schedule(dynamic, 16)
#endif
    for (long long jj = 0; jj < nn; ++jj) {
      const std::size_t j = static_cast<std::size_t>(jj);
      const double* col = a + 2 * j * lda;
      double sum = 0;
      for (std::size_t i = j; i < n; ++i)
        sum += std::hypot(col[2 * i], col[2 * i + 1]);
      column[j] = sum;
    }
    // Row parts (left of the diagonal): each thread owns a range of rows.
    const int t = threadIndex(), team = teamSize();
    const std::size_t r0 = n * static_cast<std::size_t>(t) / static_cast<std::size_t>(team);
    const std::size_t r1 = n * static_cast<std::size_t>(t + 1) / static_cast<std::size_t>(team);
    for (std::size_t j = 0; j + 1 < r1; ++j) {
      const double* col = a + 2 * j * lda;
      for (std::size_t i = std::max(r0, j + 1); i < r1; ++i)
        row[i] += std::hypot(col[2 * i], col[2 * i + 1]);
    }
  }
  double value = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const double sum = column[j] + row[j];
    if (value < sum || std::isnan(sum)) value = sum;
  }
  return value;
}

StandardFactor toStandardForm(std::size_t n, double* a, std::size_t lda, const Pivot* ipiv,
                              int threads) {
  StandardFactor f;
  f.n = n;
  f.a = a;
  f.lda = lda;
  f.ipiv.assign(ipiv, ipiv + n);
  f.offDiagonal.assign(n, 0.0);
  if (n == 0) return f;
  threads = resolveThreads(threads, n);
  const View v{a, lda, 0};
  struct Swap {
    std::size_t step, r1, r2;
  };
  std::vector<Swap> swaps;
  for (std::size_t i = 0; i < n;) {
    if (ipiv[i] < 0 && i + 1 < n) {
      f.offDiagonal[i] = load(v.at(i + 1, i));
      store(v.at(i + 1, i), 0.0);
      const std::size_t p = static_cast<std::size_t>(-ipiv[i]) - 1;
      if (p != i + 1) swaps.push_back({i, i + 1, p});
      i += 2;
    } else {
      const std::size_t p = static_cast<std::size_t>(ipiv[i]) - 1;
      if (p != i) swaps.push_back({i, i, p});
      i += 1;
    }
  }
  if (swaps.empty()) return f;
  const long long nn = static_cast<long long>(n);
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(dynamic, 8) num_threads(threads) if (threads > 1)
#endif
  for (long long jj = 0; jj < nn; ++jj) {
    const std::size_t j = static_cast<std::size_t>(jj);
    auto it = std::upper_bound(swaps.begin(), swaps.end(), j,
                               [](std::size_t c, const Swap& s) { return c < s.step; });
    for (; it != swaps.end(); ++it)
      swapEntries(v.at(it->r1, j), v.at(it->r2, j));
  }
  return f;
}

namespace {

void permuteRows(const StandardFactor& f, double* b, std::size_t ldb, std::size_t columns,
                 bool forward) {
  const std::size_t n = f.n;
  std::vector<std::pair<std::size_t, std::size_t>> swaps;
  for (std::size_t i = 0; i < n;) {
    const bool two = f.ipiv[i] < 0 && i + 1 < n;
    const std::size_t r = two ? i + 1 : i;
    const std::size_t p = static_cast<std::size_t>(two ? -f.ipiv[i] : f.ipiv[i]) - 1;
    if (p != r) swaps.emplace_back(r, p);
    i += two ? 2 : 1;
  }
  if (!forward) std::reverse(swaps.begin(), swaps.end());
  for (std::size_t q = 0; q < columns; ++q) {
    double* col = b + 2 * q * ldb;
    for (const auto& [r, p] : swaps)
      swapEntries(col + 2 * r, col + 2 * p);
  }
}

// Right-hand sides at or above this count take ZGEMM for the blocks off the diagonal.
constexpr std::size_t kGemmColumns = 8;
constexpr std::size_t kSolveBlock = 128;

// B(b1:n, :) -= L(b1:n, b0:b1) B(b0:b1, :), rows spread over threads.
void forwardBelow(const StandardFactor& f, double* b, std::size_t ldb, std::size_t columns,
                  std::size_t b0, std::size_t b1, int threads) {
  const std::size_t n = f.n, rows = n - b1;
  const View l{f.a, f.lda, 0};
  const int team = static_cast<int>(std::max<std::size_t>(
      1, std::min<std::size_t>(static_cast<std::size_t>(threads), rows / 256)));
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel num_threads(team) if (team > 1)
#endif
  {
    const int t = threadIndex(), size = teamSize();
    const std::size_t r0 = b1 + rows * static_cast<std::size_t>(t) / static_cast<std::size_t>(size);
    const std::size_t r1 =
        b1 + rows * static_cast<std::size_t>(t + 1) / static_cast<std::size_t>(size);
    if (r1 > r0) {
      if (columns >= kGemmColumns) {
        gemm('N', 'N', r1 - r0, columns, b1 - b0, -1.0, l.at(r0, b0), l.ld, b + 2 * b0, ldb, 1.0,
             b + 2 * r0, ldb);
      } else {
        for (std::size_t q = 0; q < columns; ++q) {
          double* x = b + 2 * q * ldb;
          for (std::size_t c = b0; c < b1; ++c) {
            const double xr = x[2 * c], xi = x[2 * c + 1];
            const double* lc = l.at(0, c);
            for (std::size_t r = r0; r < r1; ++r) {
              x[2 * r] -= lc[2 * r] * xr - lc[2 * r + 1] * xi;
              x[2 * r + 1] -= lc[2 * r] * xi + lc[2 * r + 1] * xr;
            }
          }
        }
      }
    }
  }
}

// B(b0:b1, :) -= L(b1:n, b0:b1)^T B(b1:n, :): one dot product per thread and entry.
void backwardBelow(const StandardFactor& f, double* b, std::size_t ldb, std::size_t columns,
                   std::size_t b0, std::size_t b1, int threads) {
  const std::size_t n = f.n;
  const View l{f.a, f.lda, 0};
  if (columns >= kGemmColumns) {
    const int team = static_cast<int>(std::max<std::size_t>(
        1, std::min<std::size_t>(static_cast<std::size_t>(threads), columns / 4)));
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel num_threads(team) if (team > 1)
#endif
    {
      const int t = threadIndex(), size = teamSize();
      const std::size_t q0 = columns * static_cast<std::size_t>(t) / static_cast<std::size_t>(size);
      const std::size_t q1 =
          columns * static_cast<std::size_t>(t + 1) / static_cast<std::size_t>(size);
      if (q1 > q0) {
        gemm('T', 'N', b1 - b0, q1 - q0, n - b1, -1.0, l.at(b1, b0), l.ld, b + 2 * (b1 + q0 * ldb),
             ldb, 1.0, b + 2 * (b0 + q0 * ldb), ldb);
      }
    }
    return;
  }
  const long long entries = static_cast<long long>((b1 - b0) * columns);
  const int team = (n - b1) * (b1 - b0) >= 65536 ? threads : 1;
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(static) num_threads(team) if (team > 1)
#endif
  for (long long e = 0; e < entries; ++e) {
    const std::size_t c = b0 + static_cast<std::size_t>(e) % (b1 - b0);
    const std::size_t q = static_cast<std::size_t>(e) / (b1 - b0);
    const double* x = b + 2 * q * ldb;
    const double* lc = l.at(0, c);
    double sr = 0, si = 0;
    for (std::size_t r = b1; r < n; ++r) {
      sr += lc[2 * r] * x[2 * r] - lc[2 * r + 1] * x[2 * r + 1];
      si += lc[2 * r] * x[2 * r + 1] + lc[2 * r + 1] * x[2 * r];
    }
    double* y = b + 2 * (c + q * ldb);
    y[0] -= sr;
    y[1] -= si;
  }
}

void solveDiagonal(const StandardFactor& f, double* b, std::size_t ldb, std::size_t columns) {
  const View l{f.a, f.lda, 0};
  for (std::size_t i = 0; i < f.n;) {
    if (f.ipiv[i] > 0 || i + 1 == f.n) {
      const cplx r = cplx(1.0) / load(l.at(i, i));
      for (std::size_t q = 0; q < columns; ++q) {
        double* y = b + 2 * (i + q * ldb);
        store(y, r * load(y));
      }
      i += 1;
    } else {
      const cplx akm1k = f.offDiagonal[i];
      const cplx akm1 = load(l.at(i, i)) / akm1k;
      const cplx ak = load(l.at(i + 1, i + 1)) / akm1k;
      const cplx denom = akm1 * ak - cplx(1.0);
      for (std::size_t q = 0; q < columns; ++q) {
        double* y = b + 2 * (i + q * ldb);
        const cplx bkm1 = load(y) / akm1k, bk = load(y + 2) / akm1k;
        store(y, (ak * bkm1 - bk) / denom);
        store(y + 2, (akm1 * bk - bkm1) / denom);
      }
      i += 2;
    }
  }
}

} // namespace

void solveFactored(const StandardFactor& f, double* b, std::size_t ldb, std::size_t columns,
                   int threads) {
  const std::size_t n = f.n;
  if (n == 0 || columns == 0) return;
  threads = resolveThreads(threads, n);
  SerialBlasScope serial;
  const View l{f.a, f.lda, 0};
  permuteRows(f, b, ldb, columns, true);
  for (std::size_t b0 = 0; b0 < n; b0 += kSolveBlock) {
    const std::size_t b1 = std::min(n, b0 + kSolveBlock);
    for (std::size_t q = 0; q < columns; ++q) {
      double* x = b + 2 * q * ldb;
      for (std::size_t c = b0; c < b1; ++c) {
        const double xr = x[2 * c], xi = x[2 * c + 1];
        const double* lc = l.at(0, c);
        for (std::size_t r = c + 1; r < b1; ++r) {
          x[2 * r] -= lc[2 * r] * xr - lc[2 * r + 1] * xi;
          x[2 * r + 1] -= lc[2 * r] * xi + lc[2 * r + 1] * xr;
        }
      }
    }
    if (b1 < n) forwardBelow(f, b, ldb, columns, b0, b1, threads);
  }
  solveDiagonal(f, b, ldb, columns);
  for (std::size_t block = (n + kSolveBlock - 1) / kSolveBlock; block-- > 0;) {
    const std::size_t b0 = block * kSolveBlock;
    const std::size_t b1 = std::min(n, b0 + kSolveBlock);
    if (b1 < n) backwardBelow(f, b, ldb, columns, b0, b1, threads);
    for (std::size_t q = 0; q < columns; ++q) {
      double* x = b + 2 * q * ldb;
      for (std::size_t c = b1; c-- > b0;) {
        const double* lc = l.at(0, c);
        double sr = 0, si = 0;
        for (std::size_t r = c + 1; r < b1; ++r) {
          sr += lc[2 * r] * x[2 * r] - lc[2 * r + 1] * x[2 * r + 1];
          si += lc[2 * r] * x[2 * r + 1] + lc[2 * r + 1] * x[2 * r];
        }
        x[2 * c] -= sr;
        x[2 * c + 1] -= si;
      }
    }
  }
  permuteRows(f, b, ldb, columns, false);
}

double reciprocalCondition(const StandardFactor& f, double anorm, int threads) {
  const std::size_t n = f.n;
  if (n == 0) return 1.0;
  if (!(anorm > 0)) return 0.0;
  const View l{f.a, f.lda, 0};
  for (std::size_t i = 0; i < n; ++i) {
    if (f.ipiv[i] > 0 && l.at(i, i)[0] == 0 && l.at(i, i)[1] == 0) return 0.0;
  }
  threads = resolveThreads(threads, n);
  std::vector<cplx> x(n), v(n);
  auto solve = [&]() { solveFactored(f, reinterpret_cast<double*>(x.data()), n, 1, threads); };
  auto sumAbs = [&](const std::vector<cplx>& y) {
    double s = 0;
    for (const cplx& e : y)
      s += std::abs(e);
    return s;
  };
  auto signs = [&]() {
    for (cplx& e : x) {
      const double m = std::abs(e);
      e = m > DBL_MIN ? cplx(e.real() / m, e.imag() / m) : cplx(1.0);
    }
  };
  auto largest = [&]() {
    std::size_t j = 0;
    double m = std::abs(x[0]);
    for (std::size_t i = 1; i < n; ++i) {
      if (std::abs(x[i]) > m) {
        m = std::abs(x[i]);
        j = i;
      }
    }
    return j;
  };
  // Higham's estimator in the iteration of LAPACK's ?LACN2, with A^-1 for both of its products
  // (A is symmetric), as ?SYCON runs it.
  constexpr int kIterations = 5;
  std::fill(x.begin(), x.end(), cplx(1.0 / static_cast<double>(n)));
  solve();
  double est = 0;
  if (n == 1) {
    est = std::abs(x[0]);
  } else {
    est = sumAbs(x);
    signs();
    solve();
    std::size_t j = largest();
    int iteration = 2;
    while (true) {
      std::fill(x.begin(), x.end(), cplx(0.0));
      x[j] = 1.0;
      solve();
      v = x;
      const double previous = est;
      est = sumAbs(v);
      if (est <= previous) break;
      signs();
      solve();
      const std::size_t last = j;
      j = largest();
      if (std::abs(x[last]) != std::abs(x[j]) && iteration < kIterations) {
        ++iteration;
        continue;
      }
      break;
    }
    double sign = 1;
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = sign * (1.0 + static_cast<double>(i) / static_cast<double>(n - 1));
      sign = -sign;
    }
    solve();
    const double alt = 2.0 * (sumAbs(x) / static_cast<double>(3 * n));
    if (alt > est) est = alt;
  }
  return est != 0 ? (1.0 / est) / anorm : 0.0;
}

} // namespace hyb::solver
