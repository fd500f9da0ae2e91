#include "distributed.hpp"

#include "accurate_fill.hpp"
#include "metal_block.hpp"
#include "scalapack.hpp"
#include "solve.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

namespace hyb::dist {

void abortAll(const std::string& message) {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  std::fprintf(stderr, "rank %d: %s\n", rank, message.c_str());
  std::fflush(stderr);
  MPI_Abort(MPI_COMM_WORLD, 1);
  std::abort(); // MPI_Abort does not return
}

void gridShape(int ranks, int& rows, int& cols) {
  rows = 1;
  for (int r = 1; r * r <= ranks; ++r) {
    if (ranks % r == 0)
      rows = r;
  }
  cols = ranks / rows;
}

ProcessGrid::ProcessGrid() {
  int size = 0;
  Cblacs_pinfo(&rank_, &size);
  gridShape(size, rows_, cols_);
  Cblacs_get(-1, 0, &context_);
  Cblacs_gridinit(&context_, "Row", rows_, cols_);
  Cblacs_gridinfo(context_, &rows_, &cols_, &row_, &col_);
}

ProcessGrid::~ProcessGrid() {
  if (row_ >= 0)
    Cblacs_gridexit(context_);
}

DistMatrix::DistMatrix(const ProcessGrid& grid, int rows, int cols, int blockSize)
    : grid_(grid), rows_(rows), cols_(cols), nb_(blockSize) {
  const int zero = 0;
  const int myRow = grid.row(), myCol = grid.col(), nprow = grid.rows(), npcol = grid.cols();
  localRows_ = numroc_(&rows_, &nb_, &myRow, &zero, &nprow);
  localCols_ = numroc_(&cols_, &nb_, &myCol, &zero, &npcol);
  const int lld = std::max(1, localRows_);
  const int context = grid.context();
  int info = 0;
  descinit_(desc_, &rows_, &cols_, &nb_, &nb_, &zero, &zero, &context, &lld, &info);
  if (info != 0)
    abortAll("the matrix descriptor was refused (argument " + std::to_string(-info) + ")");
  const std::size_t entries =
      2 * static_cast<std::size_t>(localRows_) * static_cast<std::size_t>(localCols_);
  try {
    data_.assign(entries, 0.0);
  } catch (const std::exception&) { // bad_alloc, or length_error beyond the address space
    abortAll("cannot allocate the local part of the " + std::to_string(rows_) + " x " +
             std::to_string(cols_) + " matrix (" + std::to_string(localRows_) + " x " +
             std::to_string(localCols_) + " entries, " + std::to_string(8 * entries) + " bytes)");
  }
}

int DistMatrix::globalRow(int i) const {
  return ((i / nb_) * grid_.rows() + grid_.row()) * nb_ + i % nb_;
}
int DistMatrix::globalCol(int j) const {
  return ((j / nb_) * grid_.cols() + grid_.col()) * nb_ + j % nb_;
}
int DistMatrix::localRow(int r) const {
  const int block = r / nb_;
  if (block % grid_.rows() != grid_.row())
    return -1;
  return (block / grid_.rows()) * nb_ + r % nb_;
}
int DistMatrix::localCol(int c) const {
  const int block = c / nb_;
  if (block % grid_.cols() != grid_.col())
    return -1;
  return (block / grid_.cols()) * nb_ + c % nb_;
}

namespace {

// The local blocks of the metal block (rows and columns 0..Nm-1) through the centroid rule, over
// the threads by block columns; every entry is written by one thread, with the bits of the
// single-process fill.
void metalCentroidBlocks(const MetalGeom& geom, const FrequencyConstants& freq, double omegaRe,
                         double omegaIm, DistMatrix& z) {
  const int nb = z.blockSize();
  const int lr = z.localRows();
  const int lc = z.localCols();
  const std::size_t ld = static_cast<std::size_t>(std::max(1, lr));
  const MetalCentroidFill centroid(geom, freq, omegaRe, omegaIm);
  const int columnBlocks = (lc + nb - 1) / nb;
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel if (columnBlocks > 1)
#endif
  {
    MetalTileScratch scratch(geom.triangleCount);
    std::vector<double> mirror;
#ifdef HYB_HAVE_OPENMP
#pragma omp for schedule(dynamic, 1)
#endif
    for (int jb = 0; jb < columnBlocks; ++jb) {
      // A local block is one global block: rows r0..r1-1 and columns c0..c1-1, contiguous locally.
      const int j0 = jb * nb;
      const int c0 = z.globalCol(j0);
      const int c1 = c0 + std::min(nb, lc - j0);
      for (int i0 = 0; i0 < lr; i0 += nb) {
        const int r0 = z.globalRow(i0);
        const int r1 = r0 + std::min(nb, lr - i0);
        double* out = z.at(i0, j0);
        if (r0 >= c1 - 1) {
          centroid.block(r0, r1, c0, c1, false, out, ld, scratch);
          continue;
        }
        // Above the diagonal an entry is its mirror Z(c, r), computed as the lower triangle is.
        if (r1 > c0)
          centroid.block(r0, r1, c0, c1, true, out, ld, scratch);
        const std::size_t mr = static_cast<std::size_t>(c1 - c0);
        mirror.assign(2 * mr * static_cast<std::size_t>(r1 - r0), 0.0);
        centroid.block(c0, c1, r0, r1, true, mirror.data(), mr, scratch);
        for (int c = c0; c < c1; ++c) {
          for (int r = r0; r < std::min(r1, c); ++r) {
            const double* m = mirror.data() + 2 * (static_cast<std::size_t>(c - c0) +
                                                   mr * static_cast<std::size_t>(r - r0));
            double* p = out + 2 * (static_cast<std::size_t>(r - r0) +
                                   ld * static_cast<std::size_t>(c - c0));
            p[0] = m[0];
            p[1] = m[1];
          }
        }
      }
    }
  }
}

// Which triangles carry an edge whose row (column) this rank holds.
struct TriangleOwnership {
  std::vector<char> row, col;
  TriangleOwnership(const MetalGeom& geom, const DistMatrix& z) {
    const EdgeIncidence& inc = geom.incidence;
    const std::size_t nt = static_cast<std::size_t>(geom.triangleCount);
    row.assign(nt, 0);
    col.assign(nt, 0);
    for (int t = 0; t < geom.triangleCount; ++t) {
      forEdges(inc, t, [&](int e, int, double) {
        row[static_cast<std::size_t>(t)] |= z.localRow(e) >= 0;
        col[static_cast<std::size_t>(t)] |= z.localCol(e) >= 0;
      });
    }
  }
  // Whether a correction of the pair (a, b), entered in both orientations, reaches this rank.
  bool touches(int a, int b) const {
    const std::size_t sa = static_cast<std::size_t>(a), sb = static_cast<std::size_t>(b);
    return (row[sa] || row[sb]) && (col[sa] || col[sb]);
  }
};

// Adds (re, im) at (r, c) and, off the diagonal, at (c, r), where this rank holds them.
void addBoth(DistMatrix& z, int r, int c, double re, double im) {
  auto add = [&](int row, int col) {
    const int i = z.localRow(row), j = z.localCol(col);
    if (i < 0 || j < 0)
      return;
    double* p = z.at(i, j);
    p[0] += re;
    p[1] += im;
  };
  add(r, c);
  if (r != c)
    add(c, r);
}

// Runs value(q, out) for the pairs q of `pairs` in parallel, in chunks, then scatter(q, out) for
// each in order: every entry receives its additions in the order of the single-process pass.
template <int Values, typename Value, typename Scatter>
void correctPairs(const std::vector<int>& pairs, Value value, Scatter scatter) {
  constexpr std::size_t kChunk = 32768;
  std::vector<double> values(Values * std::min(pairs.size(), kChunk));
  for (std::size_t start = 0; start < pairs.size(); start += kChunk) {
    const std::int64_t count = static_cast<std::int64_t>(std::min(kChunk, pairs.size() - start));
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(dynamic, 64) if (count > 256)
#endif
    for (std::int64_t q = 0; q < count; ++q)
      value(pairs[start + static_cast<std::size_t>(q)],
            values.data() + Values * static_cast<std::size_t>(q));
    for (std::int64_t q = 0; q < count; ++q)
      scatter(pairs[start + static_cast<std::size_t>(q)],
              values.data() + Values * static_cast<std::size_t>(q));
  }
}

} // namespace

void fillMetal(const MetalGeom& geom, const FrequencyConstants& freq, double omegaRe,
               double omegaIm, DistMatrix& z, bool accurate) {
  if (z.rows() != geom.edgeCount || z.cols() != geom.edgeCount)
    abortAll("the distributed matrix is " + std::to_string(z.rows()) + " x " +
             std::to_string(z.cols()) + ", the metal block " + std::to_string(geom.edgeCount) +
             " x " + std::to_string(geom.edgeCount));
  metalCentroidBlocks(geom, freq, omegaRe, omegaIm, z);
  // Corrections: only of the pairs whose triangles carry a row and a column of this rank.
  const TriangleOwnership owns(geom, z);
  std::vector<int> pairs;
  for (int k = 0; k < geom.tableLength; ++k) {
    if (owns.touches(geom.tableI[static_cast<std::size_t>(k)],
                     geom.tableJ[static_cast<std::size_t>(k)]))
      pairs.push_back(k);
  }
  const std::size_t pairWork = geom.pairWorkRe.size();
  correctPairs<18>(
      pairs,
      [&](int k, double* out) {
        thread_local std::vector<double> pairRe, pairIm;
        pairRe.resize(pairWork);
        pairIm.resize(pairWork);
        TablePairBlock b;
        tablePairBlock(geom, freq, k, pairRe.data(), pairIm.data(), b);
        std::copy(b.re, b.re + 9, out);
        std::copy(b.im, b.im + 9, out + 9);
      },
      [&](int k, const double* v) {
        TablePairBlock b;
        std::copy(v, v + 9, b.re);
        std::copy(v + 9, v + 18, b.im);
        forEachTableEntry(geom, k, b, omegaRe, omegaIm,
                          [&](int r, int c, double re, double im) { addBoth(z, r, c, re, im); });
      });
  if (!accurate)
    return;
  AccurateBand band;
  findAccurateBand(geom, freq.kRe, band);
  pairs.clear();
  for (std::size_t p = 0; p < band.first.size(); ++p) {
    if (owns.touches(band.first[p], band.second[p]))
      pairs.push_back(static_cast<int>(p));
  }
  correctPairs<18>(
      pairs,
      [&](int p, double* out) {
        const std::size_t sp = static_cast<std::size_t>(p);
        accurateCorrectionBlock(geom, band.first[sp], band.second[sp], band.points[sp], freq, out,
                                out + 9);
      },
      [&](int p, const double* v) {
        const std::size_t sp = static_cast<std::size_t>(p);
        forEachAccurateEntry(geom, band.first[sp], band.second[sp], v, v + 9, omegaRe, omegaIm,
                             [&](int r, int c, double re, double im) { addBoth(z, r, c, re, im); });
      });
}

Status fillMatrix(const MetalGeom* metal, const DielectricGeom* dielectric,
                  const MediumConstants& medium, double omegaRe, double omegaIm, DistMatrix& z) {
  const FrequencyConstants freq = computeFrequencyConstants(medium, omegaRe, omegaIm);
  const bool hasTriangles = metal && metal->triangleCount != 0;
  const bool hasTetrahedra = dielectric && dielectric->tetrahedronCount != 0;
  if (hasTetrahedra)
    return Status::error("the distributed solve does not fill dielectric bodies yet");
  if (hasTriangles)
    fillMetal(*metal, freq, omegaRe, omegaIm, z, medium.accurateFill);
  return Status::ok();
}

Status scaleByDiagonal(DistMatrix& z, std::vector<double>& scale, std::size_t metalCount) {
  const int n = z.rows();
  std::vector<double> diagonal(2 * static_cast<std::size_t>(n), 0.0);
  for (int j = 0; j < z.localCols(); ++j) {
    const int i = z.localRow(z.globalCol(j));
    if (i < 0)
      continue;
    const double* p = z.at(i, j);
    diagonal[2 * static_cast<std::size_t>(z.globalCol(j))] = p[0];
    diagonal[2 * static_cast<std::size_t>(z.globalCol(j)) + 1] = p[1];
  }
  // Each diagonal entry has one owner: the sum brings every entry, unchanged, to every rank.
  MPI_Allreduce(MPI_IN_PLACE, diagonal.data(), 2 * n, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  scale.assign(static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < n; ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    HYB_RETURN_IF_ERROR(
        diagonalScaleFactor(diagonal[2 * si], diagonal[2 * si + 1], si, metalCount, scale[si]));
  }
  for (int j = 0; j < z.localCols(); ++j) {
    const double dc = scale[static_cast<std::size_t>(z.globalCol(j))];
    for (int i = 0; i < z.localRows(); ++i) {
      const double f = scale[static_cast<std::size_t>(z.globalRow(i))] * dc;
      double* p = z.at(i, j);
      p[0] *= f;
      p[1] *= f;
    }
  }
  return Status::ok();
}

namespace {

// PZGETRF of z; the same status on every rank.
Status factor(DistMatrix& z, std::vector<int>& pivots) {
  const int n = z.rows();
  const int one = 1;
  int info = 0;
  pivots.assign(static_cast<std::size_t>(z.localRows() + z.blockSize()), 0);
  pzgetrf_(&n, &n, z.data(), &one, &one, z.descriptor(), pivots.data(), &info);
  MPI_Allreduce(MPI_IN_PLACE, &info, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  if (info < 0)
    return Status::error("PZGETRF refused argument " + std::to_string(-info));
  if (info > 0)
    return Status::error("the scaled matrix is singular: pivot " + std::to_string(info) +
                         " of its LU factorisation is exactly zero");
  return Status::ok();
}

} // namespace

Status estimateCondition(DistMatrix& z, double& rcond) {
  const int n = z.rows();
  rcond = 1;
  if (n == 0)
    return Status::ok();
  const int one = 1;
  std::vector<double> work(static_cast<std::size_t>(z.localCols() + z.blockSize()));
  const double anorm = pzlange_("1", &n, &n, z.data(), &one, &one, z.descriptor(), work.data());
  std::vector<int> pivots;
  HYB_RETURN_IF_ERROR(factor(z, pivots));
  int info = 0, lwork = -1, lrwork = -1;
  double workSize[2] = {0, 0}, rworkSize = 0;
  pzgecon_("1", &n, z.data(), &one, &one, z.descriptor(), &anorm, &rcond, workSize, &lwork,
           &rworkSize, &lrwork, &info);
  lwork = static_cast<int>(workSize[0]) + 1;
  lrwork = static_cast<int>(rworkSize) + 1;
  std::vector<double> cwork(2 * static_cast<std::size_t>(lwork));
  std::vector<double> rwork(static_cast<std::size_t>(lrwork));
  pzgecon_("1", &n, z.data(), &one, &one, z.descriptor(), &anorm, &rcond, cwork.data(), &lwork,
           rwork.data(), &lrwork, &info);
  MPI_Allreduce(MPI_IN_PLACE, &info, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (info != 0)
    return Status::error("PZGECON refused argument " + std::to_string(-info));
  MPI_Bcast(&rcond, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  return Status::ok();
}

Status solve(DistMatrix& z, const std::vector<double>& scale, const double* vRe, const double* vIm,
             int columns, std::vector<double>& xRe, std::vector<double>& xIm) {
  const int n = z.rows();
  const ProcessGrid& grid = z.grid();
  DistMatrix rhs(grid, n, columns, z.blockSize());
  const std::size_t sn = static_cast<std::size_t>(n);
  for (int j = 0; j < rhs.localCols(); ++j) {
    const std::size_t c = static_cast<std::size_t>(rhs.globalCol(j));
    for (int i = 0; i < rhs.localRows(); ++i) {
      const std::size_t r = static_cast<std::size_t>(rhs.globalRow(i));
      double* p = rhs.at(i, j);
      p[0] = vRe[c * sn + r] * scale[r];
      p[1] = (vIm ? vIm[c * sn + r] : 0.0) * scale[r];
    }
  }
  const int one = 1;
  int info = 0;
  std::vector<int> pivots;
  HYB_RETURN_IF_ERROR(factor(z, pivots));
  pzgetrs_("N", &n, &columns, z.data(), &one, &one, z.descriptor(), pivots.data(), rhs.data(), &one,
           &one, rhs.descriptor(), &info);
  if (info != 0)
    return Status::error("PZGETRS refused argument " + std::to_string(-info));

  // Gather: every entry has one owner, so a sum onto rank 0 places each one unchanged.
  const std::size_t total = sn * static_cast<std::size_t>(columns);
  std::vector<double> x(2 * total, 0.0);
  for (int j = 0; j < rhs.localCols(); ++j) {
    const std::size_t c = static_cast<std::size_t>(rhs.globalCol(j));
    for (int i = 0; i < rhs.localRows(); ++i) {
      const std::size_t r = static_cast<std::size_t>(rhs.globalRow(i));
      const double* p = rhs.at(i, j);
      x[2 * (c * sn + r)] = scale[r] * p[0];
      x[2 * (c * sn + r) + 1] = scale[r] * p[1];
    }
  }
  const int count = static_cast<int>(2 * total);
  if (grid.rank() == 0) {
    MPI_Reduce(MPI_IN_PLACE, x.data(), count, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
    xRe.resize(total);
    xIm.resize(total);
    for (std::size_t k = 0; k < total; ++k) {
      xRe[k] = x[2 * k];
      xIm[k] = x[2 * k + 1];
    }
  } else {
    MPI_Reduce(x.data(), nullptr, count, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
    xRe.clear();
    xIm.clear();
  }
  return Status::ok();
}

} // namespace hyb::dist
