// Any block of the whole scaled moment matrix (metal rows first, then the dielectric unknowns),
// computed on demand with the fill's own rules: the tile primitives of the metal block (on edge
// lists), of the dielectric block and of the coupling, and the near-pair corrections (Gram term,
// tetrahedron, face, triangle-tetrahedron and triangle-face tables) indexed by unknown pair.
#pragma once

#include "dielectric_tiles.hpp"
#include "metal_list_block.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace hyb::hmat {

class MomentEntries {
public:
  MomentEntries();
  ~MomentEntries();

  // Either record may be null. The records, `medium` and `freq` must outlive this object. The
  // diagonal is computed here for the scaling d_i = |Z_ii|^(-1/2); a zero or non-finite diagonal
  // entry is an error naming the unknown.
  // `progress` (optional) hears (done, total) on the calling thread while the near-pair
  // corrections of a body are summed (the long part: hundreds of sums per unknown), `total`
  // estimated from the pair tables and reached only at the end.
  Status prepare(const MetalGeom* metal, const DielectricGeom* dielectric,
                 const MediumConstants& medium, const FrequencyConstants& freq, double omegaRe,
                 double omegaIm, bool scaled,
                 const std::function<void(std::size_t, std::size_t)>& progress = {});

  // What the sums of the near-pair corrections hold once prepared (their hash map's nodes and
  // buckets), for the memory check of the caller.
  double correctionBytes() const;

  std::size_t order() const { return nm_ + nd_; }
  // Z(r, c) (symmetric: either order), scaled when prepare() said so.
  Scalar entry(std::size_t r, std::size_t c) const;
  // Z(rows[i], cols[j]) to out[i + j nRows]; safe to call from several threads at once.
  void block(const std::size_t* rows, std::size_t nRows, const std::size_t* cols, std::size_t nCols,
             Scalar* out) const;
  EntryFunction function() const;
  const std::vector<double>& scale() const { return scale_; }

private:
  struct Scratch;
  void unscaledBlock(const std::size_t* rows, std::size_t nRows, const std::size_t* cols,
                     std::size_t nCols, Scalar* out) const;
  std::unique_ptr<Scratch> takeScratch() const;
  void giveScratch(std::unique_ptr<Scratch> s) const;

  std::size_t nm_ = 0, nd_ = 0;
  const MetalGeom* metal_ = nullptr;
  const DielectricGeom* dielectric_ = nullptr;
  std::unique_ptr<MetalListBlock> metalFill_;
  std::unique_ptr<UnknownIncidence> incidence_;
  std::unique_ptr<DielectricCentroidFill> dielectricFill_;
  std::unique_ptr<CouplingCentroidFill> couplingFill_;
  // Sum of the corrections of the lower-triangle entry (r, c), key r * N + c.
  std::unordered_map<std::uint64_t, Scalar> corrections_;
  std::vector<double> scale_;
  mutable std::mutex scratchLock_;
  mutable std::vector<std::unique_ptr<Scratch>> scratchPool_;
};

} // namespace hyb::hmat
