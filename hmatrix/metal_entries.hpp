// Any entry of the metal block of the moment matrix (unscaled), computed on demand with the rules
// of the dense fill: the centroid rule for every triangle pair, replaced by the pair table's value
// for the pairs it lists. MomentEntries builds the whole scaled matrix's blocks on it.
#pragma once

#include "constants.hpp"
#include "low_rank.hpp"
#include "metal_geom.hpp"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace hyb::hmat {

class MetalEntries {
public:
  // `geom` and `freq` must outlive this object.
  void prepare(const MetalGeom& geom, const FrequencyConstants& freq, double omegaRe,
               double omegaIm);

  // Z(r, c) of the lower triangle (r and c swapped when r < c).
  Scalar entry(std::size_t r, std::size_t c) const;

private:
  // B(a, b) = cVector T(a, b) + cScalar g for row triangle `rowTri` (vertex a) and column
  // triangle `colTri` (vertex b), with every listed table entry applied as the dense fill does.
  void pairBlock(int rowTri, int colTri, Scalar* b) const;
  void centroidValues(int rowTri, int colTri, Scalar* t) const;

  const MetalGeom* geom_ = nullptr;
  const FrequencyConstants* freq_ = nullptr;
  Scalar jOmega_;
  std::unordered_map<std::uint64_t, std::vector<int>> table_; // (min, max) triangle pair -> entries
};

} // namespace hyb::hmat
