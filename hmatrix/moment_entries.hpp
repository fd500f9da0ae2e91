// Any block of the whole scaled moment matrix (metal rows first, then the dielectric unknowns),
// computed on demand with the fill's own rules: the tile primitives of the metal block (on edge
// lists), of the dielectric block and of the coupling, and the near-pair corrections (Gram term,
// tetrahedron, face, triangle-tetrahedron and triangle-face tables) computed for each block from
// the table entries of its rows' and columns' elements, added in the fill's order. Nothing of
// size N^2 or of the corrections themselves is held: the tables indexed by element, 8 bytes per
// table entry.
#pragma once

#include "dielectric_tiles.hpp"
#include "metal_list_block.hpp"

#include <memory>
#include <mutex>

namespace hyb {
class CouplingRule;
}

namespace hyb::hmat {

struct NearLists;
struct NearScratch;

// The entries of a pair table by element: entry[start[e] .. start[e + 1]) are the (ascending)
// entries whose chosen side names element e, other[] the element on their other side (e itself
// for an entry of e with e), beside them so that a walk over e's entries reads no table.
struct ElementPairs {
  std::vector<std::size_t> start;
  std::vector<int> entry, other;
  // By the first element of each entry and, with `both`, by the second too (a self entry once).
  void build(const PairTable& table, int elements, bool both);
  // By the second element of each entry.
  void buildBySecond(const PairTable& table, int elements);
  std::size_t bytes() const { return 8 * start.size() + 4 * (entry.size() + other.size()); }
};

// With medium.accurateFill the metal and the coupling blocks take the graded rules of the dense
// accurate fill.
class MomentEntries {
public:
  MomentEntries();
  ~MomentEntries();

  // Either record may be null. The records and the arrays that `medium` names must outlive this
  // object (`medium` and `freq` themselves are copied). The diagonal is computed here for the
  // scaling d_i = |Z_ii|^(-1/2); a zero or non-finite diagonal entry is an error naming the
  // unknown.
  Status prepare(const MetalGeom* metal, const DielectricGeom* dielectric,
                 const MediumConstants& medium, const FrequencyConstants& freq, double omegaRe,
                 double omegaIm, bool scaled);

  std::size_t order() const { return nm_ + nd_; }
  // Z(r, c) (symmetric: either order), scaled when prepare() said so.
  Scalar entry(std::size_t r, std::size_t c) const;
  // Z(rows[i], cols[j]) to out[i + j nRows]; safe to call from several threads at once.
  void block(const std::size_t* rows, std::size_t nRows, const std::size_t* cols, std::size_t nCols,
             Scalar* out) const;
  EntryFunction function() const;
  // Readers of single blocks with the same values as block(): each finds its block's near pairs
  // once, when opened, and reads its rows and columns from that list.
  BlockOpener opener() const;
  const std::vector<double>& scale() const { return scale_; }
  // How many entries of the four near-pair tables (tetrahedron, face, triangle-tetrahedron,
  // triangle-face) reach the block rows x cols, i.e. correct some of its entries.
  std::size_t nearPairs(const std::size_t* rows, std::size_t nRows, const std::size_t* cols,
                        std::size_t nCols) const;
  // Bytes of the index that finds a block's near pairs (with the unknowns' boxes).
  std::size_t indexBytes() const;
  // Bytes of the metal blocks' accurate rule (0 without it).
  std::size_t metalAccurateBytes() const;

private:
  struct Scratch;
  class Reader;
  void unscaledBlock(const std::size_t* rows, std::size_t nRows, const std::size_t* cols,
                     std::size_t nCols, Scalar* out) const;
  // The block's values by the one-point rules alone (metal, dielectric, coupling).
  void onePointBlock(const std::size_t* rows, std::size_t nRows, const std::size_t* cols,
                     std::size_t nCols, Scratch& s, Scalar* out) const;
  void applyScale(const std::size_t* rows, std::size_t nRows, const std::size_t* cols,
                  std::size_t nCols, Scalar* out) const;
  // The unknowns' boxes and the tables' reach (box_, reach2_).
  void prepareBoxes();
  // Whether the rows' and columns' boxes lie farther apart than the reach.
  bool beyondReach(const std::size_t* rows, std::size_t nRows, const std::size_t* cols,
                   std::size_t nCols) const;
  // Collects in `found` the table entries that reach rows x cols (ascending, per table); s keeps
  // the marks of the rows' (side 0) and columns' (side 1) elements until its next search.
  void findNearPairs(const std::size_t* rows, std::size_t nRows, const std::size_t* cols,
                     std::size_t nCols, NearScratch& s, NearLists& found) const;
  // Adds to out the corrections of the entries `found` (those that reach rows x cols).
  void addCorrections(const std::size_t* rows, std::size_t nRows, const std::size_t* cols,
                      std::size_t nCols, const NearLists& found, NearScratch& s, Scalar* out) const;
  // Adds the coupling's graded rule (band and moment expansion, with medium.accurateFill) of the
  // block's triangles with its tetrahedra and faces.
  void addGradedCoupling(const std::size_t* rows, std::size_t nRows, const std::size_t* cols,
                         std::size_t nCols, NearScratch& s, Scalar* out) const;
  std::unique_ptr<Scratch> takeScratch() const;
  void giveScratch(std::unique_ptr<Scratch> s) const;

  std::size_t nm_ = 0, nd_ = 0;
  const MetalGeom* metal_ = nullptr;
  const DielectricGeom* dielectric_ = nullptr;
  std::unique_ptr<MetalListBlock> metalFill_;
  std::unique_ptr<UnknownIncidence> incidence_;
  std::unique_ptr<DielectricCentroidFill> dielectricFill_;
  std::unique_ptr<CouplingCentroidFill> couplingFill_;
  std::unique_ptr<CouplingRule> couplingRule_; // with medium.accurateFill, metal and a body
  // Copies: the corrections of a block are computed whenever it is read (the arrays that medium_
  // names belong to the caller, as the records do).
  MediumConstants medium_;
  FrequencyConstants freq_;
  // The near-pair tables by element: the tetrahedron and face tables by both of their elements,
  // the coupling tables by triangle and by tetrahedron or face.
  ElementPairs tetPairsOf_, facePairsOf_, triTetByTriangle_, triTetByTet_, triFaceByTriangle_,
      triFaceByFace_;
  // Per unknown, the box (lo x y z, hi x y z) of one point of each of its elements (the centre
  // of each tetrahedron and face, the centroid of each metal triangle when a coupling table
  // exists), and the largest squared distance between the points of the two elements of any listed
  // pair: a block whose rows' and columns' boxes lie farther apart than that meets no listed pair.
  std::vector<double> box_;
  double reach2_ = 0;
  std::vector<double> scale_;
  mutable std::mutex scratchLock_;
  mutable std::vector<std::unique_ptr<Scratch>> scratchPool_;
};

} // namespace hyb::hmat
