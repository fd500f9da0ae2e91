// The dielectric part of the excitation vector: the incident field of each tetrahedron tested with
// the constant basis vectors of its slots, weighted by volume and the real part of the contrast.
#pragma once

#include "arrays.hpp"

#include <vector>

namespace hyb {

// What bulkdrive reads of GEOM, and the field per tetrahedron (3 x Nt, imaginary part optional).
struct DielectricExcitationInput {
  double tetrahedraTotal = 0; // Nt
  double edgesTotal = 0;      // Nd, the length of the result
  RealArray edgesTNI, edgesTN, basisTC, volumeT, contrastReal;
  ComplexArray efield;
};

// The converted slot tables of the excitation.
struct ExcitationSlots {
  int tetrahedronCount = 0;
  int unknownCount = 0;
  std::vector<int> count;   // used slots per tetrahedron, 0..6
  std::vector<int> unknown; // 0-based unknown of slot a of tetrahedron t at 6 t + a
};

// Checks the counts, the lengths of every array against Nt, the used slots' unknowns against Nd,
// and converts the slot tables.
Status prepareDielectricExcitation(const DielectricExcitationInput& in, ExcitationSlots& out);

// V(i) = sum over tetrahedra t and used slots a holding i of
// Contrast_real(t) VolumeT(t) BasisTC(t, a) . E(t). eIm may be null (a real field); vRe and vIm
// receive Nd values each.
void dielectricExcitation(int nt, int nd, const int* slotCount, const int* slotUnknown,
                          const double* basisTC, const double* volumeT, const double* contrastReal,
                          const double* eRe, const double* eIm, double* vRe, double* vIm);

// The field argument that makes the excitation exact for lossy tetrahedra: dielectricExcitation
// weights by Re(kappa) only, so the field of every tetrahedron with Im(kappa) != 0 is multiplied
// by kappa / Re(kappa) in place (lossless ones are left as they are). A tetrahedron with
// Re(kappa) = 0 and Im(kappa) != 0 cannot be excited that way and is refused, naming it.
Status scaleFieldByContrast(int nt, const double* contrastReal, const double* contrastImag,
                            double* eRe, double* eIm);

} // namespace hyb
