#include "far_field.hpp"

#include "dielectric_fields.hpp"

#include <algorithm>
#include <cmath>

namespace hyb {

namespace {
constexpr double kPi = 3.141592653589793;
} // namespace

FarFieldDirections farFieldDirections(const double* theta, const double* phi, std::size_t n) {
  FarFieldDirections d;
  d.count = n;
  d.rhat.resize(3 * n);
  d.that.resize(3 * n);
  d.phat.resize(3 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const double st = std::sin(theta[i]), ct = std::cos(theta[i]);
    const double sp = std::sin(phi[i]), cp = std::cos(phi[i]);
    d.rhat[3 * i] = st * cp;
    d.rhat[3 * i + 1] = st * sp;
    d.rhat[3 * i + 2] = ct;
    d.that[3 * i] = ct * cp;
    d.that[3 * i + 1] = ct * sp;
    d.that[3 * i + 2] = -st;
    d.phat[3 * i] = -sp;
    d.phat[3 * i + 1] = cp;
    d.phat[3 * i + 2] = 0;
  }
  return d;
}

void FarFieldPattern::reset(std::size_t n) {
  thetaRe.assign(n, 0.0);
  thetaIm.assign(n, 0.0);
  phiRe.assign(n, 0.0);
  phiIm.assign(n, 0.0);
}

double farFieldDistance(const FieldGeom& geom, double frequency, double c) {
  const std::size_t nt = static_cast<std::size_t>(geom.triangleCount);
  double mean[3] = {0, 0, 0};
  for (std::size_t t = 0; t < nt; ++t)
    for (int k = 0; k < 3; ++k)
      mean[k] += geom.pointsFC[3 * t + k];
  for (double& m : mean)
    m /= static_cast<double>(nt);
  double size = 0;
  for (std::size_t t = 0; t < nt; ++t) {
    double s = 0;
    for (int k = 0; k < 3; ++k) {
      const double d = geom.pointsFC[3 * t + k] - mean[k];
      s += d * d;
    }
    size = std::max(size, std::sqrt(s));
  }
  return 1e6 * std::max(size, c / frequency);
}

void addMetalFarField(const FieldGeom& geom, const double* iRe, const double* iIm, double frequency,
                      double c, double epsilon, const FarFieldDirections& dirs,
                      FarFieldPattern& out) {
  const std::size_t n = dirs.count;
  if (n == 0 || geom.triangleCount == 0)
    return;
  const double r = farFieldDistance(geom, frequency, c);
  const double k = 2 * kPi * frequency / c;
  std::vector<double> points(3 * n);
  for (std::size_t i = 0; i < 3 * n; ++i)
    points[i] = r * dirs.rhat[i];
  std::vector<double> poynting(3 * n), eRe(3 * n), eIm(3 * n), hRe(3 * n), hIm(3 * n);
  FieldResults res{poynting.data(), eRe.data(), eIm.data(), hRe.data(), hIm.data()};
  metalFields(geom, iRe, iIm, n, points.data(), computeFieldConstants(frequency, c, epsilon, 1),
              res);
  // R exp(j k R), then F = E times it and its projections.
  const double kr = k * r;
  const double wr = r * std::cos(kr);
  const double wi = r * std::sin(kr);
  for (std::size_t i = 0; i < n; ++i) {
    double fr[3], fi[3];
    for (int c3 = 0; c3 < 3; ++c3) {
      const double a = eRe[3 * i + c3], b = eIm[3 * i + c3];
      fr[c3] = a * wr - b * wi;
      fi[c3] = a * wi + b * wr;
    }
    const double* t = &dirs.that[3 * i];
    const double* p = &dirs.phat[3 * i];
    out.thetaRe[i] += (fr[0] * t[0] + fr[1] * t[1]) + fr[2] * t[2];
    out.thetaIm[i] += (fi[0] * t[0] + fi[1] * t[1]) + fi[2] * t[2];
    out.phiRe[i] += (fr[0] * p[0] + fr[1] * p[1]) + fr[2] * p[2];
    out.phiIm[i] += (fi[0] * p[0] + fi[1] * p[1]) + fi[2] * p[2];
  }
}

void addMetalFarFieldRule(const FieldGeom& geom, int points, const double* pointsM,
                          const double* pointsMRho, const double* wM, const double* iRe,
                          const double* iIm, double frequency, double c, double mu,
                          const FarFieldDirections& dirs, FarFieldPattern& out) {
  const std::size_t n = dirs.count;
  const std::size_t nt = static_cast<std::size_t>(geom.triangleCount);
  const std::size_t m = static_cast<std::size_t>(points);
  if (n == 0 || nt == 0)
    return;
  const double k = 2 * kPi * frequency / c;
  const double scale = 2 * kPi * frequency * mu / (4 * kPi); // omega mu / (4 pi)
  const EdgeIncidence& inc = geom.incidence;
  std::vector<double> cosPhase(m * nt), sinPhase(m * nt);
  for (std::size_t i = 0; i < n; ++i) {
    const double* rhat = &dirs.rhat[3 * i];
    for (std::size_t q = 0; q < m * nt; ++q) {
      const double* x = pointsM + 3 * q;
      const double phase = k * ((rhat[0] * x[0] + rhat[1] * x[1]) + rhat[2] * x[2]);
      cosPhase[q] = std::cos(phase);
      sinPhase[q] = std::sin(phase);
    }
    double sRe[3] = {0, 0, 0}, sIm[3] = {0, 0, 0};
    for (std::size_t e = 0; e < static_cast<std::size_t>(geom.edgeCount); ++e) {
      const double half = 0.5 * geom.edgeLength[e];
      const double aRe = half * iRe[e], aIm = half * iIm[e];
      for (int side = 0; side < 2; ++side) {
        const std::size_t t = static_cast<std::size_t>(side == 0 ? inc.plusTriangle[e]
                                                                 : inc.minusTriangle[e]);
        const std::size_t v = static_cast<std::size_t>(side == 0 ? inc.plusVertex[e]
                                                                 : inc.minusVertex[e]);
        const double sign = side == 0 ? 1.0 : -1.0;
        const double* rho = pointsMRho + 3 * m * (3 * t + v);
        for (std::size_t q = 0; q < m; ++q) {
          const double w = sign * wM[q];
          const double pr = cosPhase[m * t + q], pi = sinPhase[m * t + q];
          // (aRe + j aIm) w (pr + j pi) rho_q
          const double re = w * (aRe * pr - aIm * pi), im = w * (aRe * pi + aIm * pr);
          for (int c3 = 0; c3 < 3; ++c3) {
            sRe[c3] += re * rho[3 * q + static_cast<std::size_t>(c3)];
            sIm[c3] += im * rho[3 * q + static_cast<std::size_t>(c3)];
          }
        }
      }
    }
    // F = -j omega mu / (4 pi) S
    double fr[3], fi[3];
    for (int c3 = 0; c3 < 3; ++c3) {
      fr[c3] = scale * sIm[c3];
      fi[c3] = -scale * sRe[c3];
    }
    const double* t = &dirs.that[3 * i];
    const double* p = &dirs.phat[3 * i];
    out.thetaRe[i] += (fr[0] * t[0] + fr[1] * t[1]) + fr[2] * t[2];
    out.thetaIm[i] += (fi[0] * t[0] + fi[1] * t[1]) + fi[2] * t[2];
    out.phiRe[i] += (fr[0] * p[0] + fr[1] * p[1]) + fr[2] * p[2];
    out.phiIm[i] += (fi[0] * p[0] + fi[1] * p[1]) + fi[2] * p[2];
  }
}

void addDielectricFarField(const DielectricGeom& geom, const double* xRe, const double* xIm,
                           double frequency, double c, double epsilon,
                           const FarFieldDirections& dirs, FarFieldPattern& out) {
  const std::size_t n = dirs.count;
  const std::size_t nt = static_cast<std::size_t>(geom.tetrahedronCount);
  if (n == 0 || nt == 0)
    return;
  const std::size_t nq = static_cast<std::size_t>(geom.orderT);
  const TetrahedronFields tf = dielectricFields(geom, xRe, xIm);
  std::vector<double> polRe(3 * nt), polIm(3 * nt);
  for (std::size_t i = 0; i < 3 * nt; ++i) {
    polRe[i] = tf.polarisation[i].real();
    polIm[i] = tf.polarisation[i].imag();
  }
  const double k = 2 * kPi * frequency / c;
  const double scale = k * k / (4 * kPi * epsilon);
  for (std::size_t i = 0; i < n; ++i) {
    const double* rh = &dirs.rhat[3 * i];
    double mr[3] = {0, 0, 0}, mi[3] = {0, 0, 0};
    for (std::size_t t = 0; t < nt; ++t) {
      for (std::size_t q = 0; q < nq; ++q) {
        const double* x = geom.pointsT + 3 * (nq * t + q);
        const double w = geom.wT[q] * geom.volumeT[t];
        const double arg = k * ((rh[0] * x[0] + rh[1] * x[1]) + rh[2] * x[2]);
        const double pr = std::cos(arg) * w, pi = std::sin(arg) * w;
        for (int c3 = 0; c3 < 3; ++c3) {
          const double a = polRe[3 * t + c3], b = polIm[3 * t + c3];
          mr[c3] += a * pr - b * pi;
          mi[c3] += a * pi + b * pr;
        }
      }
    }
    const double* th = &dirs.that[3 * i];
    const double* ph = &dirs.phat[3 * i];
    out.thetaRe[i] += scale * ((mr[0] * th[0] + mr[1] * th[1]) + mr[2] * th[2]);
    out.thetaIm[i] += scale * ((mi[0] * th[0] + mi[1] * th[1]) + mi[2] * th[2]);
    out.phiRe[i] += scale * ((mr[0] * ph[0] + mr[1] * ph[1]) + mr[2] * ph[2]);
    out.phiIm[i] += scale * ((mi[0] * ph[0] + mi[1] * ph[1]) + mi[2] * ph[2]);
  }
}

} // namespace hyb
