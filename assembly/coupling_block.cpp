// The metal-dielectric coupling: the vector potential between metal triangles and tetrahedra and
// the scalar potential between metal triangles and non-trivial faces, stored in the dielectric rows
// and metal columns of the lower triangle.
#include "cell_grid.hpp"
#include "coupling_band.hpp"
#include "dielectric_geom.hpp"
#include "dielectric_tiles.hpp"
#include "kernels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace hyb {

namespace {

constexpr int kSlotVertexValues = kBasisSlots * 3; // slot b, triangle vertex j at 3 b + j

inline Complex mul(Complex a, Complex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// Per-pair values of one triangle-tetrahedron pair, reused for every pair.
struct SlotVertexValues {
  std::array<double, kSlotVertexValues> re{};
  std::array<double, kSlotVertexValues> im{};
};

template <typename Sink> class CouplingScatter {
public:
  // Writes only into the edge columns lo..hi-1.
  CouplingScatter(const MetalGeom& metal, const DielectricGeom& geom, std::size_t metalCount,
                  Sink& z, int lo, int hi)
      : inc_(metal.incidence), edgeLength_(metal.edgeLength), geom_(geom), nm_(metalCount), z_(z),
        lo_(lo), hi_(hi) {}

  // Scatters the slot-vertex values S of triangle c and tetrahedron t, weighted by
  // Y = cVolume (kappa_t V_t) 0.5, into the plus edges of c (added) and its minus edges
  // (subtracted), each edge taking the value of its free vertex.
  void tetrahedron(int c, int t, Complex cVolume, const SlotVertexValues& s) {
    const std::size_t it = static_cast<std::size_t>(t);
    const double vt = geom_.volumeT[it];
    const Complex y =
        mul(cVolume, {(geom_.contrastReal[it] * vt) * 0.5, (geom_.contrastImag[it] * vt) * 0.5});
    const int used = geom_.tetUnknownCount[it];
    SlotVertexValues u;
    for (int i = 0; i < 3 * used; ++i) {
      const Complex v =
          mul(y, {s.re[static_cast<std::size_t>(i)], s.im[static_cast<std::size_t>(i)]});
      u.re[static_cast<std::size_t>(i)] = v.re;
      u.im[static_cast<std::size_t>(i)] = v.im;
    }
    const int* unknowns = geom_.tetUnknown.data() + it * kBasisSlots;
    edges(c, [&](int e, int vertex, double length) {
      for (int b = 0; b < used; ++b) {
        const std::size_t at = static_cast<std::size_t>(3 * b + vertex);
        add(unknowns[b], e, length * u.re[at], length * u.im[at]);
      }
    });
  }

  // Scatters H DC(f, m) for every used slot m of face f into the edges of triangle c.
  void face(int c, int f, Complex h) {
    const std::size_t sf = static_cast<std::size_t>(f) * kBasisSlots;
    const int used = geom_.faceUnknownCount[static_cast<std::size_t>(f)];
    for (int m = 0; m < used; ++m) {
      const std::size_t at = sf + static_cast<std::size_t>(m);
      const Complex w = mul(h, {geom_.diffContrastReal[at], geom_.diffContrastImag[at]});
      const int q = geom_.faceUnknown[at];
      edges(c, [&](int e, int, double length) { add(q, e, length * w.re, length * w.im); });
    }
  }

private:
  // Calls body(e, free vertex, +length) for the plus edges of c, then body(e, free vertex,
  // -length) for its minus edges, in list order.
  template <typename Body> void edges(int c, Body body) const {
    const std::size_t ic = static_cast<std::size_t>(c);
    const int* plus = inc_.plusRow(c);
    for (int i = 0; i < inc_.plusEdgeCount[ic]; ++i) {
      const int e = plus[i];
      const std::size_t ie = static_cast<std::size_t>(e);
      body(e, inc_.plusVertex[ie], edgeLength_[ie]);
    }
    const int* minus = inc_.minusRow(c);
    for (int i = 0; i < inc_.minusEdgeCount[ic]; ++i) {
      const int e = minus[i];
      const std::size_t ie = static_cast<std::size_t>(e);
      body(e, inc_.minusVertex[ie], -edgeLength_[ie]);
    }
  }
  void add(int q, int e, double re, double im) {
    if (e < lo_ || e >= hi_)
      return;
    z_.add(nm_ + static_cast<std::size_t>(q), static_cast<std::size_t>(e), re, im);
  }

  const EdgeIncidence& inc_;
  const double* edgeLength_;
  const DielectricGeom& geom_;
  std::size_t nm_;
  Sink& z_;
  int lo_, hi_;
};

// The listed pairs less their one-point values, computed on all threads: the triangle-tetrahedron
// pairs (quadrature of the smooth part plus the tabulated static rho integrals, minus the
// one-point values) and the triangle-face pairs.
struct CouplingCorrections {
  // The pairs of the two tables given (geom's own, or the part of each that reaches a part of
  // the matrix).
  CouplingCorrections(const MetalGeom& metal, const DielectricGeom& geom,
                      const FrequencyConstants& freq, const PairTable& triTetPairs,
                      const PairTable& triFacePairs);

  // Adds triangle-tetrahedron pair e, or triangle-face pair e, through `out`.
  template <typename Sink> void tetItem(int e, CouplingScatter<Sink>& out) const {
    const std::size_t ie = static_cast<std::size_t>(e);
    out.tetrahedron(tetTable.first[ie], tetTable.second[ie], cVolume, tetValues[ie]);
  }
  template <typename Sink> void faceItem(int e, CouplingScatter<Sink>& out) const {
    const std::size_t ie = static_cast<std::size_t>(e);
    out.face(faceTable.first[ie], faceTable.second[ie], faceValues[ie]);
  }
  // All of them through `out`, in the fill's order: the tetrahedron pairs, then the face pairs.
  template <typename Sink> void addAll(CouplingScatter<Sink>& out) const {
    for (int e = 0; e < tetTable.length; ++e)
      tetItem(e, out);
    for (int e = 0; e < faceTable.length; ++e)
      faceItem(e, out);
  }

  const DielectricGeom& geom;
  const PairTable& tetTable;
  const PairTable& faceTable;
  Complex cVolume;
  ThreadTouched<SlotVertexValues> tetValues;
  ThreadTouched<Complex> faceValues;
};

CouplingCorrections::CouplingCorrections(const MetalGeom& metal, const DielectricGeom& dielectric,
                                         const FrequencyConstants& freq,
                                         const PairTable& triTetPairs,
                                         const PairTable& triFacePairs)
    : geom(dielectric), tetTable(triTetPairs), faceTable(triFacePairs), cVolume(freq.cVolume),
      tetValues(static_cast<std::size_t>(triTetPairs.length)),
      faceValues(static_cast<std::size_t>(triFacePairs.length)) {
  const int orderM = metal.orderM;
  const int orderT = geom.orderT;
  const double kRe = freq.kRe;
  const double kIm = freq.kIm;
  {
    const std::size_t m = static_cast<std::size_t>(orderM);
    const std::size_t nT = static_cast<std::size_t>(orderT);
    const PairTable& table = tetTable;
    [[maybe_unused]] const int threads =
        fillThreads(static_cast<double>(table.length) * orderM * orderT);
    HYB_TRACE_BEGIN(tr, "coupTetValues");
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel num_threads(threads) if (threads > 1)
#endif
    {
      std::vector<double> workRe(m * nT), workIm(m * nT); // CouplingWork
      SlotVertexValues onePoint;
#ifdef HYB_HAVE_OPENMP
#pragma omp for schedule(dynamic, 256) nowait
#endif
      for (int e = 0; e < table.length; ++e) {
        const std::size_t ie = static_cast<std::size_t>(e);
        SlotVertexValues& s = tetValues.construct(ie);
        const int c = table.first[ie];
        const int t = table.second[ie];
        const std::size_t ic = static_cast<std::size_t>(c);
        const std::size_t it = static_cast<std::size_t>(t);
        const int used = geom.tetUnknownCount[it];
        const double* basis = geom.basisTC + 18 * it;
        greenSmoothRhoVec(metal.pointsM + 3 * m * ic, orderM, metal.wM, 3,
                          metal.pointsMRho + 9 * m * ic, geom.pointsT + 3 * nT * it, orderT,
                          geom.wT, used, basis, kRe, kIm, s.re.data(), s.im.data(), workRe.data(),
                          workIm.data(), freq.attenuation);
        const double* rs = table.values + 9 * ie;
        for (int b = 0; b < used; ++b) {
          const double* tc = basis + 3 * b;
          for (int j = 0; j < 3; ++j) {
            const double* r = rs + 3 * j;
            s.re[static_cast<std::size_t>(3 * b + j)] += r[0] * tc[0] + r[1] * tc[1] + r[2] * tc[2];
          }
        }
        // G (TC(t, b) . rho_j(c)) between the triangle's point and the tetrahedron's centroid.
        greenPointRhoRho(metal.pointsFC + 3 * ic, 3, metal.pointsFCRho + 9 * ic,
                         geom.centerT + 3 * it, used, basis, kRe, kIm, onePoint.re.data(),
                         onePoint.im.data(), freq.attenuation);
        for (int i = 0; i < 3 * used; ++i) {
          const std::size_t at = static_cast<std::size_t>(i);
          s.re[at] -= onePoint.re[at];
          s.im[at] -= onePoint.im[at];
        }
      }
      HYB_TRACE_DONE(tr);
    }
    HYB_TRACE_END(tr);
  }
  {
    const std::size_t m = static_cast<std::size_t>(orderM);
    const std::size_t nF = static_cast<std::size_t>(geom.orderF);
    const PairTable& table = faceTable;
    [[maybe_unused]] const int threads =
        fillThreads(static_cast<double>(table.length) * orderM * geom.orderF);
    HYB_TRACE_BEGIN(tr, "coupFaceValues");
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel num_threads(threads) if (threads > 1)
#endif
    {
#ifdef HYB_HAVE_OPENMP
#pragma omp for schedule(dynamic, 256) nowait
#endif
      for (int e = 0; e < table.length; ++e) {
        const std::size_t ie = static_cast<std::size_t>(e);
        const std::size_t ic = static_cast<std::size_t>(table.first[ie]);
        const std::size_t jf = static_cast<std::size_t>(table.second[ie]);
        Complex g = greenSmoothScalar(metal.pointsM + 3 * m * ic, orderM, metal.wM,
                                      geom.pointsF + 3 * nF * jf, geom.orderF, geom.wF, kRe, kIm,
                                      freq.attenuation);
        g.re += table.values[ie];
        const Complex p = greenPointScalar(metal.pointsFC + 3 * ic, geom.centerF + 3 * jf, kRe, kIm,
                                           freq.attenuation);
        g.re -= p.re;
        g.im -= p.im;
        faceValues.construct(ie) = {freq.cStatic * g.re, freq.cStatic * g.im};
      }
      HYB_TRACE_DONE(tr);
    }
    HYB_TRACE_END(tr);
  }
}

// The second moments about the centroid by an element's rule: xx, yy, zz, xy, xz, yz.
using SecondMoment = std::array<double, 6>;
SecondMoment ruleMoment(const double* points, int n, const double* w, const double* centre) {
  SecondMoment m{};
  for (int q = 0; q < n; ++q) {
    const double* p = points + 3 * static_cast<std::size_t>(q);
    const double x = p[0] - centre[0], y = p[1] - centre[1], z = p[2] - centre[2];
    const double wq = w[q];
    m[0] += wq * x * x;
    m[1] += wq * y * y;
    m[2] += wq * z * z;
    m[3] += wq * x * y;
    m[4] += wq * x * z;
    m[5] += wq * y * z;
  }
  return m;
}

// Every pair beyond the tables and the band by the second-order moment expansion of G about the
// two centroids, less its one-point value: with s = xi - eta (offsets from the centroids, of
// second moments Mc, Me), mean G = G + tr((Mc + Me) H) / 2 and mean of rho_j(x) G =
// rho_j(c) mean G + Mc grad G, which keeps the moments that the one-point rule loses (an error of
// order k h at every distance).
class CouplingMoments {
public:
  CouplingMoments(const MetalGeom& metal, const DielectricGeom& geom,
                  const FrequencyConstants& freq, const CouplingBand& band)
      : metal_(metal), geom_(geom), freq_(freq) {
    const std::size_t nc = static_cast<std::size_t>(metal.triangleCount);
    const std::size_t m = static_cast<std::size_t>(metal.orderM);
    for (std::size_t c = 0; c < nc; ++c)
      tri_.push_back(
          ruleMoment(metal.pointsM + 3 * m * c, metal.orderM, metal.wM, metal.pointsFC + 3 * c));
    const std::size_t nT = static_cast<std::size_t>(geom.orderT);
    for (std::size_t t = 0; t < static_cast<std::size_t>(geom.tetrahedronCount); ++t)
      tet_.push_back(
          ruleMoment(geom.pointsT + 3 * nT * t, geom.orderT, geom.wT, geom.centerT + 3 * t));
    const std::size_t nF = static_cast<std::size_t>(geom.orderF);
    for (std::size_t f = 0; f < static_cast<std::size_t>(geom.faceCount); ++f)
      face_.push_back(
          ruleMoment(geom.pointsF + 3 * nF * f, geom.orderF, geom.wF, geom.centerF + 3 * f));
    skipTet_ = skipLists(nc, {&geom.triTetPairs, &band.tet});
    skipFace_ = skipLists(nc, {&geom.triFacePairs, &band.face});
  }

  // The pairs of triangle c with every tetrahedron and face not skipped (and kept by keepTet,
  // keepFace), in element order, through `out`.
  template <typename Sink, typename KeepTet, typename KeepFace>
  void addTriangle(int c, CouplingScatter<Sink>& out, KeepTet keepTet, KeepFace keepFace) const {
    const std::size_t ic = static_cast<std::size_t>(c);
    const std::vector<int>& skipT = skipTet_[ic];
    std::size_t next = 0;
    SlotVertexValues s;
    for (int t = 0; t < geom_.tetrahedronCount; ++t) {
      if (next < skipT.size() && skipT[next] == t) {
        ++next;
        continue;
      }
      if (keepTet(c, t))
        tetPair(c, t, s, out);
    }
    const std::vector<int>& skipF = skipFace_[ic];
    next = 0;
    for (int f = 0; f < geom_.faceCount; ++f) {
      if (next < skipF.size() && skipF[next] == f) {
        ++next;
        continue;
      }
      if (keepFace(c, f))
        facePair(c, f, out);
    }
  }

  // The expansion of triangle c with tetrahedron t (s is scratch), or with face f, through `out`.
  template <typename Sink>
  void tetPair(int c, int t, SlotVertexValues& s, CouplingScatter<Sink>& out) const {
    const std::size_t ic = static_cast<std::size_t>(c);
    const double* rho = metal_.pointsFCRho + 9 * ic;
    const std::size_t it = static_cast<std::size_t>(t);
    std::complex<double> delta, grad[3];
    expansion(metal_.pointsFC + 3 * ic, geom_.centerT + 3 * it, tri_[ic], tet_[it], delta, grad);
    const int used = geom_.tetUnknownCount[it];
    const double* basis = geom_.basisTC + 18 * it;
    for (int b = 0; b < used; ++b) {
      const double* tc = basis + 3 * b;
      const std::complex<double> tg = tc[0] * grad[0] + tc[1] * grad[1] + tc[2] * grad[2];
      for (int j = 0; j < 3; ++j) {
        const double* r = rho + 3 * j;
        const std::complex<double> v = delta * (tc[0] * r[0] + tc[1] * r[1] + tc[2] * r[2]) + tg;
        s.re[static_cast<std::size_t>(3 * b + j)] = v.real();
        s.im[static_cast<std::size_t>(3 * b + j)] = v.imag();
      }
    }
    out.tetrahedron(c, t, freq_.cVolume, s);
  }
  template <typename Sink> void facePair(int c, int f, CouplingScatter<Sink>& out) const {
    const std::size_t ic = static_cast<std::size_t>(c);
    const std::size_t jf = static_cast<std::size_t>(f);
    std::complex<double> delta, grad[3];
    expansion(metal_.pointsFC + 3 * ic, geom_.centerF + 3 * jf, tri_[ic], face_[jf], delta, grad);
    out.face(c, f, {freq_.cStatic * delta.real(), freq_.cStatic * delta.imag()});
  }

  // Whether the pair of triangle c with tetrahedron t (face f) lies in the tables or the band.
  bool skipsTet(int c, int t) const { return listed(skipTet_, c, t); }
  bool skipsFace(int c, int f) const { return listed(skipFace_, c, f); }

  std::size_t bytes() const {
    std::size_t b = sizeof(SecondMoment) * (tri_.size() + tet_.size() + face_.size());
    for (const auto* lists : {&skipTet_, &skipFace_})
      for (const std::vector<int>& l : *lists)
        b += sizeof(std::vector<int>) + sizeof(int) * l.capacity();
    return b;
  }

private:
  // delta = tr((Mc + Me) H) / 2 and grad = Mc grad G at the centroid distance x - y.
  void expansion(const double* x, const double* y, const SecondMoment& mc, const SecondMoment& me,
                 std::complex<double>& delta, std::complex<double>* grad) const {
    const double d[3] = {x[0] - y[0], x[1] - y[1], x[2] - y[2]};
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double u[3] = {d[0] / r, d[1] / r, d[2] / r};
    const std::complex<double> jk(-freq_.kIm, freq_.kRe);
    const std::complex<double> g = std::exp(-jk * r) / r;
    const std::complex<double> a = jk + 1.0 / r;
    const std::complex<double> g1 = -a * g;                      // dG/dR
    const std::complex<double> g2 = (a * a + 1.0 / (r * r)) * g; // d2G/dR2
    SecondMoment sum;
    for (std::size_t i = 0; i < 6; ++i)
      sum[i] = mc[i] + me[i];
    const auto quad = [&](const SecondMoment& m) {
      return m[0] * u[0] * u[0] + m[1] * u[1] * u[1] + m[2] * u[2] * u[2] +
             2.0 * (m[3] * u[0] * u[1] + m[4] * u[0] * u[2] + m[5] * u[1] * u[2]);
    };
    const double q = quad(sum);
    const double trace = sum[0] + sum[1] + sum[2];
    delta = 0.5 * (g2 * q + g1 / r * (trace - q));
    const double mu[3] = {mc[0] * u[0] + mc[3] * u[1] + mc[4] * u[2],
                          mc[3] * u[0] + mc[1] * u[1] + mc[5] * u[2],
                          mc[4] * u[0] + mc[5] * u[1] + mc[2] * u[2]};
    for (int i = 0; i < 3; ++i)
      grad[i] = g1 * mu[i];
  }
  static bool listed(const std::vector<std::vector<int>>& lists, int c, int e) {
    const std::vector<int>& l = lists[static_cast<std::size_t>(c)];
    return std::binary_search(l.begin(), l.end(), e);
  }
  // Per triangle, the sorted distinct elements that the given tables pair with it.
  static std::vector<std::vector<int>> skipLists(std::size_t nc,
                                                 std::initializer_list<const PairTable*> tables) {
    std::vector<std::vector<int>> out(nc);
    for (const PairTable* table : tables)
      for (int k = 0; k < table->length; ++k)
        out[static_cast<std::size_t>(table->first[static_cast<std::size_t>(k)])].push_back(
            table->second[static_cast<std::size_t>(k)]);
    for (std::vector<int>& list : out) {
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return out;
  }

  const MetalGeom& metal_;
  const DielectricGeom& geom_;
  const FrequencyConstants& freq_;
  std::vector<SecondMoment> tri_, tet_, face_;
  std::vector<std::vector<int>> skipTet_, skipFace_;
};

// Calls emit(block) for the column block of every edge of triangle c.
template <typename Emit> void edgeBlocks(const EdgeIncidence& inc, int c, Emit&& emit) {
  const std::size_t ic = static_cast<std::size_t>(c);
  for (int i = 0; i < inc.plusEdgeCount[ic]; ++i)
    emit(inc.plusRow(c)[i] / kColumnBlock);
  for (int i = 0; i < inc.minusEdgeCount[ic]; ++i)
    emit(inc.minusRow(c)[i] / kColumnBlock);
}

// Listed pairs with, for every block of edge columns, the pairs that write into it.
struct BlockedCorrections {
  BlockedCorrections(const MetalGeom& metal, const DielectricGeom& geom,
                     const FrequencyConstants& freq, const PairTable& triTet,
                     const PairTable& triFace, int blocks, int threads)
      : corrections(metal, geom, freq, triTet, triFace),
        tetLists(triTet.length, blocks, threads,
                 [&](int e, auto&& emit) {
                   edgeBlocks(metal.incidence, triTet.first[static_cast<std::size_t>(e)], emit);
                 }),
        faceLists(triFace.length, blocks, threads, [&](int e, auto&& emit) {
          edgeBlocks(metal.incidence, triFace.first[static_cast<std::size_t>(e)], emit);
        }) {}
  // The pairs of column block `block` through `out`, in table order.
  template <typename Sink> void add(int block, CouplingScatter<Sink>& out) const {
    for (const int* e = tetLists.begin(block); e != tetLists.end(block); ++e)
      corrections.tetItem(*e, out);
    for (const int* e = faceLists.begin(block); e != faceLists.end(block); ++e)
      corrections.faceItem(*e, out);
  }
  CouplingCorrections corrections;
  TileLists tetLists, faceLists;
};

// The one-point fill, the tables' corrections, then the band's (when given).
void fillCoupling(const MetalGeom& metal, const DielectricGeom& geom,
                  const FrequencyConstants& freq, std::size_t metalCount, MomentMatrix& z,
                  const CouplingBand* band) {
  const int nm = metal.edgeCount;
  const int nd = geom.unknownCount;
  const int threads = fillThreads(static_cast<double>(nm) * nd);

  const int blocks = (nm + kColumnBlock - 1) / kColumnBlock;
  const BlockedCorrections tables(metal, geom, freq, geom.triTetPairs, geom.triFacePairs, blocks,
                                  threads);
  const PairTable none;
  const BlockedCorrections banded(metal, geom, freq, band ? band->tet : none,
                                  band ? band->face : none, blocks, threads);
  std::optional<CouplingMoments> moments;
  if (band)
    moments.emplace(metal, geom, freq, *band);

  // Every triangle with every tetrahedron and face by the one-point rule, tile by tile, the rows
  // taken in the locality order of the dielectric unknowns; then the listed pairs of the block's
  // columns, in table order.
  const UnknownIncidence inc(geom);
  const std::vector<int> order = localityOrder(geom, inc);
  const CouplingCentroidFill centroid(metal, geom, inc, freq);
  struct Scratch {
    CouplingTileScratch tile;
    std::vector<double> values;
  };
  forEachColumnBlock(
      nm, threads,
      [&] {
        return Scratch{CouplingTileScratch(metal, geom),
                       std::vector<double>(2 * kTileSize * kColumnBlock)};
      },
      [&](Scratch& scratch, int e0, int e1) {
        z.prepareLower(metalCount, z.order(), static_cast<std::size_t>(e0),
                       static_cast<std::size_t>(e1));
        for (int i0 = 0; i0 < nd; i0 += kTileSize) {
          const int nr = std::min(nd - i0, kTileSize);
          const std::size_t ld = static_cast<std::size_t>(nr);
          const int* rows = order.data() + i0;
          centroid.block(rows, nr, e0, e1, scratch.values.data(), ld, scratch.tile);
          for (int e = e0; e < e1; ++e) {
            for (int i = 0; i < nr; ++i) {
              const std::size_t p = metalCount + static_cast<std::size_t>(rows[i]);
              const double* v = scratch.values.data() + 2 * (static_cast<std::size_t>(i) +
                                                             ld * static_cast<std::size_t>(e - e0));
              z.re(p, static_cast<std::size_t>(e)) = v[0];
              z.im(p, static_cast<std::size_t>(e)) = v[1];
            }
          }
        }
        CouplingScatter<MomentMatrix> out(metal, geom, metalCount, z, e0, e1);
        const int block = e0 / kColumnBlock;
        tables.add(block, out);
        banded.add(block, out);
        if (!moments)
          return;
        const auto every = [](int, int) { return true; };
        for (int c = 0; c < metal.triangleCount; ++c) {
          bool writes = false;
          edgeBlocks(metal.incidence, c, [&](int b) { writes = writes || b == block; });
          if (writes)
            moments->addTriangle(c, out, every, every);
        }
      });
}

} // namespace

void fillCouplingBlocks(const MetalGeom& metal, const DielectricGeom& geom,
                        const FrequencyConstants& freq, std::size_t metalCount, MomentMatrix& z) {
  fillCoupling(metal, geom, freq, metalCount, z, nullptr);
}

void fillCouplingBlocksAccurate(const MetalGeom& metal, const DielectricGeom& geom,
                                const FrequencyConstants& freq, std::size_t metalCount,
                                MomentMatrix& z) {
  CouplingBand band;
  findCouplingBand(metal, geom, band);
  fillCoupling(metal, geom, freq, metalCount, z, &band);
}

void listCouplingCorrections(const MetalGeom& metal, const DielectricGeom& geom,
                             const FrequencyConstants& freq, std::size_t metalCount,
                             EntryList& out) {
  const CouplingCorrections corrections(metal, geom, freq, geom.triTetPairs, geom.triFacePairs);
  CouplingScatter<EntryList> scatter(metal, geom, metalCount, out, 0, metal.edgeCount);
  corrections.addAll(scatter);
}

void addCouplingCorrections(const MetalGeom& metal, const DielectricGeom& geom,
                            const FrequencyConstants& freq, std::size_t metalCount,
                            const PairTable& triTetPairs, const PairTable& triFacePairs,
                            EntrySink& out) {
  const CouplingCorrections corrections(metal, geom, freq, triTetPairs, triFacePairs);
  CouplingScatter<EntrySink> scatter(metal, geom, metalCount, out, 0, metal.edgeCount);
  corrections.addAll(scatter);
}

namespace {

double squaredDistance(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

// Appends to (first, second) every pair (c, j), c a triangle, j one of the elements with the
// given centres and radii, whose centres lie within kCouplingBand (r_c + r_j) and that `table`
// does not hold; ordered by c, then j. A grid of cells no smaller than the largest reach.
void crossBand(const MetalGeom& metal, const std::vector<double>& triRadius, const double* centre,
               const std::vector<double>& radius, const PairTable& table, PairTable& out) {
  const std::size_t nc = triRadius.size(), ne = radius.size();
  if (nc == 0 || ne == 0)
    return;
  const double reach = kCouplingBand * (*std::max_element(triRadius.begin(), triRadius.end()) +
                                        *std::max_element(radius.begin(), radius.end()));
  const CellGrid grid(centre, ne, reach, metal.pointsFC, nc);
  std::vector<std::uint64_t> listed(static_cast<std::size_t>(table.length));
  for (std::size_t k = 0; k < listed.size(); ++k)
    listed[k] = (static_cast<std::uint64_t>(table.first[k]) << 32) |
                static_cast<std::uint64_t>(table.second[k]);
  std::sort(listed.begin(), listed.end());
  std::vector<int> found;
  for (std::size_t c = 0; c < nc; ++c) {
    const double* x = metal.pointsFC + 3 * c;
    found.clear();
    grid.forEachNear(x, [&](std::size_t j) {
      const double limit = kCouplingBand * (triRadius[c] + radius[j]);
      if (squaredDistance(x, centre + 3 * j) > limit * limit)
        return;
      const std::uint64_t pair = (static_cast<std::uint64_t>(c) << 32) | j;
      if (!std::binary_search(listed.begin(), listed.end(), pair))
        found.push_back(static_cast<int>(j));
    });
    std::sort(found.begin(), found.end());
    for (int j : found) {
      out.first.push_back(static_cast<int>(c));
      out.second.push_back(j);
    }
  }
  out.length = static_cast<int>(out.first.size());
}

} // namespace

void addCouplingMomentPairs(const MetalGeom& metal, const DielectricGeom& geom,
                            const FrequencyConstants& freq, std::size_t metalCount,
                            const CouplingBand& band, const std::function<bool(int, int)>& keepTet,
                            const std::function<bool(int, int)>& keepFace, EntrySink& out) {
  const CouplingMoments moments(metal, geom, freq, band);
  CouplingScatter<EntrySink> scatter(metal, geom, metalCount, out, 0, metal.edgeCount);
  for (int c = 0; c < metal.triangleCount; ++c)
    moments.addTriangle(c, scatter, keepTet, keepFace);
}

namespace {

// The band's pairs alone (no static parts).
void listCouplingBand(const MetalGeom& metal, const DielectricGeom& geom, CouplingBand& band) {
  band.tet = PairTable();
  band.face = PairTable();
  const std::size_t nc = static_cast<std::size_t>(metal.triangleCount);
  const std::size_t nt = static_cast<std::size_t>(geom.tetrahedronCount);
  const std::size_t nf = static_cast<std::size_t>(geom.faceCount);
  std::vector<double> triRadius(nc);
  for (std::size_t c = 0; c < nc; ++c) {
    const double* rho = metal.pointsFCRho + 9 * c;
    double r2 = 0;
    for (int v = 0; v < 3; ++v)
      r2 = std::max(r2, rho[3 * v] * rho[3 * v] + rho[3 * v + 1] * rho[3 * v + 1] +
                            rho[3 * v + 2] * rho[3 * v + 2]);
    triRadius[c] = std::sqrt(r2);
  }
  // Circumradius of the regular tetrahedron of volume V: sqrt(3/8) (6 sqrt(2) V)^(1/3); of its
  // faces 1/sqrt(3) of its edge.
  std::vector<double> tetRadius(nt);
  double edgeMax = 0;
  for (std::size_t t = 0; t < nt; ++t) {
    const double edge = std::cbrt(6.0 * std::sqrt(2.0) * std::abs(geom.volumeT[t]));
    tetRadius[t] = std::sqrt(3.0 / 8.0) * edge;
    edgeMax = std::max(edgeMax, edge);
  }
  const std::vector<double> faceRadius(nf, edgeMax / std::sqrt(3.0));
  crossBand(metal, triRadius, geom.centerT, tetRadius, geom.triTetPairs, band.tet);
  crossBand(metal, triRadius, geom.centerF, faceRadius, geom.triFacePairs, band.face);
}

// What CouplingRule holds for a band of these many pairs, beside its per-element parts.
std::size_t bandBytes(std::size_t tetPairs, std::size_t facePairs) {
  // Per pair: the two elements, the static parts, the corrections.
  return tetPairs * (2 * sizeof(int) + 9 * sizeof(double) + sizeof(SlotVertexValues)) +
         facePairs * (2 * sizeof(int) + sizeof(double) + sizeof(Complex));
}

} // namespace

void findCouplingBand(const MetalGeom& metal, const DielectricGeom& geom, CouplingBand& band) {
  listCouplingBand(metal, geom, band);

  // The static parts by the point rules: mean of rho_j(x) / R and of 1 / R.
  const int orderM = metal.orderM;
  const std::size_t m = static_cast<std::size_t>(orderM);
  band.tetValues.assign(9 * static_cast<std::size_t>(band.tet.length), 0.0);
  band.faceValues.assign(static_cast<std::size_t>(band.face.length), 0.0);
  const auto staticMean = [&](std::size_t c, const double* points, int order, const double* w,
                              double* rhoMean) {
    double mean = 0;
    for (std::size_t k = 0; k < m; ++k) {
      const double* a = metal.pointsM + 3 * (m * c + k);
      for (int q = 0; q < order; ++q) {
        const double v = metal.wM[k] * w[q] /
                         std::sqrt(squaredDistance(a, points + 3 * static_cast<std::size_t>(q)));
        mean += v;
        if (rhoMean)
          for (std::size_t j = 0; j < 3; ++j)
            for (std::size_t d = 0; d < 3; ++d)
              rhoMean[3 * j + d] += v * metal.pointsMRho[9 * m * c + 3 * (m * j + k) + d];
      }
    }
    return mean;
  };
  const int tetCount = band.tet.length, faceCount = band.face.length;
  [[maybe_unused]] const int threads =
      fillThreads(static_cast<double>(tetCount + faceCount) * orderM * geom.orderT);
  const std::size_t nT = static_cast<std::size_t>(geom.orderT);
  const std::size_t nF = static_cast<std::size_t>(geom.orderF);
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(dynamic, 256) num_threads(threads) if (threads > 1)
#endif
  for (int e = 0; e < tetCount + faceCount; ++e) {
    if (e < tetCount) {
      const std::size_t ie = static_cast<std::size_t>(e);
      const std::size_t t = static_cast<std::size_t>(band.tet.second[ie]);
      staticMean(static_cast<std::size_t>(band.tet.first[ie]), geom.pointsT + 3 * nT * t,
                 geom.orderT, geom.wT, band.tetValues.data() + 9 * ie);
    } else {
      const std::size_t ie = static_cast<std::size_t>(e - tetCount);
      const std::size_t f = static_cast<std::size_t>(band.face.second[ie]);
      band.faceValues[ie] = staticMean(static_cast<std::size_t>(band.face.first[ie]),
                                       geom.pointsF + 3 * nF * f, geom.orderF, geom.wF, nullptr);
    }
  }
  band.tet.values = band.tetValues.data();
  band.face.values = band.faceValues.data();
}

namespace {

// Per triangle c, the band entries of c are start[c] .. start[c + 1] (the band is ordered by
// triangle).
std::vector<int> triangleStarts(const PairTable& band, int triangles) {
  std::vector<int> start(static_cast<std::size_t>(triangles) + 1, 0);
  for (int k = 0; k < band.length; ++k)
    ++start[static_cast<std::size_t>(band.first[static_cast<std::size_t>(k)]) + 1];
  for (std::size_t c = 0; c < static_cast<std::size_t>(triangles); ++c)
    start[c + 1] += start[c];
  return start;
}

} // namespace

struct CouplingRule::Parts {
  Parts(const MetalGeom& m, const DielectricGeom& g, const FrequencyConstants& f, std::size_t nm)
      : metal(m), geom(g), freq(f), metalCount(nm) {
    findCouplingBand(metal, geom, band);
    corrections = std::make_unique<CouplingCorrections>(metal, geom, freq, band.tet, band.face);
    moments = std::make_unique<CouplingMoments>(metal, geom, freq, band);
    tetStart = triangleStarts(band.tet, metal.triangleCount);
    faceStart = triangleStarts(band.face, metal.triangleCount);
  }
  // The band entry of triangle c with element e, or -1.
  static int entryOf(const PairTable& table, const std::vector<int>& start, int c, int e) {
    const std::size_t ic = static_cast<std::size_t>(c);
    const auto first = table.second.begin() + start[ic];
    const auto last = table.second.begin() + start[ic + 1];
    const auto at = std::lower_bound(first, last, e);
    return at != last && *at == e ? static_cast<int>(at - table.second.begin()) : -1;
  }

  const MetalGeom& metal;
  const DielectricGeom& geom;
  const FrequencyConstants freq;
  const std::size_t metalCount;
  CouplingBand band;
  std::unique_ptr<CouplingCorrections> corrections;
  std::unique_ptr<CouplingMoments> moments;
  std::vector<int> tetStart, faceStart;
};

CouplingRule::CouplingRule(const MetalGeom& metal, const DielectricGeom& geom,
                           const FrequencyConstants& freq, std::size_t metalCount)
    : parts_(std::make_unique<Parts>(metal, geom, freq, metalCount)) {}

CouplingRule::~CouplingRule() = default;

void CouplingRule::addPairs(const std::vector<int> triangles[2], const std::vector<int> tets[2],
                            const std::vector<int> faces[2], EntrySink& out) const {
  const Parts& p = *parts_;
  CouplingScatter<EntrySink> scatter(p.metal, p.geom, p.metalCount, out, 0, p.metal.edgeCount);
  std::vector<int> all;
  std::set_union(triangles[0].begin(), triangles[0].end(), triangles[1].begin(), triangles[1].end(),
                 std::back_inserter(all));
  // The elements that triangle c meets: those of the other side, or of both when c is on both.
  std::vector<int> both;
  const auto partners = [&](int c, const std::vector<int>* of) -> const std::vector<int>& {
    const bool on0 = std::binary_search(triangles[0].begin(), triangles[0].end(), c);
    const bool on1 = std::binary_search(triangles[1].begin(), triangles[1].end(), c);
    if (!(on0 && on1))
      return on0 ? of[1] : of[0];
    both.clear();
    std::set_union(of[0].begin(), of[0].end(), of[1].begin(), of[1].end(),
                   std::back_inserter(both));
    return both;
  };
  // As the dense fill adds them to each entry: the band's tetrahedron pairs, its face pairs (each
  // in band order), then the expansion triangle by triangle.
  for (const int c : all)
    for (const int t : partners(c, tets)) {
      const int e = Parts::entryOf(p.band.tet, p.tetStart, c, t);
      if (e >= 0)
        p.corrections->tetItem(e, scatter);
    }
  for (const int c : all)
    for (const int f : partners(c, faces)) {
      const int e = Parts::entryOf(p.band.face, p.faceStart, c, f);
      if (e >= 0)
        p.corrections->faceItem(e, scatter);
    }
  SlotVertexValues s;
  for (const int c : all) {
    for (const int t : partners(c, tets))
      if (!p.moments->skipsTet(c, t))
        p.moments->tetPair(c, t, s, scatter);
    for (const int f : partners(c, faces))
      if (!p.moments->skipsFace(c, f))
        p.moments->facePair(c, f, scatter);
  }
}

std::size_t CouplingRule::bytes() const {
  const Parts& p = *parts_;
  return bandBytes(static_cast<std::size_t>(p.band.tet.length),
                   static_cast<std::size_t>(p.band.face.length)) +
         p.moments->bytes() + sizeof(int) * (p.tetStart.size() + p.faceStart.size());
}

std::size_t CouplingRule::estimateBytes(const MetalGeom& metal, const DielectricGeom& geom) {
  CouplingBand band;
  listCouplingBand(metal, geom, band);
  const std::size_t elements = static_cast<std::size_t>(metal.triangleCount) +
                               static_cast<std::size_t>(geom.tetrahedronCount) +
                               static_cast<std::size_t>(geom.faceCount);
  // The moments of every element; per triangle the band's starts and the skip lists (the
  // tables' and the band's pairs, an int each at most).
  const std::size_t listed = static_cast<std::size_t>(geom.triTetPairs.length) +
                             static_cast<std::size_t>(geom.triFacePairs.length) +
                             static_cast<std::size_t>(band.tet.length + band.face.length);
  return bandBytes(static_cast<std::size_t>(band.tet.length),
                   static_cast<std::size_t>(band.face.length)) +
         6 * sizeof(double) * elements + sizeof(int) * listed +
         static_cast<std::size_t>(metal.triangleCount) *
             (2 * sizeof(std::vector<int>) + 2 * sizeof(int));
}

} // namespace hyb
