// Any entry of the metal block of the scaled moment matrix, computed on demand with the rules of
// the dense fill: the centroid rule for every triangle pair, replaced by the pair table's value
// for the pairs it lists. What the cross approximation reads, one row or column at a time.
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
  // `geom` and `freq` must outlive this object. The diagonal is computed here, once, for the
  // scaling d_i = |Z_ii|^(-1/2) that hybmat applies; a zero or non-finite diagonal entry is an
  // error naming the edge.
  Status prepare(const MetalGeom& geom, const FrequencyConstants& freq, double omegaRe,
                 double omegaIm, bool scaled);

  // Z(r, c) of the lower triangle (r and c swapped when r < c), scaled when prepare() said so.
  Scalar entry(std::size_t r, std::size_t c) const;
  void block(const std::size_t* rows, std::size_t nRows, const std::size_t* cols, std::size_t nCols,
             Scalar* out) const;
  EntryFunction function() const;

  const std::vector<double>& scale() const { return scale_; }

private:
  // B(a, b) = cVector T(a, b) + cScalar g for row triangle `rowTri` (vertex a) and column
  // triangle `colTri` (vertex b), with every listed table entry applied as the dense fill does.
  void pairBlock(int rowTri, int colTri, Scalar* b) const;
  void centroidValues(int rowTri, int colTri, Scalar* t) const;
  Scalar unscaled(std::size_t r, std::size_t c) const;

  const MetalGeom* geom_ = nullptr;
  const FrequencyConstants* freq_ = nullptr;
  Scalar jOmega_;
  std::unordered_map<std::uint64_t, std::vector<int>> table_; // (min, max) triangle pair -> entries
  std::vector<double> scale_;
};

} // namespace hyb::hmat
