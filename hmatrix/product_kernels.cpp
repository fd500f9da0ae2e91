#include "product_kernels.hpp"

#include <cstring>
#include <vector>

// The kernels work on two complex values at a time in a four-double vector (GCC's and Clang's
// vector extension: AVX registers where the CPU has them, pairs of SSE2 registers otherwise). The
// arithmetic is the same IEEE operations in the same order on every path (no fused multiply-add:
// the clones enable AVX2 alone), so a block's product has the same bits on every machine and for
// every thread count.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__)
#define HYB_PRODUCT_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define HYB_PRODUCT_CLONES
#endif
#if defined(__GNUC__)
#define HYB_INLINE inline __attribute__((always_inline))
#else
#define HYB_INLINE inline
#endif

namespace hyb::hmat {

namespace {

typedef double Pair __attribute__((vector_size(32)));      // two complex doubles

HYB_INLINE Pair load(const Scalar* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// Element by element (a complex<float> array is a float array): GCC 12 makes this one vcvtps2pd
// from memory, where a converted vector went through the stack in halves (1.5x slower in cache).
HYB_INLINE Pair load(const SingleScalar* p) {
  const float* f = reinterpret_cast<const float*>(p);
  return Pair{f[0], f[1], f[2], f[3]};
}
// One complex value in the first half, zeros in the second: by a product with (1, 1, 0, 0), the
// values being finite. (Building the vector with zeros makes GCC zero the upper half with a
// register-to-register vmovq, an encoding that valgrind 3.19 cannot run.)
HYB_INLINE Pair firstHalf(Pair v) {
  return v * Pair{1, 1, 0, 0};
}
HYB_INLINE Pair loadOne(const Scalar* p) {
  return firstHalf(Pair{p->real(), p->imag(), p->real(), p->imag()});
}
HYB_INLINE Pair loadOne(const SingleScalar* p) {
  return firstHalf(Pair{p->real(), p->imag(), p->real(), p->imag()});
}
HYB_INLINE void store(Scalar* p, Pair v) {
  std::memcpy(static_cast<void*>(p), &v, sizeof v);
}
HYB_INLINE void storeOne(Scalar* p, Pair v) {
  *p = Scalar(v[0], v[1]);
}
// (re, im) -> (im, re) in each half.
HYB_INLINE Pair swapped(Pair v) {
  return Pair{v[1], v[0], v[3], v[2]};
}

// Rows i (and i + 1 unless One) of columns j0 .. j0 + G of the block: rowOut (+)= A(i, j0..)
// xRows(j0..); the column sums of A(i, j0..) xCols(i) gather in p and q (below).
template <int G, bool Rows, bool Cols, bool First, bool One, class T>
HYB_INLINE void rowStep(const T* a, std::size_t rows, std::size_t i, const Pair* re,
                        const Pair* im, const Scalar* xCols, Scalar* rowOut, Pair* p, Pair* q) {
  const Pair zero = {0, 0, 0, 0};
  Pair r = zero, s = zero, ss = zero;
  if (Rows && !First)
    r = One ? loadOne(rowOut + i) : load(rowOut + i);
  if (Cols) {
    s = One ? loadOne(xCols + i) : load(xCols + i);
    ss = swapped(s);
  }
  for (int k = 0; k < G; ++k) {
    const T* e0 = a + static_cast<std::size_t>(k) * rows + i;
    const Pair e = One ? loadOne(e0) : load(e0);
    __builtin_prefetch(e0 + G * rows);
    if (Rows)
      r += e * re[k] + swapped(e) * im[k];
    if (Cols) {
      p[k] += e * s;
      q[k] += e * ss;
    }
  }
  if (Rows) {
    if (One)
      storeOne(rowOut + i, r);
    else
      store(rowOut + i, r);
  }
}

// Columns j0 .. j0 + G of the block: rowOut (+)= A(:, j0..) xRows(j0..) and colOut(j0..) =
// A(:, j0..)^T xCols. A complex product e x is e Re x + swapped(e) (-Im x, Im x); the column
// sums keep Re e Re s, Im e Im s (p) and Re e Im s, Im e Re s (q) lane by lane over the rows and
// are folded at the end.
template <int G, bool Rows, bool Cols, bool First, class T>
HYB_INLINE void columnGroup(const T* a, std::size_t rows, const Scalar* xRows, const Scalar* xCols,
                            Scalar* rowOut, Scalar* colOut) {
  const Pair zero = {0, 0, 0, 0}, sign = {-1, 1, -1, 1};
  Pair re[G], im[G], p[G], q[G];
  for (int k = 0; k < G; ++k) {
    re[k] = Rows ? zero + xRows[k].real() : zero;
    im[k] = Rows ? sign * xRows[k].imag() : zero;
    p[k] = zero;
    q[k] = zero;
  }
  std::size_t i = 0;
  for (; i + 2 <= rows; i += 2)
    rowStep<G, Rows, Cols, First, false>(a, rows, i, re, im, xCols, rowOut, p, q);
  if (i < rows)
    rowStep<G, Rows, Cols, First, true>(a, rows, i, re, im, xCols, rowOut, p, q);
  if (Cols) {
    for (int k = 0; k < G; ++k)
      colOut[k] = Scalar((p[k][0] + p[k][2]) - (p[k][1] + p[k][3]),
                         (q[k][0] + q[k][1]) + (q[k][2] + q[k][3]));
  }
}

// Four columns at a time: rowOut is read and written once per four columns of A.
template <bool Rows, bool Cols, class T>
HYB_INLINE void columns(const T* a, std::size_t rows, std::size_t cols, const Scalar* xRows,
                        const Scalar* xCols, Scalar* rowOut, Scalar* colOut) {
  if (Rows && cols == 0) {
    for (std::size_t i = 0; i < rows; ++i)
      rowOut[i] = 0;
    return;
  }
  std::size_t j = 0;
  if (cols >= 4) {
    columnGroup<4, Rows, Cols, true>(a, rows, xRows, xCols, rowOut, colOut);
    j = 4;
  }
  for (; j + 4 <= cols; j += 4)
    columnGroup<4, Rows, Cols, false>(a + j * rows, rows, xRows + (Rows ? j : 0), xCols, rowOut,
                                      colOut + (Cols ? j : 0));
  const std::size_t left = cols - j;
  if (left == 0)
    return;
  const T* aj = a + j * rows;
  const Scalar* xj = Rows ? xRows + j : nullptr;
  Scalar* cj = Cols ? colOut + j : nullptr;
  const bool first = j == 0;
  if (left == 3)
    first ? columnGroup<3, Rows, Cols, true>(aj, rows, xj, xCols, rowOut, cj)
          : columnGroup<3, Rows, Cols, false>(aj, rows, xj, xCols, rowOut, cj);
  else if (left == 2)
    first ? columnGroup<2, Rows, Cols, true>(aj, rows, xj, xCols, rowOut, cj)
          : columnGroup<2, Rows, Cols, false>(aj, rows, xj, xCols, rowOut, cj);
  else
    first ? columnGroup<1, Rows, Cols, true>(aj, rows, xj, xCols, rowOut, cj)
          : columnGroup<1, Rows, Cols, false>(aj, rows, xj, xCols, rowOut, cj);
}

template <class T>
HYB_INLINE void denseKernel(const T* a, std::size_t rows, std::size_t cols, const Scalar* xRows,
                            const Scalar* xCols, Scalar* rowOut, Scalar* colOut) {
  if (rowOut && colOut)
    columns<true, true>(a, rows, cols, xRows, xCols, rowOut, colOut);
  else if (rowOut)
    columns<true, false>(a, rows, cols, xRows, nullptr, rowOut, nullptr);
  else if (colOut)
    columns<false, true>(a, rows, cols, nullptr, xCols, nullptr, colOut);
}

// V^T xRows (one pass over V), then U times it and U^T xCols (one pass over U), then V times the
// latter (V again, by then in cache: a block's V is at most a few hundred kB).
template <class T>
HYB_INLINE void lowRankKernel(const T* u, const T* v, std::size_t rows, std::size_t cols,
                              std::size_t rank, const Scalar* xRows, const Scalar* xCols,
                              Scalar* rowOut, Scalar* colOut) {
  thread_local std::vector<Scalar> scratch;
  if (scratch.size() < 2 * rank)
    scratch.resize(2 * rank);
  Scalar* const vx = scratch.data();
  Scalar* const ux = vx + rank;
  columns<false, true>(v, cols, rank, nullptr, xRows, nullptr, vx);
  if (colOut) {
    columns<true, true>(u, rows, rank, vx, xCols, rowOut, ux);
    columns<true, false>(v, cols, rank, ux, nullptr, colOut, nullptr);
  } else {
    columns<true, false>(u, rows, rank, vx, nullptr, rowOut, nullptr);
  }
}

} // namespace

HYB_PRODUCT_CLONES
void blockProduct(const Scalar* a, std::size_t rows, std::size_t cols, const Scalar* xRows,
                  const Scalar* xCols, Scalar* rowOut, Scalar* colOut) {
  denseKernel(a, rows, cols, xRows, xCols, rowOut, colOut);
}

HYB_PRODUCT_CLONES
void blockProduct(const SingleScalar* a, std::size_t rows, std::size_t cols, const Scalar* xRows,
                  const Scalar* xCols, Scalar* rowOut, Scalar* colOut) {
  denseKernel(a, rows, cols, xRows, xCols, rowOut, colOut);
}

HYB_PRODUCT_CLONES
void lowRankProduct(const Scalar* u, const Scalar* v, std::size_t rows, std::size_t cols,
                    std::size_t rank, const Scalar* xRows, const Scalar* xCols, Scalar* rowOut,
                    Scalar* colOut) {
  lowRankKernel(u, v, rows, cols, rank, xRows, xCols, rowOut, colOut);
}

HYB_PRODUCT_CLONES
void lowRankProduct(const SingleScalar* u, const SingleScalar* v, std::size_t rows,
                    std::size_t cols, std::size_t rank, const Scalar* xRows, const Scalar* xCols,
                    Scalar* rowOut, Scalar* colOut) {
  lowRankKernel(u, v, rows, cols, rank, xRows, xCols, rowOut, colOut);
}

} // namespace hyb::hmat
