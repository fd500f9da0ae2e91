// The incident plane wave E0 pol exp(-j k khat . r) (time dependence exp(+j omega t)) sampled at
// points, with the same arithmetic as the toolkit's plane_wave, so that a job run and a script
// give the same excitation bits.
#pragma once

#include "arrays.hpp"

#include <cstddef>

namespace hyb {

struct PlaneWave {
  double direction[3] = {0, 0, 1};    // khat, unit
  double polarisation[3] = {1, 0, 0}; // pol, unit, orthogonal to khat
  double amplitude = 1;               // E0 in V/m
};

// Normalises the direction of propagation and the polarisation; a null polarisation takes the
// theta unit vector of the direction (x for a direction within 1e-12 of +-z). Zero or non-finite
// vectors, a polarisation that is not orthogonal to the direction (|khat . pol| > 1e-9 after
// normalising) and a non-finite amplitude are refused with a message naming `name`.
Status makePlaneWave(const double direction[3], const double polarisation[3], double amplitude,
                     const std::string& name, PlaneWave& out);

// E at the n points (3 x n, column-major) for the wavenumber k (rad/m): eRe and eIm receive 3 n
// values each.
void planeWaveField(const PlaneWave& wave, double k, const double* points, std::size_t n,
                    double* eRe, double* eIm);

} // namespace hyb
