// The metal-dielectric coupling: the vector potential between metal triangles and tetrahedra and
// the scalar potential between metal triangles and non-trivial faces, stored in the dielectric rows
// and metal columns of the lower triangle.
#include "dielectric_geom.hpp"
#include "dielectric_tiles.hpp"
#include "kernels.hpp"

#include <algorithm>

#include <array>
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
  std::vector<SlotVertexValues> tetValues;
  std::vector<Complex> faceValues;
};

CouplingCorrections::CouplingCorrections(const MetalGeom& metal, const DielectricGeom& dielectric,
                                         const FrequencyConstants& freq,
                                         const PairTable& triTetPairs,
                                         const PairTable& triFacePairs)
    : geom(dielectric), tetTable(triTetPairs), faceTable(triFacePairs), cVolume(freq.cVolume) {
  const int orderM = metal.orderM;
  const int orderT = geom.orderT;
  const double kRe = freq.kRe;
  const double kIm = freq.kIm;
  {
    const std::size_t m = static_cast<std::size_t>(orderM);
    const std::size_t nT = static_cast<std::size_t>(orderT);
    const PairTable& table = tetTable;
    tetValues.resize(static_cast<std::size_t>(table.length));
    [[maybe_unused]] const int threads =
        fillThreads(static_cast<double>(table.length) * orderM * orderT);
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel num_threads(threads) if (threads > 1)
#endif
    {
      std::vector<double> workRe(m * nT), workIm(m * nT); // CouplingWork
      SlotVertexValues onePoint;
#ifdef HYB_HAVE_OPENMP
#pragma omp for schedule(dynamic, 256)
#endif
      for (int e = 0; e < table.length; ++e) {
        const std::size_t ie = static_cast<std::size_t>(e);
        SlotVertexValues& s = tetValues[ie];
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
    }
  }
  {
    const std::size_t m = static_cast<std::size_t>(orderM);
    const std::size_t nF = static_cast<std::size_t>(geom.orderF);
    const PairTable& table = faceTable;
    faceValues.resize(static_cast<std::size_t>(table.length));
    [[maybe_unused]] const int threads =
        fillThreads(static_cast<double>(table.length) * orderM * geom.orderF);
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel for schedule(dynamic, 256) num_threads(threads) if (threads > 1)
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
      faceValues[ie] = {freq.cStatic * g.re, freq.cStatic * g.im};
    }
  }
}

// Calls emit(block) for the column block of every edge of triangle c.
template <typename Emit> void edgeBlocks(const EdgeIncidence& inc, int c, Emit&& emit) {
  const std::size_t ic = static_cast<std::size_t>(c);
  for (int i = 0; i < inc.plusEdgeCount[ic]; ++i)
    emit(inc.plusRow(c)[i] / kColumnBlock);
  for (int i = 0; i < inc.minusEdgeCount[ic]; ++i)
    emit(inc.minusRow(c)[i] / kColumnBlock);
}

} // namespace

void fillCouplingBlocks(const MetalGeom& metal, const DielectricGeom& geom,
                        const FrequencyConstants& freq, std::size_t metalCount, MomentMatrix& z) {
  const int nm = metal.edgeCount;
  const int nd = geom.unknownCount;
  const int threads = fillThreads(static_cast<double>(nm) * nd);

  // The listed pairs first, and for every block of edge columns the pairs that write into it.
  const CouplingCorrections corrections(metal, geom, freq, geom.triTetPairs, geom.triFacePairs);
  const int blocks = (nm + kColumnBlock - 1) / kColumnBlock;
  const EdgeIncidence& edges = metal.incidence;
  const TileLists tetLists(geom.triTetPairs.length, blocks, threads, [&](int e, auto&& emit) {
    edgeBlocks(edges, geom.triTetPairs.first[static_cast<std::size_t>(e)], emit);
  });
  const TileLists faceLists(geom.triFacePairs.length, blocks, threads, [&](int e, auto&& emit) {
    edgeBlocks(edges, geom.triFacePairs.first[static_cast<std::size_t>(e)], emit);
  });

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
        for (const int* e = tetLists.begin(block); e != tetLists.end(block); ++e)
          corrections.tetItem(*e, out);
        for (const int* e = faceLists.begin(block); e != faceLists.end(block); ++e)
          corrections.faceItem(*e, out);
      });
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

} // namespace hyb
