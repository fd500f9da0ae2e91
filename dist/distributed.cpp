#include "distributed.hpp"

#include "accurate_fill.hpp"
#include "coupling_band.hpp"
#include "dielectric_tiles.hpp"
#include "driver.hpp"
#include "metal_block.hpp"
#include "scalapack.hpp"
#include "solve.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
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

// The fill rules of the matrix's regions: metal-metal (rows and columns below Nm), the
// coupling (dielectric rows, metal columns, and its mirror) and dielectric-dielectric.
struct FillRules {
  FillRules(const MetalGeom* m, const DielectricGeom* d, const FrequencyConstants& freq,
            double omegaRe, double omegaIm)
      : metal(m), dielectric(d), nm(m ? m->edgeCount : 0), nd(d ? d->unknownCount : 0) {
    if (metal && metal->triangleCount != 0)
      metalFill.emplace(*metal, freq, omegaRe, omegaIm);
    if (dielectric && dielectric->tetrahedronCount != 0) {
      incidence = std::make_unique<UnknownIncidence>(*dielectric);
      dielectricFill.emplace(*dielectric, *incidence, freq);
      // The single-process fill computes a dielectric entry with the unknown that comes later in
      // this order as its row; the rule sums in the order of the column's elements.
      const std::vector<int> order = localityOrder(*dielectric, *incidence);
      position.assign(order.size(), 0);
      for (std::size_t k = 0; k < order.size(); ++k)
        position[static_cast<std::size_t>(order[k])] = static_cast<int>(k);
      if (metalFill)
        couplingFill.emplace(*metal, *dielectric, *incidence, freq);
    }
  }
  const MetalGeom* metal;
  const DielectricGeom* dielectric;
  int nm, nd;
  std::optional<MetalCentroidFill> metalFill;
  std::unique_ptr<UnknownIncidence> incidence;
  std::optional<DielectricCentroidFill> dielectricFill;
  std::optional<CouplingCentroidFill> couplingFill;
  std::vector<int> position;
};

struct FillScratch {
  explicit FillScratch(const FillRules& f) {
    if (f.metalFill)
      metal.emplace(f.metal->triangleCount);
    if (f.dielectricFill)
      dielectric.emplace(*f.dielectric);
    if (f.couplingFill)
      coupling.emplace(*f.metal, *f.dielectric);
  }
  std::optional<MetalTileScratch> metal;
  std::optional<DielectricTileScratch> dielectric;
  std::optional<CouplingTileScratch> coupling;
  std::vector<double> mirror;
  std::vector<int> rows, cols;
};

// Rows r0..r1-1 and columns c0..c1-1 of a region at out (leading dimension ld), below Nm both.
// Above the diagonal an entry is its mirror Z(c, r), computed as the lower triangle is.
void metalPiece(const FillRules& f, int r0, int r1, int c0, int c1, double* out, std::size_t ld,
                FillScratch& s) {
  const MetalCentroidFill& centroid = *f.metalFill;
  if (r0 >= c1 - 1) {
    centroid.block(r0, r1, c0, c1, false, out, ld, *s.metal);
    return;
  }
  if (r1 > c0)
    centroid.block(r0, r1, c0, c1, true, out, ld, *s.metal);
  const std::size_t mr = static_cast<std::size_t>(c1 - c0);
  s.mirror.assign(2 * mr * static_cast<std::size_t>(r1 - r0), 0.0);
  centroid.block(c0, c1, r0, r1, true, s.mirror.data(), mr, *s.metal);
  for (int c = c0; c < c1; ++c) {
    for (int r = r0; r < std::min(r1, c); ++r) {
      const double* m = s.mirror.data() + 2 * (static_cast<std::size_t>(c - c0) +
                                               mr * static_cast<std::size_t>(r - r0));
      double* p =
          out + 2 * (static_cast<std::size_t>(r - r0) + ld * static_cast<std::size_t>(c - c0));
      p[0] = m[0];
      p[1] = m[1];
    }
  }
}

// The dielectric unknowns of matrix indices i0..i1-1 (all at or above Nm).
void dielectricList(int nm, int i0, int i1, std::vector<int>& list) {
  list.resize(static_cast<std::size_t>(i1 - i0));
  for (int i = i0; i < i1; ++i)
    list[static_cast<std::size_t>(i - i0)] = i - nm;
}

// Copies entry (i, j) of the n x m transposed scratch into (j, i) of out where `take` says.
template <typename Take>
void transposeIn(const std::vector<double>& mirror, std::size_t mld, int rows, int cols,
                 double* out, std::size_t ld, Take take) {
  for (int j = 0; j < cols; ++j) {
    for (int i = 0; i < rows; ++i) {
      if (!take(i, j))
        continue;
      const double* m =
          mirror.data() + 2 * (static_cast<std::size_t>(j) + mld * static_cast<std::size_t>(i));
      double* p = out + 2 * (static_cast<std::size_t>(i) + ld * static_cast<std::size_t>(j));
      p[0] = m[0];
      p[1] = m[1];
    }
  }
}

// The coupling: dielectric rows and metal columns as the single-process fill stores them, metal
// rows and dielectric columns as their mirror.
void couplingPiece(const FillRules& f, int r0, int r1, int c0, int c1, double* out, std::size_t ld,
                   FillScratch& s) {
  const CouplingCentroidFill& centroid = *f.couplingFill;
  if (r0 >= f.nm) {
    dielectricList(f.nm, r0, r1, s.rows);
    centroid.block(s.rows.data(), r1 - r0, c0, c1, out, ld, *s.coupling);
    return;
  }
  dielectricList(f.nm, c0, c1, s.cols);
  const std::size_t mld = static_cast<std::size_t>(c1 - c0);
  s.mirror.assign(2 * mld * static_cast<std::size_t>(r1 - r0), 0.0);
  centroid.block(s.cols.data(), c1 - c0, r0, r1, s.mirror.data(), mld, *s.coupling);
  transposeIn(s.mirror, mld, r1 - r0, c1 - c0, out, ld, [](int, int) { return true; });
}

// Dielectric rows and columns: each entry computed in the single-process orientation.
void dielectricPiece(const FillRules& f, int r0, int r1, int c0, int c1, double* out,
                     std::size_t ld, FillScratch& s) {
  const DielectricCentroidFill& centroid = *f.dielectricFill;
  dielectricList(f.nm, r0, r1, s.rows);
  dielectricList(f.nm, c0, c1, s.cols);
  const int nr = r1 - r0, nc = c1 - c0;
  centroid.block(s.rows.data(), nr, s.cols.data(), nc, false, out, ld, *s.dielectric);
  auto transposed = [&](int i, int j) {
    return f.position[static_cast<std::size_t>(s.rows[static_cast<std::size_t>(i)])] <
           f.position[static_cast<std::size_t>(s.cols[static_cast<std::size_t>(j)])];
  };
  bool any = false;
  for (int j = 0; j < nc && !any; ++j)
    for (int i = 0; i < nr && !any; ++i)
      any = transposed(i, j);
  if (!any)
    return;
  const std::size_t mld = static_cast<std::size_t>(nc);
  s.mirror.assign(2 * mld * static_cast<std::size_t>(nr), 0.0);
  centroid.block(s.cols.data(), nc, s.rows.data(), nr, false, s.mirror.data(), mld, *s.dielectric);
  transposeIn(s.mirror, mld, nr, nc, out, ld, transposed);
}

// Every local block, cut at Nm into the regions it crosses, over the threads by block columns;
// each entry is written by one thread, with the bits of the single-process fill.
void centroidBlocks(const FillRules& f, DistMatrix& z) {
  const int nb = z.blockSize();
  const int lr = z.localRows();
  const int lc = z.localCols();
  const std::size_t ld = static_cast<std::size_t>(std::max(1, lr));
  const int columnBlocks = (lc + nb - 1) / nb;
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel if (columnBlocks > 1)
#endif
  {
    FillScratch scratch(f);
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
        const int rm = std::clamp(f.nm, r0, r1), cm = std::clamp(f.nm, c0, c1);
        auto at = [&](int r, int c) { return z.at(i0 + (r - r0), j0 + (c - c0)); };
        if (f.metalFill && r0 < rm && c0 < cm)
          metalPiece(f, r0, rm, c0, cm, at(r0, c0), ld, scratch);
        if (f.couplingFill && rm < r1 && c0 < cm)
          couplingPiece(f, rm, r1, c0, cm, at(rm, c0), ld, scratch);
        if (f.couplingFill && r0 < rm && cm < c1)
          couplingPiece(f, r0, rm, cm, c1, at(r0, cm), ld, scratch);
        if (f.dielectricFill && rm < r1 && cm < c1)
          dielectricPiece(f, rm, r1, cm, c1, at(rm, cm), ld, scratch);
      }
    }
  }
}

// Which elements carry an unknown whose row (column) this rank holds.
struct ElementOwnership {
  std::vector<char> row, col;
  // indices(e, add) calls add(i) for the matrix index of every unknown of element e.
  template <typename Indices>
  ElementOwnership(int count, const DistMatrix& z, Indices indices)
      : row(static_cast<std::size_t>(count), 0), col(static_cast<std::size_t>(count), 0) {
    for (int e = 0; e < count; ++e) {
      indices(e, [&](int i) {
        row[static_cast<std::size_t>(e)] |= z.localRow(i) >= 0;
        col[static_cast<std::size_t>(e)] |= z.localCol(i) >= 0;
      });
    }
  }
};

// Whether a correction of the pair (a of A, b of B), entered in both orientations, reaches this
// rank.
bool touches(const ElementOwnership& A, int a, const ElementOwnership& B, int b) {
  const std::size_t sa = static_cast<std::size_t>(a), sb = static_cast<std::size_t>(b);
  return (A.row[sa] || B.row[sb]) && (A.col[sa] || B.col[sb]);
}

// The entries of `table` (each with `width` values) whose pair reaches this rank, in order.
struct SubTable {
  PairTable table;
  std::vector<double> values;
  SubTable(const PairTable& t, int width, const ElementOwnership& A, const ElementOwnership& B) {
    const std::size_t w = static_cast<std::size_t>(width);
    for (int k = 0; k < t.length; ++k) {
      const std::size_t sk = static_cast<std::size_t>(k);
      if (!touches(A, t.first[sk], B, t.second[sk]))
        continue;
      table.first.push_back(t.first[sk]);
      table.second.push_back(t.second[sk]);
      values.insert(values.end(), t.values + w * sk, t.values + w * (sk + 1));
    }
    table.length = static_cast<int>(table.first.size());
    table.values = values.data();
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

// The metal corrections: the table entries and, when `accurate`, the graded rule's band pairs.
void metalCorrections(const MetalGeom& geom, const FrequencyConstants& freq, double omegaRe,
                      double omegaIm, bool accurate, const ElementOwnership& owns, DistMatrix& z) {
  std::vector<int> pairs;
  for (int k = 0; k < geom.tableLength; ++k) {
    if (touches(owns, geom.tableI[static_cast<std::size_t>(k)], owns,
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
    if (touches(owns, band.first[p], owns, band.second[p]))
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

void fillAll(const MetalGeom* metal, const DielectricGeom* dielectric,
             const MediumConstants* medium, const FrequencyConstants& freq, double omegaRe,
             double omegaIm, bool accurate, DistMatrix& z) {
  const FillRules rules(metal, dielectric, freq, omegaRe, omegaIm);
  const int n = rules.nm + rules.nd;
  if (z.rows() != n || z.cols() != n)
    abortAll("the distributed matrix is " + std::to_string(z.rows()) + " x " +
             std::to_string(z.cols()) + ", the system " + std::to_string(n) + " x " +
             std::to_string(n));
  centroidBlocks(rules, z);

  // Corrections: only of the pairs whose elements carry a row and a column of this rank.
  const int nm = rules.nm;
  std::optional<ElementOwnership> triangles, tetrahedra, faces;
  if (rules.metalFill) {
    const EdgeIncidence& inc = metal->incidence;
    triangles.emplace(metal->triangleCount, z, [&](int t, auto add) {
      forEdges(inc, t, [&](int e, int, double) { add(e); });
    });
    metalCorrections(*metal, freq, omegaRe, omegaIm, accurate, *triangles, z);
  }
  if (!rules.dielectricFill)
    return;
  const DielectricGeom& g = *dielectric;
  // The matrix indices of an element's unknowns: its used slots.
  auto slots = [nm](const std::vector<int>& unknown, const std::vector<int>& count) {
    return [nm, unknown = unknown.data(), count = count.data()](int e, auto add) {
      const std::size_t s = static_cast<std::size_t>(e) * kBasisSlots;
      for (int a = 0; a < count[e]; ++a)
        add(nm + unknown[s + static_cast<std::size_t>(a)]);
    };
  };
  tetrahedra.emplace(g.tetrahedronCount, z, slots(g.tetUnknown, g.tetUnknownCount));
  faces.emplace(g.faceCount, z, slots(g.faceUnknown, g.faceUnknownCount));
  auto add = [&](std::size_t r, std::size_t c, double re, double im) {
    addBoth(z, static_cast<int>(r), static_cast<int>(c), re, im);
  };
  EntrySink sink(add);
  const std::size_t snm = static_cast<std::size_t>(nm);
  {
    const SubTable facePairs(g.facePairs, 1, *faces, *faces);
    const SubTable tetPairs(g.tetPairs, 1, *tetrahedra, *tetrahedra);
    addDielectricCorrections(g, *medium, freq, snm, facePairs.table, tetPairs.table, sink);
  }
  if (rules.couplingFill) {
    const SubTable triTetPairs(g.triTetPairs, 9, *triangles, *tetrahedra);
    const SubTable triFacePairs(g.triFacePairs, 1, *triangles, *faces);
    addCouplingCorrections(*metal, g, freq, snm, triTetPairs.table, triFacePairs.table, sink);
    if (accurate) {
      CouplingBand band;
      findCouplingBand(*metal, g, band);
      const SubTable bandTet(band.tet, 9, *triangles, *tetrahedra);
      const SubTable bandFace(band.face, 1, *triangles, *faces);
      addCouplingCorrections(*metal, g, freq, snm, bandTet.table, bandFace.table, sink);
      addCouplingMomentPairs(
          *metal, g, freq, snm, band,
          [&](int c, int t) { return touches(*triangles, c, *tetrahedra, t); },
          [&](int c, int f) { return touches(*triangles, c, *faces, f); }, sink);
    }
  }
}

} // namespace

void fillMetal(const MetalGeom& geom, const FrequencyConstants& freq, double omegaRe,
               double omegaIm, DistMatrix& z, bool accurate) {
  fillAll(&geom, nullptr, nullptr, freq, omegaRe, omegaIm, accurate, z);
}

Status fillMatrix(const MetalGeom* metal, const DielectricGeom* dielectric,
                  const MediumConstants& medium, double omegaRe, double omegaIm, DistMatrix& z) {
  const FrequencyConstants freq = computeFrequencyConstants(medium, omegaRe, omegaIm);
  HYB_RETURN_IF_ERROR(checkCouplingScratch(metal, dielectric));
  fillAll(metal, dielectric, &medium, freq, omegaRe, omegaIm, medium.accurateFill, z);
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

namespace {

// The 1-norm of z (before its factorisation).
double norm1(const DistMatrix& z) {
  const int n = z.rows(), one = 1;
  std::vector<double> work(static_cast<std::size_t>(z.localCols() + z.blockSize()));
  return pzlange_("1", &n, &n, z.data(), &one, &one, z.descriptor(), work.data());
}

// PZGECON from the LU factors in z and the 1-norm of the matrix; the value on every rank.
Status conditionFromFactors(const DistMatrix& z, double anorm, double& rcond) {
  const int n = z.rows(), one = 1;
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

} // namespace

Status estimateCondition(DistMatrix& z, double& rcond) {
  rcond = 1;
  if (z.rows() == 0)
    return Status::ok();
  const double anorm = norm1(z);
  std::vector<int> pivots;
  HYB_RETURN_IF_ERROR(factor(z, pivots));
  return conditionFromFactors(z, anorm, rcond);
}

Status solve(DistMatrix& z, const std::vector<double>& scale, const double* vRe, const double* vIm,
             int columns, std::vector<double>& xRe, std::vector<double>& xIm, double* rcond) {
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
  const double anorm = rcond ? norm1(z) : 0;
  HYB_RETURN_IF_ERROR(factor(z, pivots));
  if (rcond)
    HYB_RETURN_IF_ERROR(conditionFromFactors(z, anorm, *rcond));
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
