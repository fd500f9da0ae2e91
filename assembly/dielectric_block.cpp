// The dielectric-dielectric block: the Gram term of each tetrahedron, the vector potential of the
// polarisation currents between tetrahedra and the scalar potential of the bound face charges.
// Every pair of distinct elements first gets its centroid value (by tiles, dielectric_tiles);
// listed pairs then replace it by quadrature of the smooth part plus the tabulated static mean.
#include "dielectric_geom.hpp"
#include "dielectric_tiles.hpp"
#include "kernels.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace hyb {

namespace {

inline Complex mul(Complex a, Complex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline Complex scale(double s, Complex a) {
  return {s * a.re, s * a.im};
}
inline Complex negate(Complex a) {
  return {-a.re, -a.im};
}

inline double dot3(const double* u, const double* v) {
  return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
}

// Writes into the dielectric part of the lower triangle: unknowns p, q are 0-based dielectric
// unknowns, the matrix rows and columns are offset by the metal count.
template <typename Sink> class DielectricScatter {
public:
  // Writes only into the dielectric columns lo..hi-1.
  DielectricScatter(Sink& z, std::size_t metalCount, int lo, int hi)
      : z_(&z), nm_(metalCount), lo_(lo), hi_(hi) {}
  // Writes nothing: marks in `mask` the share (shareOf, per column) of every slot pair's column
  // and counts the write in writes[share].
  DielectricScatter(const unsigned char* shareOf, std::uint64_t& mask, double* writes)
      : shareOf_(shareOf), mask_(&mask), writes_(writes) {}

  // Two distinct elements: the symmetric double sum over ordered element pairs folded into the
  // lower triangle, so a diagonal entry receives the value once for each order.
  void pair(int p, int q, Complex v) {
    if (q > p) {
      add(q, p, v);
    } else if (q < p) {
      add(p, q, v);
    } else {
      add(p, p, v);
      add(p, p, v);
    }
  }
  // True when the slot pair (p, q) writes into this scatter's columns.
  bool owns(int p, int q) const {
    const int c = q < p ? q : p;
    if (mask_ != nullptr) {
      const int share = shareOf_[static_cast<std::size_t>(c)];
      *mask_ |= std::uint64_t{1} << share;
      writes_[share] += 1;
      return false;
    }
    return c >= lo_ && c < hi_;
  }
  // An element with itself: the mirrored slot order is skipped.
  void self(int p, int q, Complex v) {
    if (q >= p)
      add(q, p, v);
  }

private:
  void add(int r, int c, Complex v) {
    if (c < lo_ || c >= hi_)
      return;
    z_->add(nm_ + static_cast<std::size_t>(r), nm_ + static_cast<std::size_t>(c), v.re, v.im);
  }
  Sink* z_ = nullptr;
  std::size_t nm_ = 0;
  int lo_ = 0, hi_ = 0;
  const unsigned char* shareOf_ = nullptr;
  std::uint64_t* mask_ = nullptr;
  double* writes_ = nullptr;
};

struct FaceTerm {
  const DielectricGeom& g;
  double cStatic;

  Complex charge(std::size_t at) const { return {g.diffContrastReal[at], g.diffContrastImag[at]}; }

  // Subtracts cStatic DC(f, m) DC(h, n) G for every used slot pair of faces f and h.
  template <typename Out> void scatter(int f, int h, Complex green, bool selfPair, Out& out) const {
    const std::size_t sf = static_cast<std::size_t>(f) * kBasisSlots;
    const std::size_t sh = static_cast<std::size_t>(h) * kBasisSlots;
    const int nf = g.faceUnknownCount[static_cast<std::size_t>(f)];
    const int nh = g.faceUnknownCount[static_cast<std::size_t>(h)];
    for (int m = 0; m < nf; ++m) {
      const int p = g.faceUnknown[sf + static_cast<std::size_t>(m)];
      const Complex a = scale(cStatic, charge(sf + static_cast<std::size_t>(m)));
      for (int n = 0; n < nh; ++n) {
        const int q = g.faceUnknown[sh + static_cast<std::size_t>(n)];
        if (!out.owns(p, q))
          continue;
        const Complex v = negate(mul(mul(a, charge(sh + static_cast<std::size_t>(n))), green));
        if (selfPair) {
          out.self(p, q, v);
        } else {
          out.pair(p, q, v);
        }
      }
    }
  }
};

struct VolumeTerm {
  const DielectricGeom& g;
  Complex cVolume;

  // Adds cVolume (kappa_t V_t kappa_u V_u) G (TC(t, a) . TC(u, b)) for every used slot pair.
  template <typename Out> void scatter(int t, int u, Complex green, bool selfPair, Out& out) const {
    const std::size_t it = static_cast<std::size_t>(t);
    const std::size_t iu = static_cast<std::size_t>(u);
    const double vt = g.volumeT[it];
    const double vu = g.volumeT[iu];
    const Complex kt = {g.contrastReal[it] * vt, g.contrastImag[it] * vt};
    const Complex ku = {g.contrastReal[iu], g.contrastImag[iu]};
    const Complex pp = scale(vu, mul(kt, ku));
    const Complex q = mul(mul(cVolume, green), pp);
    const int nt = g.tetUnknownCount[it];
    const int nu = g.tetUnknownCount[iu];
    for (int a = 0; a < nt; ++a) {
      const std::size_t sa = it * kBasisSlots + static_cast<std::size_t>(a);
      const int p = g.tetUnknown[sa];
      for (int b = 0; b < nu; ++b) {
        const std::size_t sb = iu * kBasisSlots + static_cast<std::size_t>(b);
        if (!out.owns(p, g.tetUnknown[sb]))
          continue;
        const double d = dot3(g.basisTC + 3 * sa, g.basisTC + 3 * sb);
        const Complex v = scale(d, q);
        if (selfPair) {
          out.self(p, g.tetUnknown[sb], v);
        } else {
          out.pair(p, g.tetUnknown[sb], v);
        }
      }
    }
  }
};

// The one-point and quadrature rules of one element family.
struct ElementRule {
  int count;
  const double* centers; // 3 per element
  int order;
  const double* points; // 3 x order per element
  const double* weights;
  const double* center(int e) const { return centers + 3 * static_cast<std::size_t>(e); }
  const double* pointsOf(int e) const {
    return points + 3 * static_cast<std::size_t>(order) * static_cast<std::size_t>(e);
  }
};

// Listed pairs: quadrature of the smooth part plus the static mean, minus the centroid value that
// the tiles gave a pair of distinct elements; a self pair gets its only value here. The values are
// computed on all threads, then added in table order, each thread into its own columns.
template <typename Term, typename Sink>
void listedPairs(const PairTable& table, const ElementRule& rule, double kRe, double kIm,
                 Attenuation att, const Term& term, Sink& z, std::size_t metalCount, int unknowns) {
  const std::size_t length = static_cast<std::size_t>(table.length);
  // A pair costs its rule's point pairs and, at least as much again as some 64 of them, a
  // one-point value and the marking and scatter of its slot pairs (a face pair of the three-point
  // rule is far from free).
  const int threads =
      fillThreads(static_cast<double>(table.length) * std::max(rule.order * rule.order, 64));
  const int writers = columnShares(unknowns, scatterShares(z, threads));
  // With more than one writer, the (up to 64) column shares each pair writes into, so that a
  // thread visits only the pairs of its share's columns, and the writes per share, so that the
  // heaviest shares go first (the first columns of the lower triangle take the most).
  const bool masked = writers > 1;
  const int shares = masked ? columnShares(unknowns, 64) : 1;
  const std::vector<unsigned char> shareOf =
      masked ? shareOfColumns(unknowns, shares) : std::vector<unsigned char>();
  std::vector<double> writes(static_cast<std::size_t>(shares), 1.0);
  // First written by the threads of the loop below (no serial zeroing pass).
  std::unique_ptr<double[]> value(new double[2 * length]);
  // The pairs are taken in chunks, each thread its chunks in increasing order, and every thread
  // lists the pairs it marks per share (so each of its lists is in table order); owner[chunk]
  // names the thread of each chunk, so a share's pairs can be read in table order afterwards.
  constexpr int kChunk = 256;
  const int chunks = (table.length + kChunk - 1) / kChunk;
  std::vector<int> owner(masked ? static_cast<std::size_t>(chunks) : 0);
  std::vector<std::vector<std::vector<int>>> listed(
      static_cast<std::size_t>(masked ? threads : 0),
      std::vector<std::vector<int>>(static_cast<std::size_t>(shares)));
  std::atomic<int> nextChunk{0};
  HYB_TRACE_BEGIN(tr, "dielValues");
#ifdef HYB_HAVE_OPENMP
#pragma omp parallel num_threads(threads) if (threads > 1)
#endif
  {
    int me = 0;
#ifdef HYB_HAVE_OPENMP
    me = omp_get_thread_num();
#endif
    std::vector<double> counted(static_cast<std::size_t>(shares), 0.0);
    for (int chunk; (chunk = nextChunk.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
      if (masked)
        owner[static_cast<std::size_t>(chunk)] = me;
      const int end = std::min(table.length, (chunk + 1) * kChunk);
      for (int s = chunk * kChunk; s < end; ++s) {
        const std::size_t is = static_cast<std::size_t>(s);
        const int a = table.first[is];
        const int b = table.second[is];
        Complex g = greenSmoothScalar(rule.pointsOf(a), rule.order, rule.weights, rule.pointsOf(b),
                                      rule.order, rule.weights, kRe, kIm, att);
        g.re += table.values[is];
        if (a != b) {
          const Complex c = greenPointScalar(rule.center(a), rule.center(b), kRe, kIm, att);
          g.re -= c.re;
          g.im -= c.im;
        }
        value[2 * is] = g.re;
        value[2 * is + 1] = g.im;
        if (masked) {
          std::uint64_t mask = 0;
          DielectricScatter<Sink> marker(shareOf.data(), mask, counted.data());
          term.scatter(a, b, g, a == b, marker);
          forEachBit(mask, [&](int share) {
            listed[static_cast<std::size_t>(me)][static_cast<std::size_t>(share)].push_back(s);
          });
        }
      }
    }
    HYB_TRACE_DONE(tr);
#ifdef HYB_HAVE_OPENMP
#pragma omp critical
#endif
    for (std::size_t i = 0; i < counted.size(); ++i)
      writes[i] += counted[i];
  }
  HYB_TRACE_END(tr);
  const auto scatter = [&](int s, DielectricScatter<Sink>& out) {
    const std::size_t is = static_cast<std::size_t>(s);
    term.scatter(table.first[is], table.second[is], Complex{value[2 * is], value[2 * is + 1]},
                 table.first[is] == table.second[is], out);
  };
  if (!masked) {
    DielectricScatter<Sink> out(z, metalCount, 0, unknowns);
    for (int s = 0; s < table.length; ++s)
      scatter(s, out);
    return;
  }
  // Each share on one thread, its pairs in table order (chunk by chunk, from the list of the
  // chunk's thread), so that every matrix entry receives its terms in the same order for any
  // number of threads.
  forEachShare(unknowns, shares, writes, writers, [&](int lo, int hi, int share) {
    DielectricScatter<Sink> out(z, metalCount, lo, hi);
    std::vector<std::size_t> at(listed.size(), 0);
    for (int chunk = 0; chunk < chunks; ++chunk) {
      const std::size_t t = static_cast<std::size_t>(owner[static_cast<std::size_t>(chunk)]);
      const std::vector<int>& list = listed[t][static_cast<std::size_t>(share)];
      const int end = (chunk + 1) * kChunk;
      for (std::size_t& i = at[t]; i < list.size() && list[i] < end; ++i)
        scatter(list[i], out);
    }
    // Only this share reads its lists: free them here, on the threads, not after the pass.
    for (std::vector<std::vector<int>>& mine : listed)
      std::vector<int>().swap(mine[static_cast<std::size_t>(share)]);
  });
}

// The Gram term of the tetrahedra gramTets[0..gramCount-1] (ascending; every tetrahedron when
// gramTets is null) and the listed pairs, added to the matrix or to a list.
template <typename Sink>
void dielectricCorrections(const DielectricGeom& geom, const MediumConstants& medium,
                           const FrequencyConstants& freq, std::size_t metalCount,
                           const int* gramTets, std::size_t gramCount, const PairTable& facePairs,
                           const PairTable& tetPairs, Sink& z) {
  const double kRe = freq.kRe;
  const double kIm = freq.kIm;

  // Gram term: V_t (TCn(t, a) . TC(t, b)) kappa_t / eps_t, the companion vector taken from the
  // slot of the smaller unknown.
  for (std::size_t k = 0; k < gramCount; ++k) {
    const std::size_t t = gramTets ? static_cast<std::size_t>(gramTets[k]) : k;
    const double er = medium.epsilonR[t];
    // Imaginary part of the complex relative permittivity Epsilon_r (1 - j tan_delta).
    const double ei = -(medium.tanDelta[t] * medium.epsilonR[t]);
    const double cr = geom.contrastReal[t];
    const double ci = geom.contrastImag[t];
    const double den = er * er + ei * ei;
    const Complex w = {(cr * er + ci * ei) / den, (ci * er - cr * ei) / den};
    const double vt = geom.volumeT[t];
    const int used = geom.tetUnknownCount[t];
    for (int a = 0; a < used; ++a) {
      const std::size_t sa = t * kBasisSlots + static_cast<std::size_t>(a);
      const int p = geom.tetUnknown[sa];
      for (int b = 0; b < used; ++b) {
        const std::size_t sb = t * kBasisSlots + static_cast<std::size_t>(b);
        const int q = geom.tetUnknown[sb];
        if (q < p)
          continue;
        const double d = vt * dot3(geom.basisTCn + 3 * sa, geom.basisTC + 3 * sb);
        z.add(metalCount + static_cast<std::size_t>(q), metalCount + static_cast<std::size_t>(p),
              d * w.re, d * w.im);
      }
    }
  }

  const FaceTerm faces{geom, freq.cStatic};
  const ElementRule faceRule{geom.faceCount, geom.centerF, geom.orderF, geom.pointsF, geom.wF};
  listedPairs(facePairs, faceRule, kRe, kIm, freq.attenuation, faces, z, metalCount,
              geom.unknownCount);
  const VolumeTerm volumes{geom, freq.cVolume};
  const ElementRule tetRule{geom.tetrahedronCount, geom.centerT, geom.orderT, geom.pointsT,
                            geom.wT};
  listedPairs(tetPairs, tetRule, kRe, kIm, freq.attenuation, volumes, z, metalCount,
              geom.unknownCount);
}

std::size_t allTetrahedra(const DielectricGeom& geom) {
  return static_cast<std::size_t>(geom.tetrahedronCount);
}

} // namespace

void fillDielectricBlock(const DielectricGeom& geom, const MediumConstants& medium,
                         const FrequencyConstants& freq, std::size_t metalCount, MomentMatrix& z) {
  // Distinct element pairs by the centroid rule, tile by tile down each block of columns of the
  // unknowns in locality order; each tile entry is stored at (larger, smaller unknown).
  const int nd = geom.unknownCount;
  const UnknownIncidence inc(geom);
  const std::vector<int> order = localityOrder(geom, inc);
  const DielectricCentroidFill centroid(geom, inc, freq);
  struct Scratch {
    DielectricTileScratch tile;
    std::vector<double> values;
  };
  forEachColumnBlock(
      nd, fillThreads(0.5 * nd * static_cast<double>(nd)),
      [&] {
        return Scratch{DielectricTileScratch(geom),
                       std::vector<double>(2 * kTileSize * kColumnBlock)};
      },
      [&](Scratch& scratch, int j0, int j1) {
        // The block writes into columns all over the body's part; its share of the pages is that
        // of the columns with its positions in the matrix's own numbering.
        z.prepareLower(metalCount, z.order(), metalCount + static_cast<std::size_t>(j0),
                       metalCount + static_cast<std::size_t>(j1));
        for (int i0 = j0; i0 < nd; i0 += kTileSize) {
          const int nr = std::min(nd - i0, kTileSize);
          const std::size_t ld = static_cast<std::size_t>(nr);
          const int* rows = order.data() + i0;
          const int* cols = order.data() + j0;
          centroid.block(rows, nr, cols, j1 - j0, i0 == j0, scratch.values.data(), ld,
                         scratch.tile);
          for (int j = 0; j < j1 - j0; ++j) {
            for (int i = i0 == j0 ? j : 0; i < nr; ++i) {
              const std::size_t p = static_cast<std::size_t>(std::max(rows[i], cols[j]));
              const std::size_t q = static_cast<std::size_t>(std::min(rows[i], cols[j]));
              const double* v = scratch.values.data() + 2 * (static_cast<std::size_t>(i) +
                                                             ld * static_cast<std::size_t>(j));
              z.re(metalCount + p, metalCount + q) = v[0];
              z.im(metalCount + p, metalCount + q) = v[1];
            }
          }
        }
      });

  dielectricCorrections(geom, medium, freq, metalCount, nullptr, allTetrahedra(geom),
                        geom.facePairs, geom.tetPairs, z);
}

void listDielectricCorrections(const DielectricGeom& geom, const MediumConstants& medium,
                               const FrequencyConstants& freq, std::size_t metalCount,
                               EntryList& out) {
  dielectricCorrections(geom, medium, freq, metalCount, nullptr, allTetrahedra(geom),
                        geom.facePairs, geom.tetPairs, out);
}

void addDielectricCorrections(const DielectricGeom& geom, const MediumConstants& medium,
                              const FrequencyConstants& freq, std::size_t metalCount,
                              const PairTable& facePairs, const PairTable& tetPairs,
                              EntrySink& out) {
  dielectricCorrections(geom, medium, freq, metalCount, nullptr, allTetrahedra(geom), facePairs,
                        tetPairs, out);
}

void addDielectricCorrections(const DielectricGeom& geom, const MediumConstants& medium,
                              const FrequencyConstants& freq, std::size_t metalCount,
                              const std::vector<int>& gramTets, const PairTable& facePairs,
                              const PairTable& tetPairs, EntrySink& out) {
  dielectricCorrections(geom, medium, freq, metalCount, gramTets.data(), gramTets.size(), facePairs,
                        tetPairs, out);
}

} // namespace hyb
