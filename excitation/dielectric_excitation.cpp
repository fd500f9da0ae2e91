#include "dielectric_excitation.hpp"

#include "dielectric_geom.hpp"

namespace hyb {

Status prepareDielectricExcitation(const DielectricExcitationInput& in, ExcitationSlots& out) {
  out = ExcitationSlots();
  int nt = 0;
  int nd = 0;
  HYB_RETURN_IF_ERROR(readCount(in.tetrahedraTotal, "GEOM.TetrahedraTotal", kMaxCount, nt));
  HYB_RETURN_IF_ERROR(readCount(in.edgesTotal, "GEOM.EdgesTotal", kMaxCount, nd));
  // Nd is tied to no array of GEOM: only the memory bounds the complex Nd x 1 result.
  HYB_RETURN_IF_ERROR(requireMemory(2 * static_cast<std::size_t>(nd), "GEOM.EdgesTotal",
                                    in.edgesTotal, "a complex result"));
  const std::size_t t = static_cast<std::size_t>(nt);
  const std::string perTet = "TetrahedraTotal = " + std::to_string(nt);
  HYB_RETURN_IF_ERROR(requireLength({in.efield.re, in.efield.rows, in.efield.cols}, 3 * t,
                                    "EfieldD", "3 x " + perTet));
  HYB_RETURN_IF_ERROR(readSlots(in.edgesTNI, in.edgesTN, nt, nd, "tetrahedron", "GEOM.EdgesTNI",
                                "GEOM.EdgesTN", out.count, out.unknown));
  HYB_RETURN_IF_ERROR(requireLength(in.basisTC, 18 * t, "GEOM.BasisTC", "3 x 6 x " + perTet));
  HYB_RETURN_IF_ERROR(requireLength(in.volumeT, t, "GEOM.VolumeT", perTet));
  HYB_RETURN_IF_ERROR(requireLength(in.contrastReal, t, "GEOM.Contrast_real", perTet));
  out.tetrahedronCount = nt;
  out.unknownCount = nd;
  return Status::ok();
}

void dielectricExcitation(int nt, int nd, const int* slotCount, const int* slotUnknown,
                          const double* basisTC, const double* volumeT, const double* contrastReal,
                          const double* eRe, const double* eIm, double* vRe, double* vIm) {
  for (int i = 0; i < nd; ++i) {
    vRe[i] = 0;
    vIm[i] = 0;
  }
  const double zero[3] = {0, 0, 0};
  for (std::size_t t = 0; t < static_cast<std::size_t>(nt); ++t) {
    const double* er = eRe + 3 * t;
    const double* ei = eIm ? eIm + 3 * t : zero;
    const double vol = volumeT[t];
    double pRe[kBasisSlots];
    double pIm[kBasisSlots];
    for (int j = 0; j < kBasisSlots; ++j) {
      const double* b = basisTC + 18 * t + 3 * static_cast<std::size_t>(j);
      pRe[j] = ((b[0] * er[0] + b[1] * er[1]) + b[2] * er[2]) * vol;
      pIm[j] = ((b[0] * ei[0] + b[1] * ei[1]) + b[2] * ei[2]) * vol;
    }
    const double kappa = contrastReal[t];
    for (int j = 0; j < slotCount[t]; ++j) {
      const int i = slotUnknown[kBasisSlots * t + static_cast<std::size_t>(j)];
      vRe[i] = pRe[j] * kappa + vRe[i];
      vIm[i] = pIm[j] * kappa + vIm[i];
    }
  }
}

Status scaleFieldByContrast(int nt, const double* contrastReal, const double* contrastImag,
                            double* eRe, double* eIm) {
  for (std::size_t t = 0; t < static_cast<std::size_t>(nt); ++t) {
    const double kr = contrastReal[t];
    const double ki = contrastImag[t];
    if (ki == 0) continue;
    if (kr == 0)
      return Status::error("tetrahedron " + std::to_string(t + 1) +
                           " has Re(kappa) = 0 and Im(kappa) != 0: its field cannot be weighted");
    const double sr = kr / kr;
    const double si = ki / kr;
    for (std::size_t c = 3 * t; c < 3 * t + 3; ++c) {
      const double er = eRe[c];
      const double ei = eIm[c];
      eRe[c] = er * sr - ei * si;
      eIm[c] = er * si + ei * sr;
    }
  }
  return Status::ok();
}

} // namespace hyb
