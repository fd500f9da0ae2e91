// Any block Z(rows, cols) of the metal part of the moment matrix (unscaled), rows and columns given
// as lists of edges: the tiled one-point rule of MetalCentroidFill on the block's own triangles,
// then the pair table's corrections, found through each triangle's listed neighbours. The same
// values as the dense fill; the cost grows with the block's size (a single row or column too).
#pragma once

#include "low_rank.hpp"
#include "metal_block.hpp"

#include <cstddef>
#include <vector>

namespace hyb::hmat {

// Per-thread scratch of MetalListBlock::block.
struct MetalListScratch {
  explicit MetalListScratch(int triangleCount) : tile(triangleCount) {}
  MetalTileScratch tile;
  std::vector<int> colStart, colSlot; // the block columns on each local column triangle
};

class MetalListBlock {
public:
  // Computes every table entry's correction once (on all threads). `geom` must outlive this
  // object.
  MetalListBlock(const MetalGeom& geom, const FrequencyConstants& freq, double omegaRe,
                 double omegaIm);

  // Writes Z(rows[i], cols[j]) to out[i + j ld], either side of the diagonal.
  void block(const std::size_t* rows, std::size_t nRows, const std::size_t* cols, std::size_t nCols,
             Scalar* out, std::size_t ld, MetalListScratch& scratch) const;

private:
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
};

} // namespace hyb::hmat
