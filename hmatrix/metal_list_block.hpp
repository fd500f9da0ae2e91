// Any block Z(rows, cols) of the metal part of the moment matrix (unscaled), rows and columns given
// as lists of edges: the tiled one-point rule of MetalCentroidFill on the block's own triangles,
// then the pair table's corrections, found through each triangle's listed neighbours. The same
// values as the dense fill; the cost grows with the block's size (a single row or column too).
// With the accurate rule (const.AccurateFill) the pairs beyond the table take the graded rule of
// the dense accurate fill (MetalMomentRule) instead of the one-point rule.
#pragma once

#include "accurate_fill.hpp"
#include "low_rank.hpp"
#include "metal_block.hpp"

#include <cstddef>
#include <memory>
#include <vector>

namespace hyb::hmat {

// Per-thread scratch of MetalListBlock::block.
struct MetalListScratch {
  explicit MetalListScratch(int triangleCount) : tile(triangleCount) {}
  MetalTileScratch tile;
  std::vector<int> colStart, colSlot; // the block columns on each local column triangle
  MomentTableBuffers moments;         // the accurate rule's tables
};

class MetalListBlock {
public:
  // Computes every table entry's correction once (on all threads), and with `accurate` the graded
  // rule's band. `geom` must outlive this object.
  MetalListBlock(const MetalGeom& geom, const FrequencyConstants& freq, double omegaRe,
                 double omegaIm, bool accurate = false);
  ~MetalListBlock();
  // Bytes held for the accurate rule (0 without it).
  std::size_t accurateBytes() const { return rule_ ? rule_->bytes() : 0; }

  // Writes Z(rows[i], cols[j]) to out[i + j ld], either side of the diagonal.
  void block(const std::size_t* rows, std::size_t nRows, const std::size_t* cols, std::size_t nCols,
             Scalar* out, std::size_t ld, MetalListScratch& scratch) const;

private:
  // The graded rule's values of the block before the table's corrections, from the Green table
  // that block() filled (over the columns' triangles when runsOverColumns).
  void accurateValues(const std::size_t* rows, std::size_t nRows, const std::size_t* cols,
                      std::size_t nCols, bool runsOverColumns, Scalar* out, std::size_t ld,
                      MetalListScratch& s) const;
  template <class Add>
  void addTableCorrections(const std::size_t* outer, std::size_t nOuter,
                           const LocalElements& innerElements, const std::vector<int>* innerLocal,
                           const std::size_t* inner, std::size_t nInner, MetalListScratch& s,
                           Add&& add) const;
  struct Neighbour {
    int triangle;  // the other triangle of the listed pair
    int entry;     // the table entry
    bool ownerIsJ; // the triangle whose list this is, is the entry's J (row) triangle
  };
  const MetalGeom& geom_;
  double kRe_, kIm_;
  Attenuation attenuation_;
  double omegaRe_, omegaIm_;
  Complex vector_, scalar_; // j omega cVector, j omega cScalar
  EdgeSides sides_;
  std::vector<TablePairBlock> corrections_; // one per table entry
  std::vector<std::size_t> neighbourStart_; // CSR by triangle
  std::vector<Neighbour> neighbours_;
  std::unique_ptr<MetalMomentRule> rule_; // the accurate rule, or null
};

} // namespace hyb::hmat
