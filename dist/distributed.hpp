// The moment matrix over MPI ranks in ScaLAPACK's 2-D block-cyclic layout, filled block by block
// through the fill's block primitives, then scaled by its diagonal and solved with PZGETRF and
// PZGETRS.
#pragma once

#include "arrays.hpp"
#include "constants.hpp"
#include "dielectric_geom.hpp"
#include "metal_geom.hpp"

#include <mpi.h>

#include <cstddef>
#include <vector>

namespace hyb::dist {

// Rows and columns of a block of the layout. Small enough that the local panels of PZGETRF stay
// in cache, large enough that its Level-3 calls are efficient.
constexpr int kDefaultBlockSize = 64;

// A BLACS process grid over every rank of MPI_COMM_WORLD, rows x columns as near square as the
// rank count allows (rows <= columns): 1 x 2, 1 x 3, 2 x 2, 2 x 3, ...
class ProcessGrid {
public:
  ProcessGrid();
  ~ProcessGrid();
  ProcessGrid(const ProcessGrid&) = delete;
  ProcessGrid& operator=(const ProcessGrid&) = delete;

  int context() const { return context_; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  int row() const { return row_; }
  int col() const { return col_; }
  int rank() const { return rank_; }

private:
  int context_ = -1, rows_ = 1, cols_ = 1, row_ = 0, col_ = 0, rank_ = 0;
};

// Rows x columns of the grid for `ranks` processes.
void gridShape(int ranks, int& rows, int& cols);

// This rank's part of an n x m complex matrix: column-major local array with interleaved real and
// imaginary parts, leading dimension localRows.
class DistMatrix {
public:
  // Allocates the local part (zeroed). An allocation that fails ends every rank (MPI_Abort)
  // after a message naming the rank and the size.
  DistMatrix(const ProcessGrid& grid, int rows, int cols, int blockSize);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  int blockSize() const { return nb_; }
  int localRows() const { return localRows_; }
  int localCols() const { return localCols_; }
  const int* descriptor() const { return desc_; }
  double* data() { return data_.data(); }
  const double* data() const { return data_.data(); }
  const ProcessGrid& grid() const { return grid_; }

  // Global index of local row i (column j), 0-based.
  int globalRow(int i) const;
  int globalCol(int j) const;
  // Local index of global row r (column c), or -1 when another process row (column) holds it.
  int localRow(int r) const;
  int localCol(int c) const;
  double* at(int i, int j) {
    return data_.data() + 2 * (static_cast<std::size_t>(i) +
                               static_cast<std::size_t>(localRows_) * static_cast<std::size_t>(j));
  }

private:
  const ProcessGrid& grid_;
  int rows_, cols_, nb_, localRows_, localCols_;
  int desc_[9];
  std::vector<double> data_;
};

// Fills the whole metal-metal matrix (both triangles, Z(r, c) = Z(c, r) exactly): every local
// block through the centroid rule's block primitive (over the OpenMP threads by block columns),
// then the corrections of the table entries and, when `accurate`, of the graded rule's band
// pairs, only those that touch this rank's rows and columns, each entry receiving them in the
// single-process order: the entries have the single-process bits. z must be Nm x Nm (otherwise
// every rank is ended).
void fillMetal(const MetalGeom& geom, const FrequencyConstants& freq, double omegaRe,
               double omegaIm, DistMatrix& z, bool accurate = false);

// The whole moment matrix of the records (either may be null) at omega_re + j omega_im, as the
// single-process assembly fills it; z must be N x N.
Status fillMatrix(const MetalGeom* metal, const DielectricGeom* dielectric,
                  const MediumConstants& medium, double omegaRe, double omegaIm, DistMatrix& z);

// d_i = |Z_ii|^(-1/2) of every unknown on every rank, Z'(r, c) = d_r d_c Z(r, c) in place. The
// message of an unusable diagonal is the same on every rank.
Status scaleByDiagonal(DistMatrix& z, std::vector<double>& scale, std::size_t metalCount);

// Solves Z X = V through the scaled system for `columns` right-hand sides (V, N x columns
// column-major, given on every rank; vIm may be null). X is gathered to rank 0 (other ranks'
// xRe, xIm are left empty). Consumes z (its LU factors).
Status solve(DistMatrix& z, const std::vector<double>& scale, const double* vRe, const double* vIm,
             int columns, std::vector<double>& xRe, std::vector<double>& xIm);

// Reciprocal 1-norm condition of the scaled matrix: the 1-norm from PZLANGE, then PZGECON's
// estimate of ||Z'^-1||_1 from the LU factors (consumes z). PZGECON works on the general LU
// factors and bounds ||Z'^-1||_1 from below, as the single-process estimate does from the
// symmetric factors: both estimates are at least the exact reciprocal condition. Every rank
// receives the value.
Status estimateCondition(DistMatrix& z, double& rcond);

// Ends every rank with `message` from this one (MPI_Abort, exit code 1).
[[noreturn]] void abortAll(const std::string& message);

} // namespace hyb::dist
