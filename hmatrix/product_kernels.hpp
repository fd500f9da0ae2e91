// The compressed product's per-block kernels: a stored block (dense, or U V^T) times a vector, and
// its transpose times another, in one pass over the block's values; accumulated in double
// whatever precision the block is stored in.
#pragma once

#include <complex>
#include <cstddef>

namespace hyb::hmat {

using Scalar = std::complex<double>;
using SingleScalar = std::complex<float>;

// rowOut = A xRows (rows values) and colOut = A^T xCols (cols values) of the rows x cols block A,
// column-major; either output may be null (its vector is then not read). Each output is written
// in full, not added to.
void blockProduct(const Scalar* a, std::size_t rows, std::size_t cols, const Scalar* xRows,
                  const Scalar* xCols, Scalar* rowOut, Scalar* colOut);
void blockProduct(const SingleScalar* a, std::size_t rows, std::size_t cols, const Scalar* xRows,
                  const Scalar* xCols, Scalar* rowOut, Scalar* colOut);

// The same for A = U V^T (U rows x rank, V cols x rank, column-major): rowOut = U (V^T xRows),
// colOut = V (U^T xCols); rowOut is required, colOut may be null.
void lowRankProduct(const Scalar* u, const Scalar* v, std::size_t rows, std::size_t cols,
                    std::size_t rank, const Scalar* xRows, const Scalar* xCols, Scalar* rowOut,
                    Scalar* colOut);
void lowRankProduct(const SingleScalar* u, const SingleScalar* v, std::size_t rows,
                    std::size_t cols, std::size_t rank, const Scalar* xRows, const Scalar* xCols,
                    Scalar* rowOut, Scalar* colOut);

} // namespace hyb::hmat
