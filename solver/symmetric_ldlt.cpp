#include "symmetric_ldlt.hpp"

#include "lapack.hpp"
#include "solver_threads.hpp"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <memory>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>

#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>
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

} // namespace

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

namespace {

// out(r) -= sum_{i < cols} col_i(r) w_i for rows r in [r0, r1): col_i is column i of `panel`, w_i
// element (wrow, i) of `w`. Each out(r) sums over i in the same order whatever the row range, so
// the result does not depend on how rows are split over threads.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define HYB_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define HYB_VECTOR_CLONES
#endif
HYB_VECTOR_CLONES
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

class Updater;

struct Context {
  std::size_t n;
  View a;
  Pivot* ipiv;
  std::size_t info = 0;
  // Columns [0, ready) are up to date; the rest wait for `updater` to finish the last panel's
  // trailing update (look-ahead), which the panel must await before it reads such a column.
  std::size_t ready = 0;
  Updater* updater = nullptr;
  double* scratch = nullptr; // the caller's team's scratch for the diagonal tiles
};

// Completes the look-ahead's pending update, `team` threads of the caller helping with its tiles
// (`scratch` for each).
void finishUpdate(Context& ctx, int team, double* scratch);

const double kAlpha = (1.0 + std::sqrt(17.0)) / 8.0;
// Columns per sub-panel: a step's own Level-2 work spans at most this many columns.
constexpr std::size_t kSubPanel = 16;
// Width of the diagonal squares of the trailing update that go through scratch.
constexpr std::size_t kDiagonal = 32;

inline void barrier() {
#ifdef HYB_HAVE_OPENMP
#pragma omp barrier
#endif
}

// Factors columns c, c + 1, ... of the panel that starts at p0, in the way of LAPACK's ZLASYF:
// W(:, j) holds the updated column p0 + j (L times D). The columns [c, e) of the sub-panel come
// from `fresh`, which holds them already updated by the panel's columns [p0, c), so that a step
// applies only the sub-panel's own columns; any other column (an interchange partner) is updated
// by all of the panel's columns. Stops before the panel would need more than nb columns of W, at
// the end of the matrix, or where a 2 x 2 block could leave the sub-panel. Returns the next column.
//
// Each thread owns a fixed range of rows. Every thread takes the pivot decision itself from the
// same shared partial maxima, so that a step without interchange costs one barrier; the maxima
// of the column alternate between two buffers because a thread may start the next step while
// another still reads this one's.
std::size_t factorSubPanel(Context& ctx, std::size_t p0, std::size_t c, std::size_t e,
                           std::size_t nb, const View& w, const View& fresh, int threads) {
  const std::size_t n = ctx.n, m = n - p0;
  const View& a = ctx.a;
  const View panel{a.at(0, p0), a.ld, 0};
  const View sub{a.at(0, c), a.ld, 0};
  const View wSub{w.at(p0, c - p0), w.ld, p0};
  const std::size_t before = c - p0;
  const std::size_t team0 = static_cast<std::size_t>(threads);
  std::vector<Largest> columnParts(2 * team0), rowParts(2 * team0);
  std::size_t finished = c;
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel num_threads(threads) if (threads > 1)
#endif
  {
    const int t = threadIndex();
    const int team = teamSize();
    const std::size_t tt = static_cast<std::size_t>(t), size = static_cast<std::size_t>(team);
    const std::size_t lo = p0 + m * tt / size;
    const std::size_t hi = p0 + m * (tt + 1) / size;
    std::size_t ready = ctx.ready;
    std::size_t k = c;
    while (true) {
      const std::size_t j = k - p0;
      if ((j + 1 >= nb && nb < m) || k >= n || (k + 1 >= e && e < n)) break;
      const std::size_t r0 = std::max(lo, k);
      double* wk = w.at(p0, j);
      for (std::size_t r = r0; r < hi; ++r) {
        wk[2 * (r - p0)] = fresh.at(r, k - c)[0];
        wk[2 * (r - p0) + 1] = fresh.at(r, k - c)[1];
      }
      subtractPanelProduct(sub, j - before, wSub, k, w.at(r0, j), r0, hi);
      Largest* parts = columnParts.data() + (j % 2) * size;
      parts[t] = largestIn(wk, std::max(lo, k + 1) - p0, std::max(hi, k + 1) - p0);
      barrier();
      const double absakk = cabs1(w.at(k, j));
      const Largest col = combine(parts, team);
      const double colmax = k + 1 < n ? col.value : 0.0;
      const std::size_t imax = k + 1 < n ? col.row + p0 : k;
      const bool zero = std::max(absakk, colmax) == 0;
      std::size_t kp = k, kstep = 1;
      if (!zero && absakk < kAlpha * colmax) {
        if (imax >= ready) {
          // Row and column imax still take the last panel's update: wait for it to end (every
          // thread has read ctx.ready at the start, before thread 0 changes it here).
          if (t == 0)
            finishUpdate(ctx, 1, ctx.scratch);
          barrier();
          ready = n;
        }
        // The updated column imax: row imax left of the diagonal, then column imax below it.
        double* wi = w.at(p0, j + 1);
        for (std::size_t r = r0; r < hi; ++r) {
          const double* src = r < imax ? (r < e ? fresh.at(imax, r - c) : a.at(imax, r))
                                       : (imax < e ? fresh.at(r, imax - c) : a.at(r, imax));
          wi[2 * (r - p0)] = src[0];
          wi[2 * (r - p0) + 1] = src[1];
        }
        subtractPanelProduct(sub, j - before, wSub, imax, w.at(r0, j + 1), r0, hi);
        // Entries taken from A, not from the sub-panel, also need the panel's earlier columns.
        const std::size_t s0 = std::max(r0, e), s1 = std::min(hi, imax);
        if (s0 < s1) subtractPanelProduct(panel, before, w, imax, w.at(s0, j + 1), s0, s1);
        if (imax >= e && std::max(r0, imax) < hi) {
          const std::size_t t0 = std::max(r0, imax);
          subtractPanelProduct(panel, before, w, imax, w.at(t0, j + 1), t0, hi);
        }
        rowParts[tt] = largestIn(wi, std::min(r0, imax) - p0, std::min(hi, imax) - p0);
        rowParts[size + tt] =
            largestIn(wi, std::max(r0, imax + 1) - p0, std::max(hi, imax + 1) - p0);
        barrier();
        double rowmax = combine(rowParts.data(), team).value;
        if (imax + 1 < n) rowmax = std::max(rowmax, combine(rowParts.data() + size, team).value);
        if (absakk >= kAlpha * colmax * (colmax / rowmax)) {
          kp = k;
        } else if (cabs1(w.at(imax, j + 1)) >= kAlpha * rowmax) {
          kp = imax;
          for (std::size_t r = r0; r < hi; ++r) {
            wk[2 * (r - p0)] = wi[2 * (r - p0)];
            wk[2 * (r - p0) + 1] = wi[2 * (r - p0) + 1];
          }
        } else {
          kp = imax;
          kstep = 2;
        }
        // Every thread has read W(:, j + 1) before the next step overwrites it.
        barrier();
      }
      const std::size_t kk = k + kstep - 1;
      if (!zero && kp != kk) {
#ifdef HYB_HAVE_OPENMP
#pragma omp single
#endif
        {
          // Column kk, not yet updated, moves to column kp; rows kk and kp of the panel's
          // factored columns and of W trade places.
          store(a.at(kp, kp), load(a.at(kk, kk)));
          for (std::size_t r = kk + 1; r < kp; ++r)
            store(a.at(kp, r), load(a.at(r, kk)));
          for (std::size_t r = kp + 1; r < n; ++r)
            store(a.at(r, kp), load(a.at(r, kk)));
          for (std::size_t q = p0; q < kk; ++q)
            swapEntries(a.at(kk, q), a.at(kp, q));
          for (std::size_t q = 0; q <= kk - p0; ++q)
            swapEntries(w.at(kk, q), w.at(kp, q));
          // The same moves on the sub-panel's updated columns (kk is one of them). Each moved
          // entry keeps its update: L W^T over whole blocks of D is symmetric.
          for (std::size_t r = kk + 1; r < std::min(kp, e); ++r)
            store(fresh.at(kp, r - c), load(fresh.at(r, kk - c)));
          if (kp < e) {
            store(fresh.at(kp, kp - c), load(fresh.at(kk, kk - c)));
            for (std::size_t r = kp + 1; r < n; ++r)
              store(fresh.at(r, kp - c), load(fresh.at(r, kk - c)));
          }
        }
      }
      // D and the columns of L on this thread's rows; the next step reads only these rows of
      // them (D itself is not read again inside the panel).
      if (zero) {
        if (t == 0) {
          if (ctx.info == 0) ctx.info = k + 1;
          ctx.ipiv[k] = static_cast<Pivot>(k + 1);
        }
        for (std::size_t r = r0; r < hi; ++r)
          store(a.at(r, k), load(wk + 2 * (r - p0)));
      } else if (kstep == 1) {
        if (t == 0) {
          store(a.at(k, k), load(w.at(k, j)));
          ctx.ipiv[k] = static_cast<Pivot>(kp + 1);
        }
        const cplx r1 = cplx(1.0) / load(w.at(k, j));
        const double rr = r1.real(), ri = r1.imag();
        for (std::size_t r = std::max(lo, k + 1); r < hi; ++r) {
          const double* x = wk + 2 * (r - p0);
          double* y = a.at(r, k);
          y[0] = x[0] * rr - x[1] * ri;
          y[1] = x[0] * ri + x[1] * rr;
        }
      } else {
        const cplx offd = load(w.at(k + 1, j));
        const cplx d11 = load(w.at(k + 1, j + 1)) / offd;
        const cplx d22 = load(w.at(k, j)) / offd;
        const cplx d21 = (cplx(1.0) / (d11 * d22 - cplx(1.0))) / offd;
        const double* wn = w.at(p0, j + 1);
        for (std::size_t r = std::max(lo, k + 2); r < hi; ++r) {
          const cplx wk0 = load(wk + 2 * (r - p0)), wk1 = load(wn + 2 * (r - p0));
          store(a.at(r, k), d21 * (d11 * wk0 - wk1));
          store(a.at(r, k + 1), d21 * (d22 * wk1 - wk0));
        }
        if (t == 0) {
          store(a.at(k, k), load(w.at(k, j)));
          store(a.at(k + 1, k), offd);
          store(a.at(k + 1, k + 1), load(w.at(k + 1, j + 1)));
          ctx.ipiv[k] = ctx.ipiv[k + 1] = -static_cast<Pivot>(kp + 1);
        }
      }
      k += kstep;
    }
    if (t == 0) finished = k;
  }
  return finished;
}

// A(k0:n, k0:n) -= A(k0:n, p0:p0+kb) W(k0:n, 0:kb)^T on the lower triangle, as square tiles,
// each one serial ZGEMM; on the diagonal only squares of kDiagonal go through scratch, so that the
// upper triangle is never written. The tiles do not depend on the thread count, and neither does
// any entry. The first block of rows and columns is the next panel's width (`lead`), the others
// `tile`; tiles are numbered column block by column block, the next panel's block first.
struct Trailing {
  std::size_t n = 0, p0 = 0, kb = 0, k0 = 0, lead = 0, tile = 0, blocks = 0, tasks = 0;
  View w;
  Trailing(std::size_t n_, std::size_t p0_, std::size_t kb_, const View& w_, std::size_t lead_,
           std::size_t tile_)
      : n(n_), p0(p0_), kb(kb_), k0(p0_ + kb_), lead(std::min(lead_, n_ - k0)), tile(tile_), w(w_) {
    blocks = 1 + (n - k0 - lead + tile - 1) / tile;
    tasks = blocks * (blocks + 1) / 2;
  }
  // Tiles of the first column block.
  std::size_t firstBlock() const { return blocks; }
  // First row and column of block i.
  std::size_t edge(std::size_t i) const {
    return i == 0 ? k0 : std::min(n, k0 + lead + (i - 1) * tile);
  }
};

void updateTile(Context& ctx, const Trailing& job, std::size_t task, double* scratch) {
  const std::size_t p0 = job.p0, kb = job.kb;
  const View& a = ctx.a;
  const View& w = job.w;
  // Column block cb holds blocks - cb tiles, the diagonal one first.
  std::size_t cb = 0, left = task;
  while (left >= job.blocks - cb) {
    left -= job.blocks - cb;
    ++cb;
  }
  const std::size_t rb = cb + left;
  const std::size_t c0 = job.edge(cb), c1 = job.edge(cb + 1);
  const std::size_t r0 = job.edge(rb), r1 = job.edge(rb + 1);
  if (rb != cb) {
    gemm('N', 'T', r1 - r0, c1 - c0, kb, -1.0, a.at(r0, p0), a.ld, w.at(c0, 0), w.ld, 1.0,
         a.at(r0, c0), a.ld);
    return;
  }
  // Narrow columns of the tile: the rectangle below each goes straight into A, only its small
  // diagonal square through scratch.
  for (std::size_t d0 = c0; d0 < c1; d0 += kDiagonal) {
    const std::size_t d1 = std::min(c1, d0 + kDiagonal), b = d1 - d0;
    gemm('N', 'T', b, b, kb, 1.0, a.at(d0, p0), a.ld, w.at(d0, 0), w.ld, 0.0, scratch, b);
    for (std::size_t c = 0; c < b; ++c) {
      for (std::size_t r = c; r < b; ++r) {
        double* y = a.at(d0 + r, d0 + c);
        y[0] -= scratch[2 * (r + c * b)];
        y[1] -= scratch[2 * (r + c * b) + 1];
      }
    }
    if (d1 < c1) {
      gemm('N', 'T', c1 - d1, b, kb, -1.0, a.at(d1, p0), a.ld, w.at(d0, 0), w.ld, 1.0, a.at(d1, d0),
           a.ld);
    }
  }
}

constexpr std::size_t kScratch = 2 * kDiagonal * kDiagonal;

// The whole trailing update, the tiles spread over the threads.
void updateTrailing(Context& ctx, const Trailing& job, int threads, double* scratch) {
  [[maybe_unused]] const int team =
      static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), job.tasks));
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(dynamic, 1) num_threads(team) if (team > 1)
#endif
  for (std::size_t task = 0; task < job.tasks; ++task)
    updateTile(ctx, job, task, scratch + kScratch * static_cast<std::size_t>(threadIndex()));
}

#ifdef HYB_HAVE_OPENMP
// Look-ahead: a helper thread with a team of its own runs a panel's trailing update while the
// caller's team factors the next panel. Both teams take tiles from one counter in the same order;
// the caller's team helps with the first column block (the next panel's columns) and starts the
// panel once that block is done. Which thread does a tile changes nothing in it. The helper's
// team lives as long as the factorisation: a tile is taken by whichever of its threads runs, and
// no thread of it that holds no tile is waited for.
class Updater {
public:
  Updater(Context& ctx, int team, double* scratch) : ctx_(ctx), team_(team), scratch_(scratch) {
    thread_ = std::thread([this] { run(); });
  }
  ~Updater() {
    stop_.store(true, std::memory_order_release);
    thread_.join();
  }
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Starts `job` (the last one must be finished) and returns when its first column block is
  // done; `team` threads of the caller (scratch for each at `scratch`) help with that block.
  void start(const Trailing& job, int team, double* scratch) {
    ++generation_;
    jobs_[generation_ % 2] = job;
    tasks_ = job.tasks;
    done_.store(0, std::memory_order_relaxed);
    firstDone_.store(0, std::memory_order_relaxed);
    claim_.store(generation_ << kGenerationShift | job.tasks << kTasksShift,
                 std::memory_order_release);
    const std::size_t first = job.firstBlock();
#pragma omp parallel num_threads(team) if (team > 1)
    {
      double* s = scratch + kScratch * static_cast<std::size_t>(threadIndex());
      while (work(generation_, first, s)) {
      }
    }
    while (firstDone_.load(std::memory_order_acquire) < first)
      std::this_thread::yield();
  }

  // Takes the last job's remaining tiles with `team` threads of the caller (one: the calling
  // thread alone) and waits until every tile is done.
  void finish(int team, double* scratch) {
    if (team > 1) {
#pragma omp parallel num_threads(team)
      {
        double* s = scratch + kScratch * static_cast<std::size_t>(threadIndex());
        while (work(generation_, tasks_, s)) {
        }
      }
    } else {
      while (work(generation_, tasks_, scratch)) {
      }
    }
    while (done_.load(std::memory_order_acquire) < tasks_)
      std::this_thread::yield();
  }

private:
  // The counter holds the job's generation, its tile count and the next tile; a thread takes a
  // tile only of the generation it means, so one that was held up never takes a later job's.
  static constexpr unsigned kGenerationShift = 40, kTasksShift = 20;
  static constexpr std::uint64_t kField = (std::uint64_t{1} << kTasksShift) - 1;

  // Does one tile of job `generation` below `limit`; false when none is left.
  bool work(std::uint64_t generation, std::size_t limit, double* scratch) {
    std::uint64_t v = claim_.load(std::memory_order_acquire);
    while (true) {
      const std::uint64_t next = v & kField, tasks = v >> kTasksShift & kField;
      if (v >> kGenerationShift != generation || next >= tasks || next >= limit)
        return false;
      if (claim_.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
        // The job stays in its slot until this tile is counted done.
        const Trailing& job = jobs_[generation % 2];
        updateTile(ctx_, job, next, scratch);
        if (next < job.firstBlock())
          firstDone_.fetch_add(1, std::memory_order_release);
        done_.fetch_add(1, std::memory_order_release);
        return true;
      }
    }
  }

  void run() {
    SerialBlasScope serial; // the BLAS library's thread setting may be per thread (MKL)
#pragma omp parallel num_threads(team_) if (team_ > 1)
    {
      double* s = scratch_ + kScratch * static_cast<std::size_t>(threadIndex());
      unsigned idle = 0;
      while (!stop_.load(std::memory_order_acquire)) {
        const std::uint64_t generation = claim_.load(std::memory_order_acquire) >> kGenerationShift;
        if (work(generation, ~std::size_t{0}, s)) {
          idle = 0;
        } else if (++idle < 64) {
          std::this_thread::yield();
        } else {
          std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
      }
    }
  }

  Context& ctx_;
  const int team_;
  double* const scratch_;
  Trailing jobs_[2] = {{0, 0, 0, View{}, 1, 1}, {0, 0, 0, View{}, 1, 1}};
  std::uint64_t generation_ = 0; // the caller's: the job last started
  std::size_t tasks_ = 0;        // its tile count
  std::atomic<std::uint64_t> claim_{0};
  std::atomic<std::size_t> done_{0}, firstDone_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void finishUpdate(Context& ctx, int team, double* scratch) {
  if (ctx.updater)
    ctx.updater->finish(team, scratch);
  ctx.ready = ctx.n;
}
#else
class Updater {};
void finishUpdate(Context& ctx, int, double*) {
  ctx.ready = ctx.n;
}
#endif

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

// fresh(r, q) = A(r, c + q) - A(r, p0:c) W(c + q, 0:c-p0)^T for the columns [c, e) and rows
// r >= c + q (the rows above are scratch), in tiles of fixed rows spread over the threads.
void updateSubPanel(Context& ctx, std::size_t p0, std::size_t c, std::size_t e, const View& w,
                    const View& fresh, int threads) {
  const std::size_t n = ctx.n, width = e - c;
  constexpr std::size_t kRows = 512;
  const std::size_t tiles = (n - c + kRows - 1) / kRows;
  [[maybe_unused]] const int team = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), tiles));
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(dynamic, 1) num_threads(team) if (team > 1)
#endif
  for (std::size_t tile = 0; tile < tiles; ++tile) {
    const std::size_t r0 = c + tile * kRows, r1 = std::min(n, r0 + kRows);
    for (std::size_t q = 0; q < width; ++q) {
      for (std::size_t r = r0; r < r1; ++r)
        store(fresh.at(r, q), r >= c + q ? load(ctx.a.at(r, c + q)) : cplx(0.0));
    }
    if (c > p0) {
      gemm('N', 'T', r1 - r0, width, c - p0, -1.0, ctx.a.at(r0, p0), ctx.a.ld, w.at(c, 0), w.ld,
           1.0, fresh.at(r0, 0), fresh.ld);
    }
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
  return factorLower(n, a, lda, ipiv, options, {});
}

std::size_t factorLower(std::size_t n, double* a, std::size_t lda, Pivot* ipiv,
                        const FactorOptions& options, const std::function<void(double)>& progress) {
  if (n == 0) return 0;
  const int threads = resolveThreads(options.threads, n);
  const std::size_t nb = std::max<std::size_t>(
      4, options.blockSize ? options.blockSize : chooseBlockSize(n));
  const std::size_t tile = std::max<std::size_t>(nb, 256);
  SerialBlasScope serial;
  Context ctx{n, View{a, lda, 0}, ipiv};
  ctx.ready = n;
  // Two W: the next panel fills one while the last panel's update still reads the other.
  std::vector<double> wStore(2 * 2 * n * nb), freshStore(2 * n * kSubPanel);
  std::vector<double> scratch(kScratch * static_cast<std::size_t>(threads));
  // The panel's team for the look-ahead; the helper's team takes the other threads.
  const int lookTeam = std::min(panelTeam(n, threads), std::max(1, threads / 4));
  std::unique_ptr<Updater> updater;
#ifdef HYB_HAVE_OPENMP
  // (The tile counter holds up to 2^20 tiles: N up to 2^18 at least.)
  if (threads >= 3 && n > 2 * tile && n <= (std::size_t{1} << 18) && options.lookAhead) {
    try {
      updater = std::make_unique<Updater>(
          ctx, threads - lookTeam, scratch.data() + kScratch * static_cast<std::size_t>(lookTeam));
    } catch (const std::system_error&) {
      updater.reset(); // no thread to spare: the update runs on the caller's team
    }
  }
#endif
  ctx.updater = updater.get();
  ctx.scratch = scratch.data();
  std::size_t pendingP0 = 0, pendingKb = 0; // the panel whose update the helper still runs
  for (std::size_t p0 = 0, panel = 0; p0 < n; ++panel) {
    const std::size_t m = n - p0;
    const View w{wStore.data() + 2 * n * nb * (panel % 2), m, p0};
    const int panelThreads =
        updater ? std::min(lookTeam, panelTeam(m, threads)) : panelTeam(m, threads);
    const int subThreads = updater ? lookTeam : threads;
    const View fresh{freshStore.data(), m, p0};
    std::size_t k = p0;
    while (!(((k - p0) + 1 >= nb && nb < m) || k >= n)) {
      // A sub-panel never reaches past the panel's nb columns: with the look-ahead, the columns
      // beyond them may still be taking the last panel's update (they are read from A, after
      // waiting for it, when an interchange partner lies there).
      const std::size_t e = std::min({n, k + kSubPanel, p0 + nb});
      updateSubPanel(ctx, p0, k, e, w, fresh, subThreads);
      k = factorSubPanel(ctx, p0, k, e, nb, w, fresh, panelThreads);
    }
    const std::size_t kb = k - p0;
    if (pendingKb > 0) {
      finishUpdate(ctx, lookTeam, scratch.data());
      undoPanelInterchanges(ctx, pendingP0, pendingKb);
      pendingKb = 0;
    }
    if (p0 + kb < n) {
      const Trailing job(n, p0, kb, w, nb, tile);
#ifdef HYB_HAVE_OPENMP
      if (updater && job.blocks > 1) {
        updater->start(job, lookTeam, scratch.data());
        ctx.ready = job.edge(1);
        pendingP0 = p0;
        pendingKb = kb;
      }
#endif
      if (pendingKb == 0)
        updateTrailing(ctx, job, threads, scratch.data());
    }
    if (pendingKb == 0)
      undoPanelInterchanges(ctx, p0, kb);
    p0 += kb;
    if (progress) {
      const double left = static_cast<double>(n - p0) / static_cast<double>(n);
      progress(1 - left * left * left);
    }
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
// Rows per piece of the forward update below a block.
constexpr std::size_t kSolveRows = 256;

// Right-hand sides per piece of the backward update: a function of their count alone. ZGEMM's
// rounding of an entry depends on the shape of the call it is part of (OpenBLAS: which edge
// kernel takes its row and column), so the solves cut their products into pieces that depend on
// the sizes only, never on the thread count: the solution is then the same, bit for bit, for
// every count (and the count the load allows changes from run to run).
std::size_t solveColumnPiece(std::size_t columns) {
  return std::clamp<std::size_t>((columns + 7) / 8, 4, 64);
}

// Threads for `pieces` pieces of work, at most `threads`.
[[maybe_unused]] int piecesTeam(int threads, std::size_t pieces) {
  return static_cast<int>(
      std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(threads), pieces)));
}

// B(b1:n, :) -= L(b1:n, b0:b1) B(b0:b1, :), in pieces of kSolveRows rows spread over threads.
void forwardBelow(const StandardFactor& f, double* b, std::size_t ldb, std::size_t columns,
                  std::size_t b0, std::size_t b1, int threads) {
  const std::size_t n = f.n, rows = n - b1;
  const View l{f.a, f.lda, 0};
  const std::size_t pieces = (rows + kSolveRows - 1) / kSolveRows;
  const long long count = static_cast<long long>(pieces);
  [[maybe_unused]] const int team = piecesTeam(threads, pieces);
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(dynamic, 1) num_threads(team) if (team > 1)
#endif
  for (long long piece = 0; piece < count; ++piece) {
    const std::size_t r0 = b1 + static_cast<std::size_t>(piece) * kSolveRows;
    const std::size_t r1 = std::min(n, r0 + kSolveRows);
    if (columns >= kGemmColumns) {
      gemm('N', 'N', r1 - r0, columns, b1 - b0, -1.0, l.at(r0, b0), l.ld, b + 2 * b0, ldb, 1.0,
           b + 2 * r0, ldb);
      continue;
    }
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

// B(b0:b1, :) -= L(b1:n, b0:b1)^T B(b1:n, :): ZGEMM on pieces of right-hand sides, or one dot
// product per thread and entry.
void backwardBelow(const StandardFactor& f, double* b, std::size_t ldb, std::size_t columns,
                   std::size_t b0, std::size_t b1, int threads) {
  const std::size_t n = f.n;
  const View l{f.a, f.lda, 0};
  if (columns >= kGemmColumns) {
    const std::size_t width = solveColumnPiece(columns);
    const std::size_t pieces = (columns + width - 1) / width;
    const long long count = static_cast<long long>(pieces);
    [[maybe_unused]] const int team = piecesTeam(threads, pieces);
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(dynamic, 1) num_threads(team) if (team > 1)
#endif
    for (long long piece = 0; piece < count; ++piece) {
      const std::size_t q0 = static_cast<std::size_t>(piece) * width;
      const std::size_t q1 = std::min(columns, q0 + width);
      gemm('T', 'N', b1 - b0, q1 - q0, n - b1, -1.0, l.at(b1, b0), l.ld, b + 2 * (b1 + q0 * ldb),
           ldb, 1.0, b + 2 * (b0 + q0 * ldb), ldb);
    }
    return;
  }
  const long long entries = static_cast<long long>((b1 - b0) * columns);
  [[maybe_unused]] const int team = (n - b1) * (b1 - b0) >= 65536 ? threads : 1;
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

double estimateNormOne(std::size_t n, const std::function<void(std::complex<double>*)>& apply) {
  if (n == 0) return 0.0;
  std::vector<cplx> x(n), v(n);
  auto solve = [&]() { apply(x.data()); };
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
  // Higham's estimator in the iteration of LAPACK's ?LACN2, with the one operator for both of its
  // products (it is symmetric), as ?SYCON runs it.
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
  return est;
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
  const double est = estimateNormOne(n, [&](std::complex<double>* x) {
    solveFactored(f, reinterpret_cast<double*>(x), n, 1, threads);
  });
  return est != 0 ? (1.0 / est) / anorm : 0.0;
}

} // namespace hyb::solver
