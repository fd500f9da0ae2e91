#include "plane_wave.hpp"

#include <cmath>

namespace hyb {

namespace {
bool unitVector(const double* v, double* out) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!std::isfinite(n) || n == 0)
    return false;
  for (int i = 0; i < 3; ++i)
    out[i] = v[i] / n;
  return true;
}
} // namespace

Status makePlaneWave(const double direction[3], const double polarisation[3], double amplitude,
                     const std::string& name, PlaneWave& out) {
  if (!unitVector(direction, out.direction))
    return Status::error(name + ": the direction must be a finite non-zero 3-vector");
  double theta[3] = {1, 0, 0};
  const double* d = out.direction;
  if (!(std::abs(d[2]) > 1 - 1e-12)) {
    const double th = std::acos(d[2]);
    const double ph = std::atan2(d[1], d[0]);
    theta[0] = std::cos(th) * std::cos(ph);
    theta[1] = std::cos(th) * std::sin(ph);
    theta[2] = -std::sin(th);
  }
  if (!unitVector(polarisation ? polarisation : theta, out.polarisation))
    return Status::error(name + ": the polarisation must be a finite non-zero 3-vector");
  const double* k = out.direction;
  const double* p = out.polarisation;
  const double dot = k[0] * p[0] + k[1] * p[1] + k[2] * p[2];
  if (std::abs(dot) > 1e-9)
    return Status::error(name +
                         ": the polarisation must be orthogonal to the direction (khat . pol = " +
                         formatValue(dot) + ")");
  if (!std::isfinite(amplitude))
    return Status::error(name + ": the amplitude must be finite");
  out.amplitude = amplitude;
  return Status::ok();
}

void planeWaveField(const PlaneWave& wave, double k, const double* points, std::size_t n,
                    double* eRe, double* eIm) {
  const double* d = wave.direction;
  double scaled[3];
  for (int c = 0; c < 3; ++c)
    scaled[c] = wave.amplitude * wave.polarisation[c];
  for (std::size_t i = 0; i < n; ++i) {
    const double* r = points + 3 * i;
    const double phase = -k * ((d[0] * r[0] + d[1] * r[1]) + d[2] * r[2]);
    const double cr = std::cos(phase);
    const double ci = std::sin(phase);
    for (int c = 0; c < 3; ++c) {
      eRe[3 * i + c] = scaled[c] * cr;
      eIm[3 * i + c] = scaled[c] * ci;
    }
  }
}

} // namespace hyb
