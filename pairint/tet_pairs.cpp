#include "tet_pairs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace hyb {

namespace {

std::string shapeOf(const RealArray& a) {
  return std::to_string(a.rows) + " x " + std::to_string(a.cols);
}

bool isFinite(Vec3 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Uniform grid over the centroids of the tetrahedra that can be near anything, in compressed form:
// the members of cell c are members[start[c] .. start[c + 1]), in ascending tetrahedron order,
// with copies of their shapes beside them so that a search reads memory in order. A cell is half
// the largest search distance wide, so that a near pair lies at most kReach cells apart.
class CentroidGrid {
public:
  // False when the grid cannot bound the search (non-finite extent or search distance).
  bool build(const std::vector<TetShape>& shapes, double radius) {
    Vec3 lo = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
    Vec3 hi = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    double rMax = 0.0;
    std::size_t count = 0;
    for (const TetShape& s : shapes) {
      if (!usable(s))
        continue;
      lo = {std::min(lo.x, s.centroid.x), std::min(lo.y, s.centroid.y),
            std::min(lo.z, s.centroid.z)};
      hi = {std::max(hi.x, s.centroid.x), std::max(hi.y, s.centroid.y),
            std::max(hi.z, s.centroid.z)};
      rMax = std::max(rMax, s.radius);
      ++count;
    }
    lo_ = lo;
    // Rounding is monotonic, so no near pair has a squared centroid distance above the product
    // with the largest radius in both places; the margin covers the rounding of the distance.
    const double bound = radius * rMax * rMax;
    if (count == 0 || bound == 0.0) {
      empty_ = true;
      return true;
    }
    empty_ = false;
    const Vec3 extent = hi - lo;
    double cell = std::sqrt(bound) * (1.0 + 1e-4) / kReach;
    if (!std::isfinite(cell) || !isFinite(extent))
      return false;
    // At most a few cells per member, so that a tiny Radius costs no memory.
    const double maxCells = 2.0 * static_cast<double>(count) + 64.0;
    for (;;) {
      nx_ = extent.x / cell + 1.0;
      ny_ = extent.y / cell + 1.0;
      nz_ = extent.z / cell + 1.0;
      if (std::floor(nx_) * std::floor(ny_) * std::floor(nz_) <= maxCells)
        break;
      cell *= 2.0;
    }
    cell_ = cell;
    const std::size_t cells = cellCount();
    cellOf_.assign(shapes.size(), SIZE_MAX);
    start_.assign(cells + 1, 0);
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      if (!usable(shapes[i]))
        continue;
      cellOf_[i] = cellIndex(coordinates(shapes[i].centroid));
      ++start_[cellOf_[i] + 1];
    }
    for (std::size_t c = 0; c < cells; ++c)
      start_[c + 1] += start_[c];
    members_.resize(count);
    memberShapes_.resize(count);
    std::vector<std::size_t> fill(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      if (cellOf_[i] == SIZE_MAX)
        continue;
      const std::size_t k = fill[cellOf_[i]]++;
      members_[k] = static_cast<int>(i);
      memberShapes_[k] = shapes[i];
    }
    return true;
  }

  // Appends to `out`, in ascending order, every n <= m that is near m.
  void nearOf(const std::vector<TetShape>& shapes, int m, double radius,
              std::vector<int>& out) const {
    if (empty_ || cellOf_[static_cast<std::size_t>(m)] == SIZE_MAX)
      return;
    const std::size_t begin = out.size();
    const TetShape& sm = shapes[static_cast<std::size_t>(m)];
    const Index3 c = coordinates(sm.centroid);
    const Index3 lo = {below(c.x), below(c.y), below(c.z)};
    const Index3 hi = {above(c.x, nx_), above(c.y, ny_), above(c.z, nz_)};
    for (std::size_t z = lo.z; z <= hi.z; ++z) {
      for (std::size_t y = lo.y; y <= hi.y; ++y) {
        // The cells lo.x .. hi.x of a row are adjacent in memory.
        const std::size_t end = start_[cellIndex({hi.x, y, z}) + 1];
        for (std::size_t k = start_[cellIndex({lo.x, y, z})]; k < end; ++k) {
          const int n = members_[k];
          if (n <= m && tetPairIsNear(memberShapes_[k], sm, radius))
            out.push_back(n);
        }
      }
    }
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(begin), out.end());
  }

private:
  struct Index3 {
    std::size_t x, y, z;
  };

  // A tetrahedron of zero, infinite or NaN radius or a non-finite centroid is near nothing, except
  // one of infinite radius, which the grid refuses through its non-finite search distance.
  static bool usable(const TetShape& s) {
    return s.radius > 0.0 && isFinite(s.centroid) && !std::isnan(s.radius);
  }
  static constexpr std::size_t kReach = 2;
  static std::size_t dim(double n) { return static_cast<std::size_t>(n); }
  static std::size_t below(std::size_t i) { return i < kReach ? 0 : i - kReach; }
  static std::size_t above(std::size_t i, double n) { return std::min(i + kReach, dim(n) - 1); }
  std::size_t cellCount() const { return dim(nx_) * dim(ny_) * dim(nz_); }
  std::size_t axis(double v, double lo, double n) const {
    return std::min(static_cast<std::size_t>((v - lo) / cell_), dim(n) - 1);
  }
  Index3 coordinates(Vec3 v) const {
    return {axis(v.x, lo_.x, nx_), axis(v.y, lo_.y, ny_), axis(v.z, lo_.z, nz_)};
  }
  std::size_t cellIndex(Index3 i) const { return (i.z * dim(ny_) + i.y) * dim(nx_) + i.x; }

  bool empty_ = true;
  Vec3 lo_ = {0, 0, 0};
  double cell_ = 1.0;
  double nx_ = 1.0, ny_ = 1.0, nz_ = 1.0;
  std::vector<std::size_t> cellOf_;
  std::vector<std::size_t> start_;
  std::vector<int> members_;
  std::vector<TetShape> memberShapes_;
};

// Why a tetrahedron has no defined 1/R integral, or an empty string.
std::string degeneracy(const double* p, const int* t, const TetShape& shape) {
  static const int kEdges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  static const int kFaces[4][3] = {{1, 2, 0}, {0, 3, 1}, {3, 0, 2}, {1, 3, 2}};
  Vec3 v[4];
  for (int i = 0; i < 4; ++i)
    v[i] = loadVec3(p + 3 * static_cast<std::size_t>(t[i]));
  for (const auto& e : kEdges) {
    if (norm(v[e[1]] - v[e[0]]) == 0.0) {
      return "its vertices in rows " + std::to_string(e[0] + 1) + " and " +
             std::to_string(e[1] + 1) + " are the same point (an edge of zero length)";
    }
  }
  for (const auto& f : kFaces) {
    if (norm(cross(v[f[1]] - v[f[0]], v[f[2]] - v[f[0]])) == 0.0) {
      return "its vertices in rows " + std::to_string(f[0] + 1) + ", " + std::to_string(f[1] + 1) +
             " and " + std::to_string(f[2] + 1) + " lie on one line (a face of zero area)";
    }
  }
  if (shape.volume == 0.0)
    return "its four vertices lie in one plane (zero volume)";
  return std::string();
}

} // namespace

TetShape tetShape(const double* a, const double* b, const double* c, const double* d) {
  const Vec3 A = loadVec3(a), B = loadVec3(b), C = loadVec3(c), D = loadVec3(d);
  TetShape s;
  s.centroid = 0.25 * (A + B + C + D);
  s.volume = std::fabs(dot(B - A, cross(C - A, D - A)) * 0.16666666666666666);
  s.radius = 0.0;
  for (Vec3 v : {A, B, C, D}) {
    const double r = norm(v - s.centroid);
    if (r > s.radius)
      s.radius = r;
  }
  return s;
}

void nearPairsAllPairs(const std::vector<TetShape>& shapes, double radius,
                       std::vector<TetPair>& out) {
  out.clear();
  const int nt = static_cast<int>(shapes.size());
  for (int m = 0; m < nt; ++m) {
    for (int n = 0; n <= m; ++n) {
      if (tetPairIsNear(shapes[static_cast<std::size_t>(n)], shapes[static_cast<std::size_t>(m)],
                        radius)) {
        out.push_back({m, n});
      }
    }
  }
}

void nearPairs(const std::vector<TetShape>& shapes, double radius, std::vector<TetPair>& out) {
  out.clear();
  // Radius <= 0 or NaN: no product of radii exceeds a squared distance.
  if (!(radius > 0.0))
    return;
  CentroidGrid grid;
  if (!grid.build(shapes, radius)) {
    nearPairsAllPairs(shapes, radius, out);
    return;
  }
  std::vector<int> near;
  near.reserve(256);
  const int nt = static_cast<int>(shapes.size());
  for (int m = 0; m < nt; ++m) {
    near.clear();
    grid.nearOf(shapes, m, radius, near);
    for (int n : near)
      out.push_back({m, n});
  }
}

Status readTetPairInput(const RealArray& p, const RealArray& t, const RealArray& coeffT,
                        const RealArray& weightsT, TetPairInput& out) {
  HYB_RETURN_IF_ERROR(
      readCount(static_cast<double>(t.cols), "T (number of columns)", kMaxCount, out.tetCount));
  if (weightsT.rows > 1) {
    const std::string got = weightsT.cols == 1
                                ? "a " + std::to_string(weightsT.rows) + " x 1 column"
                                : shapeOf(weightsT);
    return Status::error("weightsT is " + got +
                         "; it must be a 1 x Nq row of quadrature weights, one per column of "
                         "coeffT" +
                         (weightsT.cols == 1 ? " (transpose it)" : ""));
  }
  HYB_RETURN_IF_ERROR(readCount(static_cast<double>(weightsT.cols), "weightsT (number of columns)",
                                kMaxCount / 4, out.ruleSize));
  const std::size_t nq = static_cast<std::size_t>(out.ruleSize);
  HYB_RETURN_IF_ERROR(requireLength(weightsT, nq, "weightsT", "one weight per quadrature point"));
  if (nq > 1 && coeffT.rows != 4) {
    return Status::error("coeffT is " + shapeOf(coeffT) +
                         "; it must be 4 x Nq, one column of four barycentric coefficients per "
                         "quadrature point (Nq = " +
                         std::to_string(nq) + ", the columns of weightsT)");
  }
  HYB_RETURN_IF_ERROR(requireLength(coeffT, 4 * nq, "coeffT",
                                    "four barycentric coefficients for each of the Nq = " +
                                        std::to_string(nq) + " quadrature points"));
  out.coeff = coeffT.data;
  out.weights = weightsT.data;
  out.points = p.data;
  out.vertices.clear();
  if (out.tetCount == 0)
    return Status::ok();
  if (t.rows != 4) {
    return Status::error("T is " + shapeOf(t) +
                         "; it must be 4 x Nt, one column of four 1-based vertex indices per "
                         "tetrahedron");
  }
  if (p.rows != 3) {
    return Status::error("P is " + shapeOf(p) +
                         "; it must be 3 x Np, one column of coordinates x, y, z per vertex");
  }
  int np = 0;
  HYB_RETURN_IF_ERROR(
      readCount(static_cast<double>(p.cols), "P (number of columns)", kMaxCount, np));
  const std::size_t n = 4 * static_cast<std::size_t>(out.tetCount);
  out.vertices.resize(n);
  return readIndices(t, n, 1, 0, np - 1, "T", out.vertices.data());
}

Status buildTetPairTable(int nt, const double* p, const int* t, int nq, const double* coeffT,
                         const double* weightsT, double radius, TetPairTable& out, int threads) {
  const std::size_t count = static_cast<std::size_t>(nt);
  const auto vertex = [&](std::size_t tet, int corner) {
    return p + 3 * static_cast<std::size_t>(t[4 * tet + static_cast<std::size_t>(corner)]);
  };
  std::vector<TetShape> shapes(count);
  for (std::size_t i = 0; i < count; ++i) {
    shapes[i] = tetShape(vertex(i, 0), vertex(i, 1), vertex(i, 2), vertex(i, 3));
  }
  std::vector<TetPair> pairs;
  nearPairs(shapes, radius, pairs);

  // Every tetrahedron in a near pair needs edges, faces and a volume; the first one in table
  // order that lacks them is named.
  std::vector<char> checked(count, 0);
  for (const TetPair& pair : pairs) {
    for (int i : {pair.m, pair.n}) {
      const std::size_t k = static_cast<std::size_t>(i);
      if (checked[k])
        continue;
      const std::string why = degeneracy(p, t + 4 * k, shapes[k]);
      if (!why.empty()) {
        return Status::error("tetrahedron " + std::to_string(i + 1) + " (column " +
                             std::to_string(i + 1) + " of T) is degenerate: " + why +
                             "; it lies in a near pair, whose 1/R integral is not defined");
      }
      checked[k] = 1;
    }
  }

  const std::size_t k = pairs.size();
  out.is.resize(k);
  out.js.resize(k);
  out.ss.resize(k);
  // Groups of equal m share the face geometry of m; each group writes only its own entries.
  std::vector<std::size_t> groupStart;
  for (std::size_t e = 0; e < k; ++e) {
    out.is[e] = pairs[e].m;
    out.js[e] = pairs[e].n;
    if (e == 0 || pairs[e].m != pairs[e - 1].m)
      groupStart.push_back(e);
  }
  groupStart.push_back(k);
  const std::int64_t groups = static_cast<std::int64_t>(groupStart.size()) - 1;
  const std::size_t rule = static_cast<std::size_t>(nq);
#ifdef HYB_HAVE_OPENMP
  const int useThreads = threads > 0 ? threads : omp_get_max_threads();
#pragma omp parallel for schedule(dynamic, 8) num_threads(useThreads)
#else
  (void)threads;
#endif
  for (std::int64_t g = 0; g < groups; ++g) {
    const std::size_t first = groupStart[static_cast<std::size_t>(g)];
    const std::size_t m = static_cast<std::size_t>(pairs[first].m);
    const TetFaceGeometry geometry =
        tetFaceGeometry(vertex(m, 0), vertex(m, 1), vertex(m, 2), vertex(m, 3));
    for (std::size_t e = first; e < groupStart[static_cast<std::size_t>(g) + 1]; ++e) {
      const std::size_t n = static_cast<std::size_t>(pairs[e].n);
      out.ss[e] = tetPairValue(geometry, shapes[m].volume, vertex(n, 0), vertex(n, 1), vertex(n, 2),
                               vertex(n, 3), rule, coeffT, weightsT);
    }
  }
  return Status::ok();
}

} // namespace hyb
