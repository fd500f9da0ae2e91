// The dielectric volume mesh (struct GEOM) as the assembly core reads it.
#pragma once

#include "arrays.hpp"
#include "constants.hpp"
#include "metal_geom.hpp"
#include "moment_matrix.hpp"

namespace hyb {

// Validated dielectric record of hybmat.
struct DielectricGeom {
  int tetrahedronCount = 0; // T
  int unknownCount = 0;     // Nd
};

// Adds the dielectric-dielectric block (rows and columns Nm..N-1, lower triangle).
void fillDielectricBlock(const DielectricGeom& geom, const MediumConstants& medium,
                         const FrequencyConstants& freq, std::size_t metalCount, MomentMatrix& z);

// Adds the metal-dielectric coupling (rows Nm..N-1, columns 0..Nm-1).
void fillCouplingBlocks(const MetalGeom& metal, const DielectricGeom& geom,
                        const FrequencyConstants& freq, std::size_t metalCount, MomentMatrix& z);

} // namespace hyb
