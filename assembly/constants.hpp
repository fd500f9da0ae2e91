// Medium constants from the caller and the frequency constants derived from them once per call.
#pragma once

namespace hyb {

// pi as the system stores it everywhere: 3.1415926535898.
constexpr double kTwoPi = 6.2831853071796;
constexpr double kFourPi = 12.5663706143592;
constexpr double kInvFourPi = 0.07957747154594749;
constexpr double kInvEightPi = 0.039788735772973746;
constexpr double kInvSixteenPi = 0.019894367886486873;

// How the attenuation exp(kIm R) enters every Green's-function kernel: as its cubic Taylor
// polynomial (the default, exact on the real frequency axis) or as the exponential itself, which
// keeps natural resonances off the real axis where they are.
enum class Attenuation { CubicSeries, Exact };

struct MediumConstants {
  double epsilon = 0;               // background permittivity
  double mu = 0;                    // background permeability
  double c = 0;                     // speed of light in the background
  const double* epsilonR = nullptr; // relative permittivity per tetrahedron
  const double* tanDelta = nullptr; // loss tangent per tetrahedron
  Attenuation attenuation = Attenuation::CubicSeries;
};

struct Complex {
  double re = 0;
  double im = 0;
};

struct FrequencyConstants {
  double kRe = 0;   // Re k = omega_re / c
  double kIm = 0;   // Im k = omega_im / c
  Complex cVector;  // j omega mu / (16 pi)
  Complex cScalar;  // 1 / (j omega epsilon 4 pi)
  double cStatic = 0; // -1 / (4 pi epsilon)
  Complex cVolume;  // -mu omega^2 / (4 pi)
  Attenuation attenuation = Attenuation::CubicSeries;
};

FrequencyConstants computeFrequencyConstants(const MediumConstants& medium, double omegaRe,
                                             double omegaIm);

} // namespace hyb
