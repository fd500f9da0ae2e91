// The complex symmetric moment matrix in hierarchical form: dense blocks near the diagonal,
// low-rank blocks U V^T where the two clusters are far apart, only the lower triangle stored.
#pragma once

#include "arrays.hpp"
#include "cluster_tree.hpp"
#include "low_rank.hpp"

#include <complex>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace hyb::hmat {

struct HBlock;

// How the compressed matrix stores its values. Single rounds the low-rank factors to float once a
// block's compression is done, and the dense blocks too when the tolerance is at least
// kSingleDenseTolerance; the products that read them still accumulate in double. Measured
// (BM_Precision: PEC sphere of 4,608 unknowns, head-phantom ball of 3,456, GMRES to a hundredth
// of the tolerance): rounding the factors moves the product by about 1e-9 of itself and the
// solve's error by at most 6 % at tolerance 1e-6; rounding the dense blocks moves the product by
// 2e-8, which leaves the error at tolerance 1e-4 unchanged (within 0.5 %) but at 1e-6 raises it
// from 3.2e-7 to 1.1e-6 (sphere) and from 7e-10 to 8.8e-6 (ball).
enum class Precision { Double, Single };
constexpr double kSingleDenseTolerance = 1e-4;

// "double" / "single": the names the front ends accept.
extern const char* const kPrecisionNames;
bool precisionFromName(const std::string& name, Precision& precision);
const char* precisionName(Precision precision);

// The admissibility parameter by default (HOptions::eta, where its measurements are).
constexpr double kDefaultEta = 8.0;

struct HOptions {
  // Far when min(diam) <= eta * distance of the two clusters' boxes. 4 rather than 2, measured
  // (4 threads, tolerance 1e-4): PEC sphere N 10,368 matrix 16.7 / 20.6 kB per unknown,
  // factorisation 14 / 44 s; head phantom N 11,232 58.3 / 64.3 kB, factorisation 266 / 351 s,
  // N 22,058 76.7 / 99.4 kB; the largest ranks about double (27 / 21, 57 / 31). 8 rather than 4
  // once the far blocks that ACA gives up on are stored as their truncated SVD (svdFar; shared
  // machine, whole solve of one plane wave, eta 8 / 4): head phantom N 13,380 matrix 53.2 / 60.0
  // kB per unknown, factor at 1e-2 65 / 88 s and 55.8 / 61.3 kB, GMRES 6 / 5 iterations, whole
  // solve 90 / 124 s, peak 2.12 / 2.33 GB; N 22,058 63.7 / 72.6 kB, factor 200 / 255 s, GMRES
  // 10 / 5 iterations, whole solve 255 / 308 s, peak 4.03 / 4.31 GB; PEC sphere N 18,270 17.1 /
  // 17.8 kB, factor 8.9 / 12.0 s and 13.8 / 15.2 kB, block-Jacobi GMRES 360 iterations both,
  // whole solve 14.2 / 17.4 s.
  double eta = kDefaultEta;
  std::size_t leafSize = 64; // largest cluster that is not split further
  double tolerance = 1e-4;   // relative Frobenius error of each compressed block
  // Bytes the compressed matrix may hold; build() refuses beyond them. 0: half the machine's
  // physical memory.
  double memoryBudget = 0;
  // Rank the memory estimate assumes for every far block; 0: the measured model (estimateMemory).
  std::size_t modelRank = 0;
  // Unknowns from this index on (in the original numbering) live on bodies (tetrahedra): the
  // estimate gives their far blocks about twice the rank of a surface's. The moment matrix numbers
  // its metal unknowns first; default: none.
  std::size_t firstBodyUnknown = static_cast<std::size_t>(-1);
  Precision precision = Precision::Double;
  // Whether the dense blocks are stored in float too (Single at a tolerance of at least
  // kSingleDenseTolerance).
  bool singleDense() const {
    return precision == Precision::Single && tolerance >= kSingleDenseTolerance;
  }
  // Relative tolerance of one far block (its rows and columns by their positions in the tree's
  // order), called from every thread; empty: `tolerance` for every block.
  std::function<double(const HBlock&)> blockTolerance;
  // After the compression, merge the low-rank blocks of a block-tree node into one where that
  // holds fewer values (hmatrix/coarsen.hpp). The blocks that may merge are compressed to
  // `coarsenShare` of their tolerance, the merge takes the rest.
  bool coarsen = false;
  double coarsenShare = 0.5;
  bool coarsenDense = true; // with `coarsen`: off-diagonal dense blocks merge with their siblings
  // A block about to be stored dense is stored as its truncated SVD at its tolerance where that
  // holds fewer values: a far block whose cross approximation gave up (`svdFar`) and, with
  // `svdNear`, an off-diagonal near block whose two clusters' boxes do not touch. Not with
  // `coarsen`, whose merges take the dense blocks whole. Measured (4 threads, tolerance 1e-4,
  // eta 4, leaf 64, shared machine): head phantom N 13,380 65.4 -> 60.0 kB per unknown,
  // compression 18.4 -> 22.1 s; PEC sphere N 18,270 18.4 -> 17.8 kB, 2.78 -> 2.44 s. The near
  // blocks add little (head 60.0, 46 blocks; sphere 17.6).
  bool svdFar = true;
  bool svdNear = false;
  // Called by build() on the calling thread as blocks are done (blocks done, blocks in all); may
  // be empty.
  std::function<void(std::size_t done, std::size_t total)> progress;
};

using SingleScalar = std::complex<float>;

struct HBlock {
  std::size_t row0 = 0, rows = 0; // positions in the cluster tree's order
  std::size_t col0 = 0, cols = 0;
  bool diagonal = false; // a leaf with itself: stored as a full square
  bool lowRank = false;
  bool single = false;       // the values are held in the *Single members below
  std::vector<Scalar> dense; // rows x cols, column-major (when not low-rank)
  LowRank factors;           // when low-rank (rows, cols and rank kept when single)
  // The same values rounded to float; `dense`, `factors.u` and `factors.v` are then empty.
  std::vector<SingleScalar> denseSingle, uSingle, vSingle;
  std::size_t values() const {
    return lowRank ? factors.values() : (single ? denseSingle.size() : dense.size());
  }
  std::size_t bytes() const { return values() * (single ? sizeof(SingleScalar) : sizeof(Scalar)); }
  // Rounds the stored values to float, freeing the double ones: the last step of a block.
  void roundToSingle();
  // The precision `options` store this block in.
  static bool storedSingle(bool lowRank, const HOptions& options) {
    return options.precision == Precision::Single && (lowRank || options.singleDense());
  }
  // The stored values in double whatever the storage, for readers that compute in double.
  std::vector<Scalar> denseInDouble() const;
  LowRank factorsInDouble() const;
};

struct MemoryEstimate {
  double bytes = 0;               // of the stored values, in the options' precision
  std::size_t rank = 0;           // the rank assumed for far blocks of surface unknowns alone
  std::size_t bodyRank = 0;       // and for those that meet body unknowns (0: none, or all do,
                                  // and `rank` is theirs)
  std::size_t denseValues = 0;    // complex values of the near blocks
  std::size_t lowRankValues = 0;  // complex values of the far blocks, min(mn, rank (m + n)) each
  std::size_t wholeFarValues = 0; // of those, the far blocks the model stores whole (dense)
};

// The budget that `options` names, in bytes (half the machine's memory when it names none).
double memoryBudgetBytes(const HOptions& options);
// "1.23 GiB", for messages about memory.
std::string gibibytes(double bytes);

// What the compressed matrix of this partition will hold, before any entry is computed: the near
// blocks whole; a far block of m x n at rank k, k (m + n), or whole when the cross approximation
// (run at a quarter of the tolerance, about 1.3 k) would reach m n / (m + n) and give up. The
// ranks, fitted to the stored blocks of metal spheres (k a = 5) and eps_r 4 and 41.5 balls, N 3,000
// to 22,000, leaf 64, eta 2 and 4, tolerance 1e-4 and 1e-3: 16 (33 on bodies) (d / 4)^1.5
// (eta / 2)^0.25 for d = log10(1 / tolerance) digits, and on bodies beyond eta 4 a further
// (eta / 4)^0.5 (head phantom N 13,380, eta 8: 0.92 of the stored bytes without it, 1.09 with it;
// PEC sphere N 18,270, eta 8: 1.22). The far blocks the model stores whole are stored as their
// truncated SVD where that holds fewer values (HOptions::svdFar): they are the estimate's margin
// (1.11-1.14 of the stored bytes at eta 2 and 4 on the head and the PEC sphere). `order` (the
// tree's, position to unknown) tells body blocks apart; without it every far block is a
// surface's.
MemoryEstimate estimateMemory(const std::vector<HBlock>& partition, const HOptions& options,
                              const std::vector<std::size_t>& order = {});
// "rank 19 assumed for the far blocks" (or "ranks 19 and 39 on bodies ..."), for messages.
std::string describeRanks(const MemoryEstimate& e);

struct HStats {
  std::size_t denseBlocks = 0, lowRankBlocks = 0, maxRank = 0;
  std::size_t storedValues = 0; // complex values held
  std::size_t storedBytes = 0;  // their bytes (8 a value in single precision, 16 in double)
  std::size_t entriesRead = 0;  // entries computed while compressing
  std::size_t restartsFromSamples = 0;
  std::size_t svdBlocks = 0;          // blocks stored as the truncated SVD of their dense values
  std::size_t svdNearBlocks = 0;      // of those, near blocks
  double svdSeconds = 0;              // the SVDs' time summed over the threads (tried or kept)
  std::size_t merges = 0;             // block-tree nodes whose one block replaced their children
  std::size_t valuesBeforeMerges = 0; // stored values before them
  double mergeSeconds = 0;            // time of the merges (part of build())
  double bytesPerUnknown(std::size_t n) const {
    return n ? static_cast<double>(storedBytes) / static_cast<double>(n) : 0;
  }
};

class HMatrix {
public:
  // Compresses the matrix whose entries `entries` returns (indices in the original numbering of
  // the basis functions that `tree` was built on). Blocks are compressed on all threads, each
  // alone, so the result is the same for every thread count. Refuses, before computing any entry,
  // when the estimate exceeds the memory budget, and stops with an error when the blocks actually
  // stored pass it (the rank model can be short).
  static Status build(const ClusterTree& tree, const EntryFunction& entries,
                      const HOptions& options, HMatrix& out);
  // The same, each block read through the reader `open` gives it (held while it is compressed).
  static Status build(const ClusterTree& tree, const BlockOpener& open, const HOptions& options,
                      HMatrix& out);

  std::size_t order() const { return order_.size(); }
  const std::vector<HBlock>& blocks() const { return blocks_; }
  const HStats& stats() const { return stats_; }
  const std::vector<std::size_t>& permutation() const { return order_; }

  // y = A x in the original numbering (complex symmetric: the stored lower blocks act as
  // themselves and as their transposes). The same bits for every thread count.
  void multiply(const Scalar* x, Scalar* y) const;

private:
  // The product's plan from the blocks as they stand; every change to blocks_ must be followed
  // by it.
  void prepareProduct();

  std::vector<std::size_t> order_;
  std::vector<HBlock> blocks_;
  std::vector<std::size_t> largestFirst_; // block indices by stored values: the product's order
  // A block's two parts of the product (A_b x_t, then A_b^T x_s unless diagonal) lie at these
  // offsets of one buffer of partsLength_ values.
  std::vector<std::size_t> rowPartAt_, colPartAt_;
  std::size_t partsLength_ = 0;
  // The parts that reach each run of kProductChunk positions, in the blocks' order:
  // runParts_[runStart_[c] .. runStart_[c + 1]) for run c.
  struct PartSpan {
    std::size_t offset, first, size; // buffer offset, first position, positions
  };
  std::vector<std::size_t> runStart_;
  std::vector<PartSpan> runParts_;
  HStats stats_;
};

// Whether the block of clusters s and t is far (compressed): min(diam) <= eta * distance > 0.
bool admissible(const Cluster& s, const Cluster& t, double eta);

// The partition into lower-triangle blocks alone (no entries computed): what build() compresses.
std::vector<HBlock> partitionBlocks(const ClusterTree& tree, const HOptions& options);

} // namespace hyb::hmat
