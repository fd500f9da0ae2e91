#include "moment_entries.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace hyb::hmat {

void ElementPairs::build(const PairTable& table, int elements, bool both) {
  start.assign(static_cast<std::size_t>(elements) + 1, 0);
  const std::size_t n = static_cast<std::size_t>(table.length);
  for (std::size_t s = 0; s < n; ++s) {
    ++start[static_cast<std::size_t>(table.first[s]) + 1];
    if (both && table.second[s] != table.first[s])
      ++start[static_cast<std::size_t>(table.second[s]) + 1];
  }
  for (std::size_t e = 0; e < static_cast<std::size_t>(elements); ++e)
    start[e + 1] += start[e];
  entry.resize(start.back());
  std::vector<std::size_t> next(start.begin(), start.end() - 1);
  for (std::size_t s = 0; s < n; ++s) {
    entry[next[static_cast<std::size_t>(table.first[s])]++] = static_cast<int>(s);
    if (both && table.second[s] != table.first[s])
      entry[next[static_cast<std::size_t>(table.second[s])]++] = static_cast<int>(s);
  }
}

void ElementPairs::buildBySecond(const PairTable& table, int elements) {
  PairTable swapped;
  swapped.length = table.length;
  swapped.first = table.second;
  build(swapped, elements, false);
}

namespace {

// A sub-table of `table`: the entries `at` (ascending), their values (`stride` per entry) copied.
void subTable(const PairTable& table, const std::vector<int>& at, std::size_t stride,
              PairTable& out, std::vector<double>& values) {
  out.length = static_cast<int>(at.size());
  out.first.resize(at.size());
  out.second.resize(at.size());
  values.resize(stride * at.size());
  for (std::size_t k = 0; k < at.size(); ++k) {
    const std::size_t s = static_cast<std::size_t>(at[k]);
    out.first[k] = table.first[s];
    out.second[k] = table.second[s];
    for (std::size_t v = 0; v < stride; ++v)
      values[stride * k + v] = table.values[stride * s + v];
  }
  out.values = values.data();
}

double distance2(const double* a, const double* b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

// The largest squared distance between the points of the two elements of an entry of `table`;
// infinite when one is not finite (then no block is ever passed over).
double tableReach2(const PairTable& table, const double* firstPoint, const double* secondPoint) {
  double reach2 = 0;
  for (std::size_t s = 0; s < static_cast<std::size_t>(table.length); ++s) {
    const double d2 = distance2(firstPoint + 3 * static_cast<std::size_t>(table.first[s]),
                                secondPoint + 3 * static_cast<std::size_t>(table.second[s]));
    if (!std::isfinite(d2))
      return std::numeric_limits<double>::infinity();
    reach2 = std::max(reach2, d2);
  }
  return reach2;
}

void emptyBox(double* box) {
  for (int d = 0; d < 3; ++d) {
    box[d] = std::numeric_limits<double>::infinity();
    box[3 + d] = -std::numeric_limits<double>::infinity();
  }
}

void includePoint(double* box, const double* x) {
  for (int d = 0; d < 3; ++d) {
    box[d] = std::min(box[d], x[d]);
    box[3 + d] = std::max(box[3 + d], x[d]);
  }
}

void includeBox(double* box, const double* other) {
  for (int d = 0; d < 3; ++d) {
    box[d] = std::min(box[d], other[d]);
    box[3 + d] = std::max(box[3 + d], other[3 + d]);
  }
}

// The squared distance between two boxes; infinite when either is empty. Each point of a box lies
// within it, so (with the same rounded operations) no two points of the boxes are nearer.
double boxGap2(const double* a, const double* b) {
  double gap2 = 0;
  for (int d = 0; d < 3; ++d) {
    if (a[d] > a[3 + d] || b[d] > b[3 + d])
      return std::numeric_limits<double>::infinity();
    const double g = std::max(0.0, std::max(b[d] - a[3 + d], a[d] - b[3 + d]));
    gap2 += g * g;
  }
  return gap2;
}

void sortUnique(std::vector<int>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

} // namespace

// What one block needs to find and add its near pairs: the elements of its rows (side 0) and
// columns (side 1), marked by generation, and where each unknown stands in the block.
struct NearScratch {
  NearScratch(std::size_t unknowns, int tetCount, int faceCount, int triangleCount)
      : head{std::vector<int>(unknowns, -1), std::vector<int>(unknowns, -1)} {
    for (int side = 0; side < 2; ++side) {
      tetMark[side].assign(static_cast<std::size_t>(tetCount), 0);
      faceMark[side].assign(static_cast<std::size_t>(faceCount), 0);
      triMark[side].assign(static_cast<std::size_t>(triangleCount), 0);
    }
  }
  std::uint32_t generation = 0;
  std::vector<std::uint32_t> tetMark[2], faceMark[2], triMark[2];
  std::vector<int> tets[2], faces[2], triangles[2];
  bool dielectric[2] = {false, false}, metal[2] = {false, false};
  // Positions of unknown u on side k: head[k][u], then next[k][that] ... until -1.
  std::vector<int> head[2], next[2];
  std::vector<int> tetFound, faceFound, triTetFound, triFaceFound, gram;
  PairTable tetPairs, facePairs, triTetPairs, triFacePairs;
  std::vector<double> tetValues, faceValues, triTetValues, triFaceValues;
};

struct MomentEntries::Scratch {
  std::unique_ptr<DielectricTileScratch> dielectric;
  std::unique_ptr<CouplingTileScratch> coupling;
  std::vector<int> rows, cols;           // dielectric unknowns of the block
  std::vector<std::size_t> rowAt, colAt; // their places in the block
  std::unique_ptr<MetalListScratch> metal;
  std::vector<std::size_t> metalRows, metalCols;   // metal rows and columns of the block
  std::vector<std::size_t> metalRowAt, metalColAt; // their places in the block
  std::vector<Scalar> metalValues;
  std::vector<double> values;
  std::unique_ptr<NearScratch> near;
};

MomentEntries::MomentEntries() = default;
MomentEntries::~MomentEntries() = default;

Status MomentEntries::prepare(const MetalGeom* metal, const DielectricGeom* dielectric,
                              const MediumConstants& medium, const FrequencyConstants& freq,
                              double omegaRe, double omegaIm, bool scaled) {
  metal_ = metal && metal->edgeCount > 0 ? metal : nullptr;
  dielectric_ = dielectric && dielectric->unknownCount > 0 ? dielectric : nullptr;
  if (medium.accurateFill && metal_ && dielectric_)
    return Status::error(kAccurateCouplingMissing);
  nm_ = metal_ ? static_cast<std::size_t>(metal_->edgeCount) : 0;
  nd_ = dielectric_ ? static_cast<std::size_t>(dielectric_->unknownCount) : 0;
  scratchPool_.clear();
  medium_ = medium;
  freq_ = freq;
  incidence_.reset();
  dielectricFill_.reset();
  couplingFill_.reset();
  metalFill_.reset();
  for (ElementPairs* p : {&tetPairsOf_, &facePairsOf_, &triTetByTriangle_, &triTetByTet_,
                          &triFaceByTriangle_, &triFaceByFace_})
    *p = ElementPairs();
  box_.clear();
  reach2_ = 0;
  if (metal_)
    metalFill_ =
        std::make_unique<MetalListBlock>(*metal_, freq, omegaRe, omegaIm, medium.accurateFill);
  if (dielectric_) {
    incidence_ = std::make_unique<UnknownIncidence>(*dielectric_);
    dielectricFill_ = std::make_unique<DielectricCentroidFill>(*dielectric_, *incidence_, freq);
    // The near pairs' corrections are computed from the tables whenever a block is read; here
    // only the tables' entries are indexed by element.
    tetPairsOf_.build(dielectric_->tetPairs, dielectric_->tetrahedronCount, true);
    facePairsOf_.build(dielectric_->facePairs, dielectric_->faceCount, true);
    if (metal_) {
      couplingFill_ =
          std::make_unique<CouplingCentroidFill>(*metal_, *dielectric_, *incidence_, freq);
      triTetByTriangle_.build(dielectric_->triTetPairs, metal_->triangleCount, false);
      triTetByTet_.buildBySecond(dielectric_->triTetPairs, dielectric_->tetrahedronCount);
      triFaceByTriangle_.build(dielectric_->triFacePairs, metal_->triangleCount, false);
      triFaceByFace_.buildBySecond(dielectric_->triFacePairs, dielectric_->faceCount);
    }
    prepareBoxes();
  }
  const std::size_t n = order();
  scale_.assign(n, 1.0);
  if (!scaled)
    return Status::ok();
  // The diagonal on all threads (each entry alone); the first unusable one is reported.
  std::vector<Scalar> diagonal(n);
  const long long count = static_cast<long long>(n);
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(dynamic, 256) if (n > 4096)
#endif
  for (long long k = 0; k < count; ++k) {
    const std::size_t i = static_cast<std::size_t>(k);
    unscaledBlock(&i, 1, &i, 1, &diagonal[i]);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const Scalar z = diagonal[i];
    // The rule of the dense scaling: d = (re^2 + im^2)^(-1/4).
    const double d = std::pow(1.0 / std::norm(z), 0.25);
    if (!std::isfinite(z.real()) || !std::isfinite(z.imag()) || !(d > 0) || !std::isfinite(d)) {
      return Status::error("the diagonal entry of " + describeUnknown(i, nm_) +
                           " cannot be scaled (|Z_ii| = " + std::to_string(std::abs(z)) + ")");
    }
    scale_[i] = d;
  }
  return Status::ok();
}

void MomentEntries::prepareBoxes() {
  const DielectricGeom& g = *dielectric_;
  reach2_ = std::max(tableReach2(g.tetPairs, g.centerT, g.centerT),
                     tableReach2(g.facePairs, g.centerF, g.centerF));
  box_.resize(6 * order());
  for (std::size_t u = 0; u < order(); ++u)
    emptyBox(&box_[6 * u]);
  if (couplingFill_) {
    reach2_ = std::max({reach2_, tableReach2(g.triTetPairs, metal_->pointsFC, g.centerT),
                        tableReach2(g.triFacePairs, metal_->pointsFC, g.centerF)});
    const EdgeIncidence& edges = metal_->incidence;
    for (std::size_t u = 0; u < nm_; ++u) {
      for (const int c : {edges.plusTriangle[u], edges.minusTriangle[u]})
        includePoint(&box_[6 * u], metal_->pointsFC + 3 * static_cast<std::size_t>(c));
    }
  }
  const UnknownIncidence& inc = *incidence_;
  for (std::size_t p = 0; p < nd_; ++p) {
    double* box = &box_[6 * (nm_ + p)];
    for (int k = inc.tetStart[p]; k < inc.tetStart[p + 1]; ++k)
      includePoint(box,
                   g.centerT + 3 * static_cast<std::size_t>(inc.tet[static_cast<std::size_t>(k)]));
    for (int k = inc.faceStart[p]; k < inc.faceStart[p + 1]; ++k)
      includePoint(box,
                   g.centerF + 3 * static_cast<std::size_t>(inc.face[static_cast<std::size_t>(k)]));
  }
}

bool MomentEntries::beyondReach(const std::size_t* rows, std::size_t nRows, const std::size_t* cols,
                                std::size_t nCols) const {
  double rowBox[6], colBox[6];
  emptyBox(rowBox);
  emptyBox(colBox);
  for (std::size_t i = 0; i < nRows; ++i)
    includeBox(rowBox, &box_[6 * rows[i]]);
  for (std::size_t j = 0; j < nCols; ++j)
    includeBox(colBox, &box_[6 * cols[j]]);
  return boxGap2(rowBox, colBox) > reach2_;
}

std::unique_ptr<MomentEntries::Scratch> MomentEntries::takeScratch() const {
  {
    std::lock_guard<std::mutex> hold(scratchLock_);
    if (!scratchPool_.empty()) {
      std::unique_ptr<Scratch> s = std::move(scratchPool_.back());
      scratchPool_.pop_back();
      return s;
    }
  }
  auto s = std::make_unique<Scratch>();
  if (metal_)
    s->metal = std::make_unique<MetalListScratch>(metal_->triangleCount);
  if (dielectric_)
    s->dielectric = std::make_unique<DielectricTileScratch>(*dielectric_);
  if (dielectric_ && metal_)
    s->coupling = std::make_unique<CouplingTileScratch>(*metal_, *dielectric_);
  if (dielectric_)
    s->near =
        std::make_unique<NearScratch>(order(), dielectric_->tetrahedronCount,
                                      dielectric_->faceCount, metal_ ? metal_->triangleCount : 0);
  return s;
}

void MomentEntries::giveScratch(std::unique_ptr<Scratch> s) const {
  std::lock_guard<std::mutex> hold(scratchLock_);
  scratchPool_.push_back(std::move(s));
}

void MomentEntries::unscaledBlock(const std::size_t* rows, std::size_t nRows,
                                  const std::size_t* cols, std::size_t nCols, Scalar* out) const {
  std::unique_ptr<Scratch> s = takeScratch();
  s->rows.clear();
  s->cols.clear();
  s->rowAt.clear();
  s->colAt.clear();
  s->metalRowAt.clear();
  s->metalColAt.clear();
  s->metalRows.clear();
  s->metalCols.clear();
  for (std::size_t i = 0; i < nRows; ++i) {
    if (rows[i] < nm_) {
      s->metalRowAt.push_back(i);
      s->metalRows.push_back(rows[i]);
    } else {
      s->rows.push_back(static_cast<int>(rows[i] - nm_));
      s->rowAt.push_back(i);
    }
  }
  for (std::size_t j = 0; j < nCols; ++j) {
    if (cols[j] < nm_) {
      s->metalColAt.push_back(j);
      s->metalCols.push_back(cols[j]);
    } else {
      s->cols.push_back(static_cast<int>(cols[j] - nm_));
      s->colAt.push_back(j);
    }
  }
  // Metal with metal: one tile call on the block's edges.
  const std::size_t nmr = s->metalRows.size();
  const std::size_t nmc = s->metalCols.size();
  if (nmr > 0 && nmc > 0) {
    s->metalValues.resize(nmr * nmc);
    metalFill_->block(s->metalRows.data(), nmr, s->metalCols.data(), nmc, s->metalValues.data(),
                      nmr, *s->metal);
    for (std::size_t j = 0; j < nmc; ++j) {
      for (std::size_t i = 0; i < nmr; ++i)
        out[s->metalRowAt[i] + s->metalColAt[j] * nRows] = s->metalValues[i + j * nmr];
    }
  }
  const int ndr = static_cast<int>(s->rows.size());
  const int ndc = static_cast<int>(s->cols.size());
  // Dielectric with dielectric: one tile call.
  if (ndr > 0 && ndc > 0) {
    const std::size_t ld = static_cast<std::size_t>(ndr);
    s->values.resize(2 * ld * static_cast<std::size_t>(ndc));
    dielectricFill_->block(s->rows.data(), ndr, s->cols.data(), ndc, false, s->values.data(), ld,
                           *s->dielectric);
    for (int j = 0; j < ndc; ++j) {
      for (int i = 0; i < ndr; ++i) {
        const double* v =
            s->values.data() + 2 * (static_cast<std::size_t>(i) + ld * static_cast<std::size_t>(j));
        out[s->rowAt[static_cast<std::size_t>(i)] + s->colAt[static_cast<std::size_t>(j)] * nRows] =
            Scalar(v[0], v[1]);
      }
    }
  }
  // Coupling, the dielectric unknowns of one side against each run of consecutive metal edges
  // of the other; `transposed` when the dielectric unknowns are the block's columns.
  const auto coupling = [&](const std::vector<int>& dUnknowns, const std::vector<std::size_t>& dAt,
                            const std::vector<std::size_t>& metalAt, const std::size_t* metalIndex,
                            bool transposed) {
    const int nr = static_cast<int>(dUnknowns.size());
    if (nr == 0 || metalAt.empty())
      return;
    const std::size_t ld = static_cast<std::size_t>(nr);
    for (std::size_t a = 0; a < metalAt.size();) {
      std::size_t b = a + 1;
      while (b < metalAt.size() && metalIndex[metalAt[b]] == metalIndex[metalAt[b - 1]] + 1)
        ++b;
      const int e0 = static_cast<int>(metalIndex[metalAt[a]]);
      const int e1 = e0 + static_cast<int>(b - a);
      s->values.resize(2 * ld * (b - a));
      couplingFill_->block(dUnknowns.data(), nr, e0, e1, s->values.data(), ld, *s->coupling);
      for (std::size_t e = a; e < b; ++e) {
        for (int i = 0; i < nr; ++i) {
          const double* v = s->values.data() + 2 * (static_cast<std::size_t>(i) + ld * (e - a));
          const std::size_t d = dAt[static_cast<std::size_t>(i)];
          const std::size_t m = metalAt[e];
          out[transposed ? m + d * nRows : d + m * nRows] = Scalar(v[0], v[1]);
        }
      }
      a = b;
    }
  };
  coupling(s->rows, s->rowAt, s->metalColAt, cols, false);
  coupling(s->cols, s->colAt, s->metalRowAt, rows, true);
  if (s->near) {
    findNearPairs(rows, nRows, cols, nCols, *s);
    addCorrections(rows, nRows, cols, nCols, *s, out);
  }
  giveScratch(std::move(s));
}

void MomentEntries::findNearPairs(const std::size_t* rows, std::size_t nRows,
                                  const std::size_t* cols, std::size_t nCols,
                                  Scratch& scratch) const {
  NearScratch& s = *scratch.near;
  s.tetFound.clear();
  s.faceFound.clear();
  s.triTetFound.clear();
  s.triFaceFound.clear();
  s.gram.clear();
  // A block far from every listed pair (most low-rank blocks and their single rows and columns)
  // has nothing to find: its elements are not even marked.
  if (beyondReach(rows, nRows, cols, nCols))
    return;
  if (++s.generation == 0) { // wrapped: forget every old mark
    for (int side = 0; side < 2; ++side) {
      std::fill(s.tetMark[side].begin(), s.tetMark[side].end(), 0);
      std::fill(s.faceMark[side].begin(), s.faceMark[side].end(), 0);
      std::fill(s.triMark[side].begin(), s.triMark[side].end(), 0);
    }
    s.generation = 1;
  }
  const std::uint32_t gen = s.generation;
  const auto mark = [gen](std::vector<std::uint32_t>& marks, std::vector<int>& list, int e) {
    std::uint32_t& m = marks[static_cast<std::size_t>(e)];
    if (m != gen) {
      m = gen;
      list.push_back(e);
    }
  };
  const std::size_t* index[2] = {rows, cols};
  const std::size_t count[2] = {nRows, nCols};
  const UnknownIncidence& inc = *incidence_;
  for (int side = 0; side < 2; ++side) {
    s.tets[side].clear();
    s.faces[side].clear();
    s.triangles[side].clear();
    s.dielectric[side] = s.metal[side] = false;
    for (std::size_t i = 0; i < count[side]; ++i) {
      const std::size_t u = index[side][i];
      if (u < nm_) {
        s.metal[side] = true;
        if (!couplingFill_)
          continue;
        const EdgeIncidence& edges = metal_->incidence;
        mark(s.triMark[side], s.triangles[side], edges.plusTriangle[u]);
        mark(s.triMark[side], s.triangles[side], edges.minusTriangle[u]);
        continue;
      }
      s.dielectric[side] = true;
      const std::size_t p = u - nm_;
      for (int k = inc.tetStart[p]; k < inc.tetStart[p + 1]; ++k)
        mark(s.tetMark[side], s.tets[side], inc.tet[static_cast<std::size_t>(k)]);
      for (int k = inc.faceStart[p]; k < inc.faceStart[p + 1]; ++k)
        mark(s.faceMark[side], s.faces[side], inc.face[static_cast<std::size_t>(k)]);
    }
  }
  // Walk the entries of the side with fewer elements, keep those whose other element lies on
  // the other side.
  const int from = s.tets[0].size() + s.faces[0].size() + s.triangles[0].size() <=
                           s.tets[1].size() + s.faces[1].size() + s.triangles[1].size()
                       ? 0
                       : 1;
  const int to = 1 - from;
  const auto walk = [&](const ElementPairs& of, const std::vector<int>& elements,
                        const std::vector<int>& otherOf, const std::vector<int>* secondOf,
                        const std::vector<std::uint32_t>& otherMark, std::vector<int>& found) {
    for (const int e : elements) {
      const std::size_t ie = static_cast<std::size_t>(e);
      for (std::size_t k = of.start[ie]; k < of.start[ie + 1]; ++k) {
        const std::size_t at = static_cast<std::size_t>(of.entry[k]);
        int other = otherOf[at];
        if (secondOf && other == e)
          other = (*secondOf)[at];
        if (otherMark[static_cast<std::size_t>(other)] == gen)
          found.push_back(of.entry[k]);
      }
    }
  };
  const DielectricGeom& g = *dielectric_;
  if (s.dielectric[0] && s.dielectric[1]) {
    // Same-kind tables: the other element is the entry's first unless that is e itself.
    walk(tetPairsOf_, s.tets[from], g.tetPairs.first, &g.tetPairs.second, s.tetMark[to],
         s.tetFound);
    walk(facePairsOf_, s.faces[from], g.facePairs.first, &g.facePairs.second, s.faceMark[to],
         s.faceFound);
    for (const int t : s.tets[from])
      if (s.tetMark[to][static_cast<std::size_t>(t)] == gen)
        s.gram.push_back(t);
  }
  if (couplingFill_ && ((s.metal[0] && s.dielectric[1]) || (s.dielectric[0] && s.metal[1]))) {
    walk(triTetByTriangle_, s.triangles[from], g.triTetPairs.second, nullptr, s.tetMark[to],
         s.triTetFound);
    walk(triTetByTet_, s.tets[from], g.triTetPairs.first, nullptr, s.triMark[to], s.triTetFound);
    walk(triFaceByTriangle_, s.triangles[from], g.triFacePairs.second, nullptr, s.faceMark[to],
         s.triFaceFound);
    walk(triFaceByFace_, s.faces[from], g.triFacePairs.first, nullptr, s.triMark[to],
         s.triFaceFound);
  }
  for (std::vector<int>* v : {&s.tetFound, &s.faceFound, &s.triTetFound, &s.triFaceFound, &s.gram})
    sortUnique(*v);
}

void MomentEntries::addCorrections(const std::size_t* rows, std::size_t nRows,
                                   const std::size_t* cols, std::size_t nCols, Scratch& scratch,
                                   Scalar* out) const {
  NearScratch& s = *scratch.near;
  if (s.gram.empty() && s.tetFound.empty() && s.faceFound.empty() && s.triTetFound.empty() &&
      s.triFaceFound.empty())
    return;
  const std::size_t* index[2] = {rows, cols};
  const std::size_t count[2] = {nRows, nCols};
  for (int side = 0; side < 2; ++side) {
    s.next[side].assign(count[side], -1);
    for (std::size_t i = count[side]; i-- > 0;) {
      int& h = s.head[side][index[side][i]];
      s.next[side][i] = h;
      h = static_cast<int>(i);
    }
  }
  // Each addition to the lower-triangle entry (r, c) lands at every place of (r, c) and of
  // (c, r) in the block, as the fill's additions land on its one entry: in the fill's order.
  const auto land = [&](std::size_t r, std::size_t c, Scalar v) {
    for (int i = s.head[0][r]; i >= 0; i = s.next[0][static_cast<std::size_t>(i)])
      for (int j = s.head[1][c]; j >= 0; j = s.next[1][static_cast<std::size_t>(j)])
        out[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * nRows] += v;
  };
  auto add = [&](std::size_t r, std::size_t c, double re, double im) {
    const Scalar v(re, im);
    land(r, c, v);
    if (r != c)
      land(c, r, v);
  };
  EntrySink sink(add);
  const DielectricGeom& g = *dielectric_;
  if (!s.gram.empty() || !s.tetFound.empty() || !s.faceFound.empty()) {
    subTable(g.tetPairs, s.tetFound, 1, s.tetPairs, s.tetValues);
    subTable(g.facePairs, s.faceFound, 1, s.facePairs, s.faceValues);
    addDielectricCorrections(g, medium_, freq_, nm_, s.gram, s.facePairs, s.tetPairs, sink);
  }
  if (!s.triTetFound.empty() || !s.triFaceFound.empty()) {
    subTable(g.triTetPairs, s.triTetFound, 9, s.triTetPairs, s.triTetValues);
    subTable(g.triFacePairs, s.triFaceFound, 1, s.triFacePairs, s.triFaceValues);
    addCouplingCorrections(*metal_, g, freq_, nm_, s.triTetPairs, s.triFacePairs, sink);
  }
  for (int side = 0; side < 2; ++side)
    for (std::size_t i = 0; i < count[side]; ++i)
      s.head[side][index[side][i]] = -1;
}

std::size_t MomentEntries::nearPairs(const std::size_t* rows, std::size_t nRows,
                                     const std::size_t* cols, std::size_t nCols) const {
  if (!dielectric_)
    return 0;
  std::unique_ptr<Scratch> s = takeScratch();
  findNearPairs(rows, nRows, cols, nCols, *s);
  const NearScratch& n = *s->near;
  const std::size_t found =
      n.tetFound.size() + n.faceFound.size() + n.triTetFound.size() + n.triFaceFound.size();
  giveScratch(std::move(s));
  return found;
}

std::size_t MomentEntries::indexBytes() const {
  std::size_t bytes = 0;
  for (const ElementPairs* p : {&tetPairsOf_, &facePairsOf_, &triTetByTriangle_, &triTetByTet_,
                                &triFaceByTriangle_, &triFaceByFace_})
    bytes += p->bytes();
  return bytes + sizeof(double) * box_.size();
}

void MomentEntries::block(const std::size_t* rows, std::size_t nRows, const std::size_t* cols,
                          std::size_t nCols, Scalar* out) const {
  unscaledBlock(rows, nRows, cols, nCols, out);
  for (std::size_t j = 0; j < nCols; ++j) {
    for (std::size_t i = 0; i < nRows; ++i)
      out[i + j * nRows] *= scale_[rows[i]] * scale_[cols[j]];
  }
}

Scalar MomentEntries::entry(std::size_t r, std::size_t c) const {
  Scalar z;
  block(&r, 1, &c, 1, &z);
  return z;
}

EntryFunction MomentEntries::function() const {
  return [this](const std::size_t* rows, std::size_t nRows, const std::size_t* cols,
                std::size_t nCols, Scalar* out) { block(rows, nRows, cols, nCols, out); };
}

} // namespace hyb::hmat
