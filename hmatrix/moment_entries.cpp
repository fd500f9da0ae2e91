/*
 * Evaluates arbitrary blocks of the moment matrix from lists of row and column unknowns, with the
 * metal edges numbered first (below nm_) and the dielectric unknowns after them. A block is built
 * in layers: the base values overwrite the output, the near pairs' corrections and the graded
 * coupling are added on top, and the diagonal scale multiplies last. The table entries that reach
 * a block are found by marking the elements of its rows and columns and walking per-element
 * indexes, which prepare() builds and which must exist before a block is read. Working memory
 * comes from a locked pool, so each concurrent const read holds a scratch of its own. A reader
 * opened on one block searches for the near pairs once and then filters that list for single rows
 * and columns.
 */
#include "moment_entries.hpp"

#include "coupling_band.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace hyb::hmat {

// Builds a compressed list per element: counts go in at e + 1, a running sum turns them into
// starts, and a second pass fills the slots. With `both`, an entry is listed under each of its two
// elements. For example, the entries (0,1) and (1,1) over two elements give start = 0, 1, 3:
// element 0 lists entry 0, element 1 lists entries 0 and 1.
void ElementPairs::build(const PairTable& table, int elements, bool both) {
  start.assign(static_cast<std::size_t>(elements) + 1, 0);
  const std::size_t n = static_cast<std::size_t>(table.length);
  for (std::size_t s = 0; s < n; ++s) {
    ++start[static_cast<std::size_t>(table.first[s]) + 1];
    // A pair of an element with itself is counted once. The filling pass below repeats this test
    // exactly, or the slots would not match the counts.
    if (both && table.second[s] != table.first[s])
      ++start[static_cast<std::size_t>(table.second[s]) + 1];
  }
  for (std::size_t e = 0; e < static_cast<std::size_t>(elements); ++e)
    start[e + 1] += start[e];
  entry.resize(start.back());
  other.resize(start.back());
  // Write positions, one per element; the last value of `start` is the end of the lists and needs
  // none. Entries are visited in table order, so each element's list ascends.
  std::vector<std::size_t> next(start.begin(), start.end() - 1);
  for (std::size_t s = 0; s < n; ++s) {
    const std::size_t a = next[static_cast<std::size_t>(table.first[s])]++;
    entry[a] = static_cast<int>(s);
    other[a] = table.second[s];
    if (both && table.second[s] != table.first[s]) {
      const std::size_t b = next[static_cast<std::size_t>(table.second[s])]++;
      entry[b] = static_cast<int>(s);
      other[b] = table.first[s];
    }
  }
}

// Indexes the table by its second element by swapping the two columns, after which `other` holds
// the first elements. The swapped table carries no values, as build() reads just the length and
// the two columns.
void ElementPairs::buildBySecond(const PairTable& table, int elements) {
  PairTable swapped;
  swapped.length = table.length;
  swapped.first = table.second;
  swapped.second = table.first;
  build(swapped, elements, false);
}

namespace {

// A sub-table of `table`: the entries `at` (ascending), their values (`stride` per entry) copied.
void subTable(const PairTable& table, const std::vector<int>& at, std::size_t stride,
              PairTable& out, std::vector<double>& values) {
  // The output buffers are resized rather than replaced, so a scratch reused over many blocks
  // keeps its memory. An empty `at` gives a table of length 0.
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
  // The table holds a bare pointer into `values`, so it is taken after the resize, and that vector
  // must neither be resized nor destroyed while the table is in use.
  out.values = values.data();
}

double distance2(const double* a, const double* b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

// The largest squared distance between the points of the two elements of an entry of `table`;
// infinite when one is not finite (then no block is ever passed over).
double tableReach2(const PairTable& table, const double* firstPoint, const double* secondPoint) {
  // An empty table has reach 0, which still lets boxes that touch or overlap be searched.
  double reach2 = 0;
  for (std::size_t s = 0; s < static_cast<std::size_t>(table.length); ++s) {
    const double d2 = distance2(firstPoint + 3 * static_cast<std::size_t>(table.first[s]),
                                secondPoint + 3 * static_cast<std::size_t>(table.second[s]));
    // This test must come before the maximum: std::max(reach2, NaN) returns reach2, so a NaN
    // distance would otherwise vanish without trace.
    if (!std::isfinite(d2))
      return std::numeric_limits<double>::infinity();
    reach2 = std::max(reach2, d2);
  }
  return reach2;
}

// Lower bounds at plus infinity and upper bounds at minus infinity: the first point included sets
// both, and including an empty box in another changes nothing.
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
    // An inverted axis marks a box that has received no point.
    if (a[d] > a[3 + d] || b[d] > b[3 + d])
      return std::numeric_limits<double>::infinity();
    // For two non-empty boxes at most one of the differences is positive, and overlap on an axis
    // gives 0. For a = [0, 1] and b = [3, 5] they are 2 and -5, so this axis adds 4.
    const double g = std::max(0.0, std::max(b[d] - a[3 + d], a[d] - b[3 + d]));
    gap2 += g * g;
  }
  return gap2;
}

// Restores table order and drops repeats, since the same entry can be reached from several
// elements of a block.
void sortUnique(std::vector<int>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

} // namespace

// The entries of the four tables (and the tetrahedra of the Gram term) that reach a block,
// ascending: the order the fill adds them in.
struct NearLists {
  // The first four lists hold entry numbers of their tables, while `gram` holds tetrahedron
  // numbers.
  std::vector<int> tet, face, triTet, triFace, gram;
  bool empty() const {
    return tet.empty() && face.empty() && triTet.empty() && triFace.empty() && gram.empty();
  }
  void clear() {
    for (std::vector<int>* v : {&tet, &face, &triTet, &triFace, &gram})
      v->clear();
  }
  // The Gram tetrahedra are left out, as they are not entries of a pair table.
  std::size_t pairs() const { return tet.size() + face.size() + triTet.size() + triFace.size(); }
};

// What one block needs to find and add its near pairs: the elements of its rows (side 0) and
// columns (side 1), marked by generation, and where each unknown stands in the block.
struct NearScratch {
  // Marks start at 0 and the first search raises the generation to 1, so no element looks marked
  // beforehand. The heads start at -1, meaning that no unknown stands in a block yet.
  NearScratch(std::size_t unknowns, int tetCount, int faceCount, int triangleCount)
      : head{std::vector<int>(unknowns, -1), std::vector<int>(unknowns, -1)} {
    for (int side = 0; side < 2; ++side) {
      tetMark[side].assign(static_cast<std::size_t>(tetCount), 0);
      faceMark[side].assign(static_cast<std::size_t>(faceCount), 0);
      triMark[side].assign(static_cast<std::size_t>(triangleCount), 0);
    }
  }
  // An element is marked when its mark equals this number. Raising it forgets the marks of the
  // previous block without touching the arrays, whose length is that of the whole mesh.
  std::uint32_t generation = 0;
  std::vector<std::uint32_t> tetMark[2], faceMark[2], triMark[2];
  std::vector<int> tets[2], faces[2], triangles[2];
  bool dielectric[2] = {false, false}, metal[2] = {false, false};
  // Positions of unknown u on side k: head[k][u], then next[k][that] ... until -1.
  std::vector<int> head[2], next[2];
  NearLists found;
  // Sub-tables of the current block; their value pointers lead into the vectors declared next.
  PairTable tetPairs, facePairs, triTetPairs, triFacePairs;
  std::vector<double> tetValues, faceValues, triTetValues, triFaceValues;
  // The block's triangles, tetrahedra and faces by side, for the coupling's graded rule.
  std::vector<int> ruleTriangles[2], ruleTets[2], ruleFaces[2];
};

namespace {

// Lands each addition to the lower-triangle entry (r, c) at every place of (r, c) and of (c, r) in
// the block rows x cols, as the fill's additions land on its one entry: in the fill's order.
class BlockLanding {
public:
  // Threads the positions of each unknown into a linked list. Walking backwards makes the lists
  // ascend, and an unknown given more than once keeps all its places: rows {7, 4, 7} give head[7]
  // = 0, next[0] = 2, next[2] = -1.
  BlockLanding(const std::size_t* rows, std::size_t nRows, const std::size_t* cols,
               std::size_t nCols, NearScratch& s, Scalar* out)
      : index_{rows, cols}, count_{nRows, nCols}, s_(s), out_(out), nRows_(nRows) {
    for (int side = 0; side < 2; ++side) {
      s.next[side].assign(count_[side], -1);
      for (std::size_t i = count_[side]; i-- > 0;) {
        int& h = s.head[side][index_[side][i]];
        s.next[side][i] = h;
        h = static_cast<int>(i);
      }
    }
  }
  // Resets just the heads this block touched, so the scratch is back to all -1 at a cost set by
  // the block and not by the matrix. The index arrays must still be alive here, and two landings
  // must not share a scratch at the same time.
  ~BlockLanding() {
    for (int side = 0; side < 2; ++side)
      for (std::size_t i = 0; i < count_[side]; ++i)
        s_.head[side][index_[side][i]] = -1;
  }
  BlockLanding(const BlockLanding&) = delete;
  BlockLanding& operator=(const BlockLanding&) = delete;

  // Mirrors an off-diagonal addition because the matrix is symmetric. A diagonal one lands once;
  // the mirrored call would count it twice.
  void operator()(std::size_t r, std::size_t c, double re, double im) {
    const Scalar v(re, im);
    land(r, c, v);
    if (r != c)
      land(c, r, v);
  }

private:
  // An unknown outside the block has head -1, so its loop does not run and the addition is
  // dropped. Callers can therefore pass on additions for unknowns the block does not hold.
  void land(std::size_t r, std::size_t c, Scalar v) {
    for (int i = s_.head[0][r]; i >= 0; i = s_.next[0][static_cast<std::size_t>(i)])
      for (int j = s_.head[1][c]; j >= 0; j = s_.next[1][static_cast<std::size_t>(j)])
        out_[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * nRows_] += v;
  }
  const std::size_t* index_[2];
  std::size_t count_[2];
  NearScratch& s_;
  Scalar* out_;
  std::size_t nRows_;
};

} // namespace

// Working memory of one block evaluation. The pointer members stay null for parts the problem
// lacks, and the vectors are refilled for each block while keeping their capacity.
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
// Defined where Scratch is a complete type, which destroying the pool's unique_ptrs requires.
MomentEntries::~MomentEntries() = default;

// Sets up everything the block reads depend on and may be called again, as it first drops all
// earlier state. The geometries are kept by pointer and must outlive this object. With `scaled`
// false the factors stay 1; otherwise the first diagonal entry that cannot be scaled ends the call
// with an error, leaving factors set only for the unknowns before it.
Status MomentEntries::prepare(const MetalGeom* metal, const DielectricGeom* dielectric,
                              const MediumConstants& medium, const FrequencyConstants& freq,
                              double omegaRe, double omegaIm, bool scaled) {
  // An absent geometry and one without unknowns are treated alike: the pointer becomes null, and
  // later code tests that pointer alone.
  metal_ = metal && metal->edgeCount > 0 ? metal : nullptr;
  dielectric_ = dielectric && dielectric->unknownCount > 0 ? dielectric : nullptr;
  nm_ = metal_ ? static_cast<std::size_t>(metal_->edgeCount) : 0;
  nd_ = dielectric_ ? static_cast<std::size_t>(dielectric_->unknownCount) : 0;
  // Pooled scratches are sized for the geometry of the previous call, so they cannot be kept.
  scratchPool_.clear();
  medium_ = medium;
  freq_ = freq;
  incidence_.reset();
  dielectricFill_.reset();
  couplingFill_.reset();
  metalFill_.reset();
  couplingRule_.reset();
  for (ElementPairs* p : {&tetPairsOf_, &facePairsOf_, &triTetByTriangle_, &triTetByTet_,
                          &triFaceByTriangle_, &triFaceByFace_})
    *p = ElementPairs();
  box_.clear();
  reach2_ = 0;
  // The metal block applies its own pair table's corrections, so a purely metal problem needs none
  // of the indexes and boxes below.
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
      // A coupling pair joins two kinds of element, so each table is indexed once by each kind.
      // findNearPairs can then start from whichever side of the block has fewer elements.
      triTetByTriangle_.build(dielectric_->triTetPairs, metal_->triangleCount, false);
      triTetByTet_.buildBySecond(dielectric_->triTetPairs, dielectric_->tetrahedronCount);
      triFaceByTriangle_.build(dielectric_->triFacePairs, metal_->triangleCount, false);
      triFaceByFace_.buildBySecond(dielectric_->triFacePairs, dielectric_->faceCount);
      if (medium.accurateFill)
        couplingRule_ = std::make_unique<CouplingRule>(*metal_, *dielectric_, freq_, nm_);
    }
    // Must follow the coupling setup: prepareBoxes tests couplingFill_ to decide whether the metal
    // edges get boxes and the coupling tables count towards the reach.
    prepareBoxes();
  }
  const std::size_t n = order();
  // unscaledBlock does not read these factors, so the diagonal can be evaluated before they are
  // known.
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
    // Iterations share no data here: each takes a scratch from the pool and writes its own element
    // of `diagonal`.
    unscaledBlock(&i, 1, &i, 1, &diagonal[i]);
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Since d is |z|^(-1/2), the scaled diagonal d z d has modulus one. For z = 3 + 4i the norm is
    // 25, d is about 0.447, and d squared times |z| is 0.2 * 5 = 1.
    const Scalar z = diagonal[i];
    // The rule of the dense scaling: d = (re^2 + im^2)^(-1/4).
    const double d = std::pow(1.0 / std::norm(z), 0.25);
    // A zero entry gives an infinite d, and a norm that overflows gives d = 0; both are refused.
    // Writing !(d > 0) instead of d <= 0 also catches NaN.
    if (!std::isfinite(z.real()) || !std::isfinite(z.imag()) || !(d > 0) || !std::isfinite(d)) {
      return Status::error("the diagonal entry of " + describeUnknown(i, nm_) +
                           " cannot be scaled (|Z_ii| = " + std::to_string(std::abs(z)) + ")");
    }
    scale_[i] = d;
  }
  return Status::ok();
}

// Gives each unknown the box of its elements' points, six doubles each, and sets reach2_ to the
// largest squared distance over the tables. Both use the same points, so if a listed pair joins
// two unknowns, the gap between their boxes cannot exceed the reach. beyondReach rests on this.
void MomentEntries::prepareBoxes() {
  const DielectricGeom& g = *dielectric_;
  reach2_ = std::max(tableReach2(g.tetPairs, g.centerT, g.centerT),
                     tableReach2(g.facePairs, g.centerF, g.centerF));
  box_.resize(6 * order());
  // Boxes start empty, and an unknown without elements keeps an empty one.
  for (std::size_t u = 0; u < order(); ++u)
    emptyBox(&box_[6 * u]);
  if (couplingFill_) {
    reach2_ = std::max({reach2_, tableReach2(g.triTetPairs, metal_->pointsFC, g.centerT),
                        tableReach2(g.triFacePairs, metal_->pointsFC, g.centerF)});
    const EdgeIncidence& edges = metal_->incidence;
    // The box of a metal edge spans the points of both triangles that share it.
    for (std::size_t u = 0; u < nm_; ++u) {
      for (const int c : {edges.plusTriangle[u], edges.minusTriangle[u]})
        includePoint(&box_[6 * u], metal_->pointsFC + 3 * static_cast<std::size_t>(c));
    }
  }
  const UnknownIncidence& inc = *incidence_;
  for (std::size_t p = 0; p < nd_; ++p) {
    // Dielectric boxes follow those of the nm_ metal edges, in the order of the matrix unknowns.
    double* box = &box_[6 * (nm_ + p)];
    for (int k = inc.tetStart[p]; k < inc.tetStart[p + 1]; ++k)
      includePoint(box,
                   g.centerT + 3 * static_cast<std::size_t>(inc.tet[static_cast<std::size_t>(k)]));
    for (int k = inc.faceStart[p]; k < inc.faceStart[p + 1]; ++k)
      includePoint(box,
                   g.centerF + 3 * static_cast<std::size_t>(inc.face[static_cast<std::size_t>(k)]));
  }
}

// True when no listed pair can join the rows to the columns. It merges the stored boxes of each
// side, so its cost is one box per row and column, with no look at the elements.
bool MomentEntries::beyondReach(const std::size_t* rows, std::size_t nRows, const std::size_t* cols,
                                std::size_t nCols) const {
  double rowBox[6], colBox[6];
  emptyBox(rowBox);
  emptyBox(colBox);
  for (std::size_t i = 0; i < nRows; ++i)
    includeBox(rowBox, &box_[6 * rows[i]]);
  for (std::size_t j = 0; j < nCols; ++j)
    includeBox(colBox, &box_[6 * cols[j]]);
  // Strictly greater, so a pair exactly at the reach is still searched for, and an infinite reach
  // passes over nothing, not even empty boxes. With reach2_ = 9, a gap of 2 (squared 4) is
  // searched and a gap of 4 (squared 16) is not.
  return boxGap2(rowBox, colBox) > reach2_;
}

// Reuses a returned scratch or makes a new one. The lock covers the pool alone, so the large
// allocations below do not hold up other threads. The pool grows to the largest number of
// scratches in use at once.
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
  // Present exactly when there is a dielectric; callers test this pointer to learn whether near
  // pairs need handling.
  if (dielectric_)
    s->near =
        std::make_unique<NearScratch>(order(), dielectric_->tetrahedronCount,
                                      dielectric_->faceCount, metal_ ? metal_->triangleCount : 0);
  return s;
}

// The scratch must come from takeScratch() after the latest prepare(), since the next taker gets
// it without a check of its sizes.
void MomentEntries::giveScratch(std::unique_ptr<Scratch> s) const {
  std::lock_guard<std::mutex> hold(scratchLock_);
  scratchPool_.push_back(std::move(s));
}

// The base values are assigned while the later steps add, so onePointBlock has to run first; it
// also spares the caller from clearing `out`.
void MomentEntries::unscaledBlock(const std::size_t* rows, std::size_t nRows,
                                  const std::size_t* cols, std::size_t nCols, Scalar* out) const {
  std::unique_ptr<Scratch> s = takeScratch();
  onePointBlock(rows, nRows, cols, nCols, *s, out);
  if (s->near) {
    findNearPairs(rows, nRows, cols, nCols, *s->near, s->near->found);
    addCorrections(rows, nRows, cols, nCols, s->near->found, *s->near, out);
    addGradedCoupling(rows, nRows, cols, nCols, *s->near, out);
  }
  giveScratch(std::move(s));
}

// Splits rows and columns into metal and dielectric, evaluates the four kinds of sub-block
// compactly, and scatters them to their places. Each entry of `out` belongs to exactly one kind,
// so it is assigned once and the whole block is overwritten.
void MomentEntries::onePointBlock(const std::size_t* rows, std::size_t nRows,
                                  const std::size_t* cols, std::size_t nCols, Scratch& scratch,
                                  Scalar* out) const {
  Scratch* s = &scratch;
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
      // The dielectric fill numbers its unknowns from 0: with nm_ = 10, matrix unknown 12 becomes
      // 2. Metal edges keep their number.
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
    // The sub-block is stored by columns with leading dimension nmr, while the scatter below uses
    // that of the full block, nRows.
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
    // Two doubles, real and imaginary, per value.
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
    // Without unknowns on either side there is nothing to evaluate, and a purely metal problem has
    // no coupling scratch or fill to call.
    const int nr = static_cast<int>(dUnknowns.size());
    if (nr == 0 || metalAt.empty())
      return;
    const std::size_t ld = static_cast<std::size_t>(nr);
    // `metalAt` holds places in the block and `metalIndex` the edge at each place. Edges 4, 5, 6,
    // 9 split into the half-open runs [4, 7) and [9, 10), and a repeated or descending edge simply
    // starts a new run.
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
          // By symmetry the value for (dielectric, metal) also serves as (metal, dielectric), so
          // the transposed case changes the target place and not the evaluation.
          out[transposed ? m + d * nRows : d + m * nRows] = Scalar(v[0], v[1]);
        }
      }
      a = b;
    }
  };
  // Dielectric rows with metal columns first, then the mirrored case; a block with mixed rows and
  // columns needs both.
  coupling(s->rows, s->rowAt, s->metalColAt, cols, false);
  coupling(s->cols, s->colAt, s->metalRowAt, rows, true);
}

// Lists the table entries with one element on the block's rows and the other on its columns. It
// leaves the marks of both sides in `s`, and Reader::lineOf later relies on them.
void MomentEntries::findNearPairs(const std::size_t* rows, std::size_t nRows,
                                  const std::size_t* cols, std::size_t nCols, NearScratch& s,
                                  NearLists& found) const {
  // Cleared before the early return, so a distant block yields empty lists. In that case the marks
  // still belong to an earlier block.
  found.clear();
  // A block far from every listed pair (most low-rank blocks and their single rows and columns)
  // has nothing to find: its elements are not even marked.
  if (beyondReach(rows, nRows, cols, nCols))
    return;
  // Zero is the value of an element not yet marked, so the counter must skip it: after 2^32 - 1
  // searches it wraps, the marks are cleared and counting resumes at 1.
  if (++s.generation == 0) { // wrapped: forget every old mark
    for (int side = 0; side < 2; ++side) {
      std::fill(s.tetMark[side].begin(), s.tetMark[side].end(), 0);
      std::fill(s.faceMark[side].begin(), s.faceMark[side].end(), 0);
      std::fill(s.triMark[side].begin(), s.triMark[side].end(), 0);
    }
    s.generation = 1;
  }
  const std::uint32_t gen = s.generation;
  // Adds an element to its side's list on first sight alone, so elements shared by several
  // unknowns are walked once.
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
  // The mark makes the test of the other element a single comparison, so the cost follows the
  // entries listed for the smaller side and not the length of the table.
  const auto walk = [&](const ElementPairs& of, const std::vector<int>& elements,
                        const std::vector<std::uint32_t>& otherMark, std::vector<int>& kept) {
    for (const int e : elements) {
      const std::size_t ie = static_cast<std::size_t>(e);
      for (std::size_t k = of.start[ie]; k < of.start[ie + 1]; ++k)
        if (otherMark[static_cast<std::size_t>(of.other[k])] == gen)
          kept.push_back(of.entry[k]);
    }
  };
  // Pairs between two dielectric elements matter just when both sides hold dielectric unknowns.
  if (s.dielectric[0] && s.dielectric[1]) {
    walk(tetPairsOf_, s.tets[from], s.tetMark[to], found.tet);
    walk(facePairsOf_, s.faces[from], s.faceMark[to], found.face);
    // The Gram term joins a tetrahedron with itself, so it needs those present on both sides,
    // whether or not a table lists them.
    for (const int t : s.tets[from])
      if (s.tetMark[to][static_cast<std::size_t>(t)] == gen)
        found.gram.push_back(t);
  }
  // The starting side may hold triangles as well as tetrahedra and faces, so each table is walked
  // from both kinds. A pair found both ways is reduced to one by the sort below; left twice, its
  // correction would be added twice.
  if (couplingFill_ && ((s.metal[0] && s.dielectric[1]) || (s.dielectric[0] && s.metal[1]))) {
    walk(triTetByTriangle_, s.triangles[from], s.tetMark[to], found.triTet);
    walk(triTetByTet_, s.tets[from], s.triMark[to], found.triTet);
    walk(triFaceByTriangle_, s.triangles[from], s.faceMark[to], found.triFace);
    walk(triFaceByFace_, s.faces[from], s.triMark[to], found.triFace);
  }
  for (std::vector<int>* v : {&found.tet, &found.face, &found.triTet, &found.triFace, &found.gram})
    sortUnique(*v);
}

// Copies the found entries into small tables and runs the correction routines on those, with a
// landing that sends each addition to its places in the block. `out` must already hold the base
// values.
void MomentEntries::addCorrections(const std::size_t* rows, std::size_t nRows,
                                   const std::size_t* cols, std::size_t nCols,
                                   const NearLists& found, NearScratch& s, Scalar* out) const {
  if (found.empty())
    return;
  BlockLanding add(rows, nRows, cols, nCols, s, out);
  EntrySink sink(add);
  const DielectricGeom& g = *dielectric_;
  // Both sub-tables are rebuilt even if one list is empty, because the scratch still holds those
  // of an earlier block.
  if (!found.gram.empty() || !found.tet.empty() || !found.face.empty()) {
    subTable(g.tetPairs, found.tet, 1, s.tetPairs, s.tetValues);
    subTable(g.facePairs, found.face, 1, s.facePairs, s.faceValues);
    addDielectricCorrections(g, medium_, freq_, nm_, found.gram, s.facePairs, s.tetPairs, sink);
  }
  if (!found.triTet.empty() || !found.triFace.empty()) {
    // Triangle-tetrahedron entries carry nine values each, the entries of the other tables one.
    subTable(g.triTetPairs, found.triTet, 9, s.triTetPairs, s.triTetValues);
    subTable(g.triFacePairs, found.triFace, 1, s.triFacePairs, s.triFaceValues);
    addCouplingCorrections(*metal_, g, freq_, nm_, s.triTetPairs, s.triFacePairs, sink);
  }
}

// Adds the graded rule's coupling for the block's elements; does nothing unless prepare() was
// given the accurate rule with both metal and dielectric present. It runs for distant blocks too,
// as it does not consult the reach or the found pairs.
void MomentEntries::addGradedCoupling(const std::size_t* rows, std::size_t nRows,
                                      const std::size_t* cols, std::size_t nCols, NearScratch& s,
                                      Scalar* out) const {
  if (!couplingRule_)
    return;
  const std::size_t* index[2] = {rows, cols};
  const std::size_t count[2] = {nRows, nCols};
  bool metal[2] = {false, false}, dielectric[2] = {false, false};
  const EdgeIncidence& edges = metal_->incidence;
  const UnknownIncidence& inc = *incidence_;
  for (int side = 0; side < 2; ++side) {
    // Lists separate from the marked ones of findNearPairs, so the marks a Reader depends on
    // survive this call.
    std::vector<int>& triangles = s.ruleTriangles[side];
    std::vector<int>& tets = s.ruleTets[side];
    std::vector<int>& faces = s.ruleFaces[side];
    triangles.clear();
    tets.clear();
    faces.clear();
    for (std::size_t i = 0; i < count[side]; ++i) {
      const std::size_t u = index[side][i];
      if (u < nm_) {
        metal[side] = true;
        triangles.push_back(edges.plusTriangle[u]);
        triangles.push_back(edges.minusTriangle[u]);
        continue;
      }
      dielectric[side] = true;
      const std::size_t p = u - nm_;
      // Elements shared by several unknowns are appended repeatedly here and reduced to one by
      // sortUnique below.
      tets.insert(tets.end(), inc.tet.begin() + inc.tetStart[p],
                  inc.tet.begin() + inc.tetStart[p + 1]);
      faces.insert(faces.end(), inc.face.begin() + inc.faceStart[p],
                   inc.face.begin() + inc.faceStart[p + 1]);
    }
  }
  // Without metal on one side and dielectric on the other the block has no coupling entries, and
  // the sorting is saved.
  if (!((metal[0] && dielectric[1]) || (dielectric[0] && metal[1])))
    return;
  for (int side = 0; side < 2; ++side)
    for (std::vector<int>* v : {&s.ruleTriangles[side], &s.ruleTets[side], &s.ruleFaces[side]})
      sortUnique(*v);
  // The landing of addCorrections has been destroyed by now and has reset the shared heads, so a
  // new one can use the same scratch.
  BlockLanding add(rows, nRows, cols, nCols, s, out);
  EntrySink sink(add);
  couplingRule_->addPairs(s.ruleTriangles, s.ruleTets, s.ruleFaces, sink);
}

// Counts the table entries that reach the block, without evaluating it. A purely metal problem
// gives 0, since metal pairs are handled inside the metal fill.
std::size_t MomentEntries::nearPairs(const std::size_t* rows, std::size_t nRows,
                                     const std::size_t* cols, std::size_t nCols) const {
  if (!dielectric_)
    return 0;
  std::unique_ptr<Scratch> s = takeScratch();
  findNearPairs(rows, nRows, cols, nCols, *s->near, s->near->found);
  const std::size_t found = s->near->found.pairs();
  giveScratch(std::move(s));
  return found;
}

// Memory of the per-element indexes and the unknowns' boxes; the pair tables themselves belong to
// the geometry and are not counted.
std::size_t MomentEntries::indexBytes() const {
  std::size_t bytes = 0;
  for (const ElementPairs* p : {&tetPairsOf_, &facePairsOf_, &triTetByTriangle_, &triTetByTet_,
                                &triFaceByTriangle_, &triFaceByFace_})
    bytes += p->bytes();
  return bytes + sizeof(double) * box_.size();
}

std::size_t MomentEntries::metalAccurateBytes() const {
  return metalFill_ ? metalFill_->accurateBytes() : 0;
}

// Multiplies entry (i, j) by the factors of its row and its column, which keeps the matrix
// symmetric. It must run once per block and after all additions, as these are unscaled.
void MomentEntries::applyScale(const std::size_t* rows, std::size_t nRows, const std::size_t* cols,
                               std::size_t nCols, Scalar* out) const {
  for (std::size_t j = 0; j < nCols; ++j) {
    for (std::size_t i = 0; i < nRows; ++i)
      out[i + j * nRows] *= scale_[rows[i]] * scale_[cols[j]];
  }
}

// Writes the scaled block by columns with leading dimension nRows, overwriting `out`.
void MomentEntries::block(const std::size_t* rows, std::size_t nRows, const std::size_t* cols,
                          std::size_t nCols, Scalar* out) const {
  unscaledBlock(rows, nRows, cols, nCols, out);
  applyScale(rows, nRows, cols, nCols, out);
}

// Takes the full path of a 1 x 1 block, including the scratch pool's lock, so reading many entries
// together through block() is cheaper.
Scalar MomentEntries::entry(std::size_t r, std::size_t c) const {
  Scalar z;
  block(&r, 1, &c, 1, &z);
  return z;
}

// The returned function captures this object by pointer, so the object must outlive it and stay in
// place.
EntryFunction MomentEntries::function() const {
  return [this](const std::size_t* rows, std::size_t nRows, const std::size_t* cols,
                std::size_t nCols, Scalar* out) { block(rows, nRows, cols, nCols, out); };
}

} // namespace hyb::hmat

namespace hyb::hmat {

// The near pairs of one block, found when it is opened. A row's (or column's) pairs are those of
// the block's that join an element of that row's unknown to one of the columns' (rows') elements:
// the same list, in the same order, as a search over the tables for that row alone finds, so the
// corrections are the same additions in the same order.
class MomentEntries::Reader : public BlockEntries {
public:
  // Keeps references to the two index lists, which must outlive the reader. It holds one scratch
  // for its whole life, because the marks set by the search here are needed again by each row or
  // column read; for the same reason one reader must not be used by two threads at once.
  Reader(const MomentEntries& entries, const std::vector<std::size_t>& rows,
         const std::vector<std::size_t>& cols)
      : e_(entries), rows_(rows), cols_(cols), s_(entries.takeScratch()) {
    if (s_->near)
      e_.findNearPairs(rows_.data(), rows_.size(), cols_.data(), cols_.size(), *s_->near, pairs_);
  }
  // Returns the scratch to the pool, so the MomentEntries must still exist when its readers are
  // destroyed.
  ~Reader() override { e_.giveScratch(std::move(s_)); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  void row(std::size_t i, Scalar* out) override {
    // The second argument of lineOf names the side the line runs along: 1, the columns, for a row,
    // and 0, the rows, for a column.
    read(&rows_[i], 1, cols_.data(), cols_.size(), lineOf(rows_[i], 1), out);
  }
  void column(std::size_t j, Scalar* out) override {
    read(rows_.data(), rows_.size(), &cols_[j], 1, lineOf(cols_[j], 0), out);
  }
  void all(Scalar* out) override {
    read(rows_.data(), rows_.size(), cols_.data(), cols_.size(), pairs_, out);
  }

private:
  // Entries of one table by one of their elements, in (element, entry) order.
  using ByElement = std::vector<std::pair<int, int>>;

  // The same steps as MomentEntries::block, in the same order, but with the near pairs handed in
  // instead of searched for, which leaves the block's marks untouched.
  void read(const std::size_t* rows, std::size_t nRows, const std::size_t* cols, std::size_t nCols,
            const NearLists& found, Scalar* out) {
    e_.onePointBlock(rows, nRows, cols, nCols, *s_, out);
    if (s_->near) {
      e_.addCorrections(rows, nRows, cols, nCols, found, *s_->near, out);
      e_.addGradedCoupling(rows, nRows, cols, nCols, *s_->near, out);
    }
    e_.applyScale(rows, nRows, cols, nCols, out);
  }

  static void index(const std::vector<int>& found, const std::vector<int>& element, ByElement& by) {
    by.clear();
    by.reserve(found.size());
    for (const int at : found)
      by.emplace_back(element[static_cast<std::size_t>(at)], at);
    // Sorting by element and then entry puts each element's entries side by side, as the binary
    // search in keep() requires.
    std::sort(by.begin(), by.end());
  }

  // The entries of `by` whose element is e and whose other element (`other`) is marked.
  static void keep(const ByElement& by, int e, const std::vector<int>& other,
                   const std::vector<std::uint32_t>& marks, std::uint32_t gen,
                   std::vector<int>& out) {
    // Entry numbers start at 0, so (e, -1) sorts just before the first pair of e. In {(2,5),
    // (4,1), (4,7)} a search for e = 4 starts at (4,1) and visits entries 1 and 7.
    auto it = std::lower_bound(by.begin(), by.end(), std::make_pair(e, -1));
    for (; it != by.end() && it->first == e; ++it)
      if (marks[static_cast<std::size_t>(other[static_cast<std::size_t>(it->second)])] == gen)
        out.push_back(it->second);
  }

  // The pairs of the line (row or column) of unknown u, whose other side is `otherSide`.
  const NearLists& lineOf(std::size_t u, int otherSide) {
    // The result is a reference to this member, so it holds until the next call.
    line_.clear();
    if (pairs_.empty())
      return line_; // (and the marks may be older than this block)
    const DielectricGeom& g = *e_.dielectric_;
    // Built on the first single line asked for; a block read just through all() does not pay for
    // it.
    if (!indexed_) {
      index(pairs_.tet, g.tetPairs.first, tetByFirst_);
      index(pairs_.tet, g.tetPairs.second, tetBySecond_);
      index(pairs_.face, g.facePairs.first, faceByFirst_);
      index(pairs_.face, g.facePairs.second, faceBySecond_);
      index(pairs_.triTet, g.triTetPairs.first, triTetByTriangle_);
      index(pairs_.triTet, g.triTetPairs.second, triTetByTet_);
      index(pairs_.triFace, g.triFacePairs.first, triFaceByTriangle_);
      index(pairs_.triFace, g.triFacePairs.second, triFaceByFace_);
      indexed_ = true;
    }
    // These are still the marks of the constructor's search: the scratch belongs to this reader,
    // and none of its reads searches again.
    const NearScratch& s = *s_->near;
    const std::uint32_t gen = s.generation;
    const std::vector<std::uint32_t>& tetMark = s.tetMark[otherSide];
    const std::vector<std::uint32_t>& faceMark = s.faceMark[otherSide];
    const std::vector<std::uint32_t>& triMark = s.triMark[otherSide];
    if (u < e_.nm_) {
      if (!e_.couplingFill_)
        return line_;
      const EdgeIncidence& edges = e_.metal_->incidence;
      // A metal line has coupling pairs alone; its pairs with other metal edges are already in the
      // metal fill's values.
      for (const int c : {edges.plusTriangle[u], edges.minusTriangle[u]}) {
        keep(triTetByTriangle_, c, g.triTetPairs.second, tetMark, gen, line_.triTet);
        keep(triFaceByTriangle_, c, g.triFacePairs.second, faceMark, gen, line_.triFace);
      }
    } else {
      const UnknownIncidence& inc = *e_.incidence_;
      const std::size_t p = u - e_.nm_;
      for (int k = inc.tetStart[p]; k < inc.tetStart[p + 1]; ++k) {
        const int t = inc.tet[static_cast<std::size_t>(k)];
        // The tetrahedron may stand in either column of the table, so both indexes are asked. A
        // pair can turn up twice, for example when both its tetrahedra belong to this unknown, and
        // the sort below keeps one.
        keep(tetByFirst_, t, g.tetPairs.second, tetMark, gen, line_.tet);
        keep(tetBySecond_, t, g.tetPairs.first, tetMark, gen, line_.tet);
        keep(triTetByTet_, t, g.triTetPairs.first, triMark, gen, line_.triTet);
        if (tetMark[static_cast<std::size_t>(t)] == gen)
          line_.gram.push_back(t);
      }
      for (int k = inc.faceStart[p]; k < inc.faceStart[p + 1]; ++k) {
        const int f = inc.face[static_cast<std::size_t>(k)];
        keep(faceByFirst_, f, g.facePairs.second, faceMark, gen, line_.face);
        keep(faceBySecond_, f, g.facePairs.first, faceMark, gen, line_.face);
        keep(triFaceByFace_, f, g.triFacePairs.first, triMark, gen, line_.triFace);
      }
    }
    for (std::vector<int>* v :
         {&line_.tet, &line_.face, &line_.triTet, &line_.triFace, &line_.gram})
      sortUnique(*v);
    return line_;
  }

  const MomentEntries& e_;
  const std::vector<std::size_t>& rows_;
  const std::vector<std::size_t>& cols_;
  std::unique_ptr<Scratch> s_;
  // pairs_ holds the near pairs of the whole block and stays fixed after construction; line_ holds
  // those of the row or column last asked for.
  NearLists pairs_, line_;
  bool indexed_ = false;
  ByElement tetByFirst_, tetBySecond_, faceByFirst_, faceBySecond_, triTetByTriangle_, triTetByTet_,
      triFaceByTriangle_, triFaceByFace_;
};

// The opener captures this object by pointer, and each reader it makes refers to the caller's
// `rows` and `cols`, so all three must stay alive while a reader is in use.
BlockOpener MomentEntries::opener() const {
  return [this](const std::vector<std::size_t>& rows, const std::vector<std::size_t>& cols) {
    return std::unique_ptr<BlockEntries>(new Reader(*this, rows, cols));
  };
}

} // namespace hyb::hmat
