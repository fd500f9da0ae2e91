// Pieces shared by the tiled one-point passes. A tile is a block of rows x columns of the matrix;
// the elements (triangles, tetrahedra, faces) that carry its rows and its columns get local
// numbers, the Green's function between every row element and every column element is computed
// into a small table, and each entry of the tile is then gathered from that table and written
// once, down its column. Every entry is a fixed function of its own row and column (for the
// dielectric unknowns, of their place in a fixed locality order), so the result does not depend
// on the order of the tiles or on the thread that fills them.
#pragma once

#include "fill_trace.hpp"
#include "green_batch.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace hyb {

// The gather loops of the tiles are compiled twice, for the x86-64 baseline and for AVX2 with
// FMA, and the loader picks the one the processor runs (GCC's function multiversioning).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define HYB_TILE_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define HYB_TILE_CLONES
#endif

// Rows per tile (the columns come in blocks of kColumnBlock): the Green table of a tile, some
// 150 x 80 elements of 16 bytes on the surface and volume meshes tried, stays in the L2 cache.
constexpr int kTileSize = 128;

// The distinct elements that carry the rows (or columns) of one tile, numbered in order of first
// use, with their one-point locations copied into padded runs for greenRun.
class LocalElements {
public:
  explicit LocalElements(int globalCount) : local_(static_cast<std::size_t>(globalCount), -1) {}

  // Local number of element e located at centers[3e..3e+2], added if new.
  int add(int e, const double* centers) {
    int& l = local_[static_cast<std::size_t>(e)];
    if (l < 0) {
      l = static_cast<int>(ids_.size());
      ids_.push_back(e);
      const double* p = centers + 3 * static_cast<std::size_t>(e);
      x_.push_back(p[0]);
      y_.push_back(p[1]);
      z_.push_back(p[2]);
    }
    return l;
  }
  // Local number of e, -1 when the tile does not use it.
  int localOf(int e) const { return local_[static_cast<std::size_t>(e)]; }
  int size() const { return static_cast<int>(ids_.size()); }
  int id(int l) const { return ids_[static_cast<std::size_t>(l)]; }
  const double* location(int l) const { return centers_ + 3 * static_cast<std::size_t>(id(l)); }

  // Pads the runs to the vector width with copies of the first element (their values are unused).
  void seal(const double* centers) {
    centers_ = centers;
    const std::size_t n = ids_.size();
    const std::size_t padded = std::max<std::size_t>(paddedRun(n), kRunWidth);
    x_.resize(padded, n ? x_[0] : 1.0);
    y_.resize(padded, n ? y_[0] : 1.0);
    z_.resize(padded, n ? z_[0] : 1.0);
  }
  void clear() {
    for (int e : ids_)
      local_[static_cast<std::size_t>(e)] = -1;
    ids_.clear();
    x_.clear();
    y_.clear();
    z_.clear();
  }
  const double* x() const { return x_.data(); }
  const double* y() const { return y_.data(); }
  const double* z() const { return z_.data(); }

private:
  std::vector<int> local_;
  std::vector<int> ids_;
  std::vector<double> x_, y_, z_;
  const double* centers_ = nullptr;
};

// G between every row element and every column element of a tile: column l (a column element)
// holds the row elements contiguously, real and imaginary parts in two arrays.
class GreenTable {
public:
  void fill(const LocalElements& rows, const LocalElements& cols, double kRe, double kIm,
            bool guard, Attenuation attenuation) {
    ld_ = std::max<std::size_t>(paddedRun(static_cast<std::size_t>(rows.size())), kRunWidth);
    const std::size_t size = ld_ * static_cast<std::size_t>(cols.size());
    if (re_.size() < size) {
      re_.resize(size);
      im_.resize(size);
    }
    for (int l = 0; l < cols.size(); ++l) {
      greenRun(static_cast<std::size_t>(rows.size()), rows.x(), rows.y(), rows.z(),
               cols.location(l), kRe, kIm, guard, attenuation, re(l), im(l));
    }
  }
  // Sets G of a row element with itself to 0 (an element pair that the one-point rule leaves to
  // the pair table).
  void clearSelfPairs(const LocalElements& rows, const LocalElements& cols) {
    for (int l = 0; l < cols.size(); ++l) {
      const int r = rows.localOf(cols.id(l));
      if (r >= 0) {
        re(l)[r] = 0;
        im(l)[r] = 0;
      }
    }
  }
  double* re(int l) { return re_.data() + ld_ * static_cast<std::size_t>(l); }
  double* im(int l) { return im_.data() + ld_ * static_cast<std::size_t>(l); }
  const double* re(int l) const { return re_.data() + ld_ * static_cast<std::size_t>(l); }
  const double* im(int l) const { return im_.data() + ld_ * static_cast<std::size_t>(l); }

private:
  std::size_t ld_ = 0;
  std::vector<double> re_, im_;
};

// Storage for `count` values of T, none constructed: the threads of the loop that computes the
// values construct (and so first touch) each one. A value-initialised std::vector would touch
// every page on one thread first, which costs more than the loop itself for a large table (a
// fresh page takes microseconds to fault in).
template <typename T> class ThreadTouched {
  static_assert(std::is_trivially_destructible_v<T>);

public:
  explicit ThreadTouched(std::size_t count)
      : data_(static_cast<T*>(::operator new[](std::max<std::size_t>(count, 1) * sizeof(T)))) {}
  T& construct(std::size_t i) { return *::new (static_cast<void*>(data_.get() + i)) T(); }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  const T* data() const { return data_.get(); }

private:
  struct Release {
    void operator()(T* p) const { ::operator delete[](p); }
  };
  std::unique_ptr<T[], Release> data_;
};

// Threads for a pass that writes `entries` matrix entries: one below about a million, where
// starting threads costs more than it saves.
inline int fillThreads(double entries) {
#ifdef HYB_HAVE_OPENMP
  constexpr double kParallelEntries = 1 << 20;
  if (entries >= kParallelEntries)
    return std::max(1, omp_get_max_threads());
#else
  (void)entries;
#endif
  return 1;
}

// Columns per block of work: half a tile, so that the first (longest) blocks do not hold up the
// last thread.
constexpr int kColumnBlock = kTileSize / 2;

// Runs body(scratch, c0, c1) for the column blocks [c0, c1) of `cols` columns, kColumnBlock wide,
// the longest first, spread dynamically over `threads` threads; every thread makes its own
// scratch with makeScratch().
template <typename MakeScratch, typename Body>
void forEachColumnBlock(int cols, int threads, MakeScratch makeScratch, Body body) {
  const int blocks = (cols + kColumnBlock - 1) / kColumnBlock;
  HYB_TRACE_BEGIN(tr, "tilePass");
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel num_threads(threads) if (threads > 1 && blocks > 1)
#else
  (void)threads;
#endif
  {
    auto scratch = makeScratch();
#ifdef HYB_HAVE_OPENMP
#pragma omp for schedule(dynamic, 1) nowait
#endif
    for (int b = 0; b < blocks; ++b) {
      const int c0 = b * kColumnBlock;
      body(scratch, c0, std::min(cols, c0 + kColumnBlock));
    }
    HYB_TRACE_DONE(tr);
  }
  HYB_TRACE_END(tr);
}

// The tiles of the lower-triangle pass over n rows and columns, numbered block by block: column
// block b holds the columns kColumnBlock b .. kColumnBlock (b + 1) - 1, and its tiles of
// kTileSize rows start at its first column and run down to row n - 1.
class TileGrid {
public:
  explicit TileGrid(int n) {
    const int blocks = (n + kColumnBlock - 1) / kColumnBlock;
    first_.assign(static_cast<std::size_t>(blocks) + 1, 0);
    for (int b = 0; b < blocks; ++b)
      first_[static_cast<std::size_t>(b) + 1] =
          first_[static_cast<std::size_t>(b)] + (n - b * kColumnBlock + kTileSize - 1) / kTileSize;
  }
  int tileCount() const { return first_.back(); }
  // The tile of entry (i, j), i >= j.
  int tileOf(int i, int j) const {
    const int b = j / kColumnBlock;
    return first_[static_cast<std::size_t>(b)] + (i - b * kColumnBlock) / kTileSize;
  }
  // The tile of rows r0.. in the column block that starts at column c0.
  int tileAt(int r0, int c0) const {
    return first_[static_cast<std::size_t>(c0 / kColumnBlock)] + (r0 - c0) / kTileSize;
  }

private:
  std::vector<int> first_;
};

// Items 0..count-1 (entries of a pair table, say) listed by the tiles they write into, every
// tile's list in increasing item order, so that a tile can take its corrections in table order
// while its entries are in cache. tilesOf(item, emit) calls emit(tile) for each entry the item
// writes (a tile may come more than once). Built on `threads` threads; O(count) memory.
class TileLists {
public:
  template <typename TilesOf>
  TileLists(int count, int tiles, int threads, TilesOf tilesOf)
      : start_(static_cast<std::size_t>(tiles) + 1, 0), item_(0) {
    // Four chunks per thread, taken dynamically, so that a slow thread holds up no one.
    const int chunks = std::max(1, std::min(4 * threads, count));
    const std::size_t sc = static_cast<std::size_t>(chunks);
    const std::size_t st = static_cast<std::size_t>(tiles);
    // Every chunk first sorts its own items by tile into a buffer of its own (no two threads
    // write near each other: a tile holds a few items of each chunk, so placing them straight
    // into the lists would have all threads writing into the same cache lines); end[c tiles + t]
    // is where tile t's items end in chunk c's buffer (and tile t + 1's begin). Then each tile's
    // list is gathered from the chunks in chunk order, which keeps it in item order.
    ThreadTouched<std::size_t> end(sc * st);
    std::vector<std::vector<int>> sorted(sc);
    const auto visit = [&](int c, auto&& take) {
      std::vector<int> seen;
      const int lo = static_cast<int>(static_cast<long long>(count) * c / chunks);
      const int hi = static_cast<int>(static_cast<long long>(count) * (c + 1) / chunks);
      for (int k = lo; k < hi; ++k) {
        seen.clear();
        tilesOf(k, [&](int t) {
          if (std::find(seen.begin(), seen.end(), t) == seen.end())
            seen.push_back(t);
        });
        for (int t : seen)
          take(k, static_cast<std::size_t>(t));
      }
    };
    const auto segment = [&](std::size_t c, std::size_t t) {
      const std::size_t* e = &end[c * st];
      return std::make_pair(t == 0 ? std::size_t{0} : e[t - 1], e[t]);
    };
    HYB_TRACE_BEGIN(tr, "tileLists");
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel num_threads(threads) if (threads > 1 && chunks > 1)
#endif
    {
#ifdef HYB_HAVE_OPENMP
#pragma omp for schedule(dynamic, 1)
#endif
      for (int c = 0; c < chunks; ++c) {
        std::size_t* at = &end.construct(static_cast<std::size_t>(c) * st);
        for (std::size_t t = 1; t < st; ++t)
          end.construct(static_cast<std::size_t>(c) * st + t);
        visit(c, [&](int, std::size_t t) { ++at[t]; });
        std::size_t total = 0;
        for (std::size_t t = 0; t < st; ++t) {
          const std::size_t items = at[t];
          at[t] = total;
          total += items;
        }
        std::vector<int>& mine = sorted[static_cast<std::size_t>(c)];
        mine.resize(total);
        visit(c, [&](int k, std::size_t t) { mine[at[t]++] = k; });
      }
#ifdef HYB_HAVE_OPENMP
#pragma omp for schedule(static)
#endif
      for (std::size_t t = 0; t < st; ++t) {
        std::size_t items = 0;
        for (std::size_t c = 0; c < sc; ++c) {
          const auto [b, e] = segment(c, t);
          items += e - b;
        }
        start_[t + 1] = items;
      }
#ifdef HYB_HAVE_OPENMP
#pragma omp single
#endif
      {
        for (std::size_t t = 0; t < st; ++t)
          start_[t + 1] += start_[t];
        item_ = ThreadTouched<int>(start_[st]);
      }
#ifdef HYB_HAVE_OPENMP
#pragma omp for schedule(dynamic, 64) nowait
#endif
      for (std::size_t t = 0; t < st; ++t) {
        std::size_t at = start_[t];
        for (std::size_t c = 0; c < sc; ++c) {
          const auto [b, e] = segment(c, t);
          for (std::size_t i = b; i < e; ++i)
            item_.construct(at++) = sorted[c][i];
        }
      }
      HYB_TRACE_DONE(tr);
    }
    HYB_TRACE_END(tr);
  }
  const int* begin(int tile) const {
    return item_.data() + start_[static_cast<std::size_t>(tile)];
  }
  const int* end(int tile) const {
    return item_.data() + start_[static_cast<std::size_t>(tile) + 1];
  }

private:
  std::vector<std::size_t> start_;
  ThreadTouched<int> item_;
};

// Shares of `cols` columns for `threads` threads (at most 64, so that a 64-bit mask can name them)
// and the share of column c: share s holds the columns cols s / shares .. cols (s + 1) / shares
// - 1.
inline int columnShares(int cols, int threads) {
  return std::max(1, std::min({threads, cols, 64}));
}
inline std::vector<unsigned char> shareOfColumns(int cols, int shares) {
  std::vector<unsigned char> of(static_cast<std::size_t>(std::max(cols, 0)));
  for (int s = 0; s < shares; ++s) {
    const long long lo = static_cast<long long>(cols) * s / shares;
    const long long hi = static_cast<long long>(cols) * (s + 1) / shares;
    for (long long c = lo; c < hi; ++c)
      of[static_cast<std::size_t>(c)] = static_cast<unsigned char>(s);
  }
  return of;
}

// Calls emit(b) for every bit b set in `bits`, lowest first.
template <typename Emit> void forEachBit(std::uint64_t bits, Emit&& emit) {
  for (; bits != 0; bits &= bits - 1) {
#if defined(__GNUC__)
    emit(__builtin_ctzll(bits));
#else
    int b = 0;
    while (((bits >> b) & 1) == 0)
      ++b;
    emit(b);
#endif
  }
}

// Runs body(lo, hi, share) on `threads` threads for each of the `shares` column shares of
// shareOfColumns (columns lo..hi-1), taken dynamically, the heaviest by `weight` (per share, e.g.
// the writes that land in it) first: the long ones start at once and the short ones fill the
// end. The scatters of the pair tables use it, one share per thread at a time.
template <typename Body>
void forEachShare(int cols, int shares, const std::vector<double>& weight,
                  [[maybe_unused]] int threads, Body body) {
  std::vector<int> order(static_cast<std::size_t>(shares));
  for (int s = 0; s < shares; ++s)
    order[static_cast<std::size_t>(s)] = s;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return weight[static_cast<std::size_t>(a)] > weight[static_cast<std::size_t>(b)];
  });
  HYB_TRACE_BEGIN(tr, "shares");
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel num_threads(threads) if (threads > 1 && shares > 1)
#endif
  {
#ifdef HYB_HAVE_OPENMP
#pragma omp for schedule(dynamic, 1) nowait
#endif
    for (int g = 0; g < shares; ++g) {
      const int s = order[static_cast<std::size_t>(g)];
      body(static_cast<int>(static_cast<long long>(cols) * s / shares),
           static_cast<int>(static_cast<long long>(cols) * (s + 1) / shares), s);
    }
    HYB_TRACE_DONE(tr);
  }
  HYB_TRACE_END(tr);
}

} // namespace hyb
