#include "far_field.hpp"

#include "dielectric_fields.hpp"

#include <algorithm>
#include <cmath>
#include <complex>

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

namespace hyb {

void addMetalRuleFarField(const MetalRuleSources& g, const double* iRe, const double* iIm,
                          double frequency, double c, double mu, const FarFieldDirections& dirs,
                          FarFieldPattern& out) {
  const std::size_t n = dirs.count, nq = g.orderM;
  if (n == 0 || g.edgeCount == 0)
    return;
  const double k = 2 * kPi * frequency / c;
  const double omega = 2 * kPi * frequency;
  // -j omega mu / (4 pi)
  const std::complex<double> scale(0, -omega * mu / (4 * kPi));
  for (std::size_t i = 0; i < n; ++i) {
    const double* rh = &dirs.rhat[3 * i];
    std::complex<double> f[3] = {0, 0, 0};
    for (std::size_t e = 0; e < g.edgeCount; ++e) {
      const std::complex<double> amp = std::complex<double>(iRe[e], iIm[e]) * (g.edgeLength[e] / 2);
      for (int side = 0; side < 2; ++side) {
        const std::size_t t = static_cast<std::size_t>(side == 0 ? g.triP[e] : g.triM[e]) - 1;
        const std::size_t v = static_cast<std::size_t>(side == 0 ? g.verP[e] : g.verM[e]) - 1;
        const double sign = side == 0 ? 1.0 : -1.0;
        for (std::size_t q = 0; q < nq; ++q) {
          const double* x = g.pointsM + 3 * (q + nq * t);
          const double* rho = g.pointsMRho + 3 * (q + nq * (v + 3 * t));
          const double arg = k * ((rh[0] * x[0] + rh[1] * x[1]) + rh[2] * x[2]);
          const std::complex<double> w =
              amp * (sign * g.wM[q]) * std::complex<double>(std::cos(arg), std::sin(arg));
          for (int a = 0; a < 3; ++a)
            f[a] += rho[a] * w;
        }
      }
    }
    for (std::complex<double>& x : f)
      x *= scale;
    const double* th = &dirs.that[3 * i];
    const double* ph = &dirs.phat[3 * i];
    const std::complex<double> ft = (f[0] * th[0] + f[1] * th[1]) + f[2] * th[2];
    const std::complex<double> fp = (f[0] * ph[0] + f[1] * ph[1]) + f[2] * ph[2];
    out.thetaRe[i] += ft.real();
    out.thetaIm[i] += ft.imag();
    out.phiRe[i] += fp.real();
    out.phiIm[i] += fp.imag();
  }
}

SphereRule sphereRule(int degree) {
  SphereRule r;
  r.degree = degree;
  const std::size_t n = static_cast<std::size_t>(degree) + 1;
  // Gauss-Legendre nodes by Newton's method on P_n from the Chebyshev-like first guesses.
  std::vector<double> x(n), wx(n);
  for (std::size_t i = 0; i < n; ++i) {
    double z = std::cos(kPi * (static_cast<double>(i) + 0.75) / (static_cast<double>(n) + 0.5));
    double dp = 1;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1, p1 = z;
      for (std::size_t j = 2; j <= n; ++j) {
        const double p2 = ((2.0 * j - 1) * z * p1 - (j - 1.0) * p0) / static_cast<double>(j);
        p0 = p1;
        p1 = p2;
      }
      dp = static_cast<double>(n) * (z * p1 - p0) / (z * z - 1);
      const double step = p1 / dp;
      z -= step;
      if (std::abs(step) < 1e-16)
        break;
    }
    x[n - 1 - i] = z;
    wx[n - 1 - i] = 2 / ((1 - z * z) * dp * dp);
  }
  const std::size_t m = 2 * n;
  for (std::size_t j = 0; j < m; ++j)
    for (std::size_t i = 0; i < n; ++i) {
      r.theta.push_back(std::acos(x[i]));
      r.phi.push_back(2 * kPi * static_cast<double>(j) / static_cast<double>(m));
      r.weight.push_back(wx[i] * (2 * kPi / static_cast<double>(m)));
    }
  return r;
}

int radiationRuleDegree(const std::vector<double>& points, double k) {
  const std::size_t n = points.size() / 3;
  double mean[3] = {0, 0, 0};
  for (std::size_t i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a)
      mean[a] += points[3 * i + a];
  for (double& m : mean)
    m /= static_cast<double>(n);
  double radius = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double s = 0;
    for (int a = 0; a < 3; ++a)
      s += (points[3 * i + a] - mean[a]) * (points[3 * i + a] - mean[a]);
    radius = std::max(radius, std::sqrt(s));
  }
  const double ka = k * radius * 1.05;
  const double degree = std::ceil(ka + 1.8 * std::pow(10.0, 2.0 / 3.0) * std::cbrt(ka));
  return std::max(4, static_cast<int>(degree));
}

double radiatedPower(const SphereRule& rule, const FarFieldPattern& f, double eta) {
  double sum = 0;
  for (std::size_t i = 0; i < rule.weight.size(); ++i)
    sum += rule.weight[i] * ((f.thetaRe[i] * f.thetaRe[i] + f.thetaIm[i] * f.thetaIm[i]) +
                             (f.phiRe[i] * f.phiRe[i] + f.phiIm[i] * f.phiIm[i]));
  return sum / (2 * eta);
}

} // namespace hyb
