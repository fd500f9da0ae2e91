// Low-rank approximation of matrix blocks from their entries: adaptive cross approximation with a
// sampled check against early stopping, then recompression to a relative tolerance.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace hyb::hmat {

using Scalar = std::complex<double>;

// Writes the entries A(rows[i], cols[j]) of a block to out[i + j * nRows] (column-major).
using EntryFunction = std::function<void(const std::size_t* rows, std::size_t nRows,
                                         const std::size_t* cols, std::size_t nCols, Scalar* out)>;

// The entries of one block rows x cols, read by positions in its rows and columns: what every
// read of the block needs (its near pairs, say) is found when it is opened and freed with it.
class BlockEntries {
public:
  virtual ~BlockEntries() = default;
  // Row i of the block (all its columns) to out[0 .. cols).
  virtual void row(std::size_t i, Scalar* out) = 0;
  // Column j of the block (all its rows) to out[0 .. rows).
  virtual void column(std::size_t j, Scalar* out) = 0;
  // The whole block, column-major.
  virtual void all(Scalar* out) = 0;
};

// Opens the block rows x cols (indices of the whole matrix); both vectors outlive the block.
using BlockOpener = std::function<std::unique_ptr<BlockEntries>(
    const std::vector<std::size_t>& rows, const std::vector<std::size_t>& cols)>;

// Blocks whose every read is one call of `entries`.
BlockOpener openEachRead(const EntryFunction& entries);

// A ~ U V^T (transpose, not conjugate: the moment matrix is complex symmetric), U m x k and
// V n x k, both column-major.
struct LowRank {
  std::size_t rows = 0, cols = 0, rank = 0;
  std::vector<Scalar> u, v;
  std::size_t values() const { return rank * (rows + cols); }
};

struct AcaStats {
  std::size_t entriesRead = 0;
  std::size_t restartsFromSamples = 0; // times the sampled check found the approximation short
};

// Cross approximation of the block with rows `rows` and columns `cols` (indices passed to
// `entries` as they stand) until the newest cross is below `tolerance` times the approximation's
// Frobenius norm and a few sampled rows and columns of the remainder (chosen by `seed`) are too.
// Returns false, leaving `out` empty, when the rank would reach maxRank: the block is then better
// stored dense.
bool crossApproximation(const EntryFunction& entries, const std::vector<std::size_t>& rows,
                        const std::vector<std::size_t>& cols, double tolerance, std::size_t maxRank,
                        std::uint64_t seed, LowRank& out, AcaStats& stats);
// The same on an opened block of m rows and n columns.
bool crossApproximation(BlockEntries& block, std::size_t m, std::size_t n, double tolerance,
                        std::size_t maxRank, std::uint64_t seed, LowRank& out, AcaStats& stats);

// Orthogonalises both factors and truncates the singular values of the product, keeping the
// fewest that leave a remainder of Frobenius norm at most `tolerance` times the block's.
// Afterwards U has orthonormal columns; a caller that appends columns to such a U passes how many
// of its first columns are orthonormal already, and their orthogonalisation is skipped.
void recompress(LowRank& a, double tolerance, std::size_t orthonormalColumns = 0);

// The truncated singular value decomposition of the dense m x n block `a` (column-major): the
// fewest singular triplets that leave a remainder of Frobenius norm at most `tolerance` times
// the block's, as U V^T (U orthonormal when m >= n, V when m < n). Returns false, leaving `out`
// untouched, unless they hold fewer values than the block (rank (m + n) < m n).
bool truncatedSvd(const Scalar* a, std::size_t m, std::size_t n, double tolerance, LowRank& out);

} // namespace hyb::hmat
