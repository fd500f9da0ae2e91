#include "constants.hpp"

namespace hyb {

FrequencyConstants computeFrequencyConstants(const MediumConstants& medium, double omegaRe,
                                             double omegaIm) {
  FrequencyConstants f;
  f.kRe = omegaRe / medium.c;
  f.kIm = omegaIm / medium.c;
  f.attenuation = medium.attenuation;
  f.cVector.re = medium.mu * omegaIm * (-kInvSixteenPi);
  f.cVector.im = medium.mu * omegaRe * kInvSixteenPi;
  const double w2 = omegaRe * omegaRe + omegaIm * omegaIm;
  const double s = -1.0 / (medium.epsilon * w2 * kFourPi);
  f.cScalar.re = s * omegaIm;
  f.cScalar.im = s * omegaRe;
  f.cStatic = -1.0 / (medium.epsilon * kFourPi);
  f.cVolume.re = medium.mu * (omegaRe * omegaRe - omegaIm * omegaIm) * (-kInvFourPi);
  f.cVolume.im = medium.mu * (2.0 * omegaIm * omegaRe) * (-kInvFourPi);
  return f;
}

} // namespace hyb
