#include "dielectric_fields.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace hyb {

namespace {
constexpr double kPi = 3.141592653589793;

void cross(const double* a, const double* b, double* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
double dot(const double* a, const double* b) {
  return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2];
}
} // namespace

TetrahedronFields dielectricFields(const DielectricGeom& geom, const double* xRe, const double* xIm,
                                   double epsilon, const double* epsilonR, const double* tanDelta) {
  const std::size_t nt = static_cast<std::size_t>(geom.tetrahedronCount);
  TetrahedronFields f;
  f.d.assign(3 * nt, 0.0);
  f.polarisation.assign(3 * nt, 0.0);
  if (epsilonR)
    f.e.assign(3 * nt, 0.0);
  for (std::size_t t = 0; t < nt; ++t) {
    for (int s = 0; s < geom.tetUnknownCount[t]; ++s) {
      const std::size_t u = static_cast<std::size_t>(geom.tetUnknown[kBasisSlots * t + s]);
      const double* b = geom.basisTC + 18 * t + 3 * static_cast<std::size_t>(s);
      for (int c = 0; c < 3; ++c)
        f.d[3 * t + c] += complexd(b[c] * xRe[u], b[c] * xIm[u]);
    }
    const complexd kappa(geom.contrastReal[t], geom.contrastImag[t]);
    for (int c = 0; c < 3; ++c)
      f.polarisation[3 * t + c] = f.d[3 * t + c] * kappa;
    if (epsilonR) {
      const complexd epsc = epsilonR[t] * complexd(1, -tanDelta[t]);
      for (int c = 0; c < 3; ++c)
        f.e[3 * t + c] = f.d[3 * t + c] / (epsilon * epsc);
    }
  }
  return f;
}

void addDipoleField(const complexd* p, const double* sources, std::size_t q, const double* points,
                    std::size_t m, double k, double epsilon, double c, complexd* e, complexd* h) {
  const double k2 = k * k;
  const double ce = 1 / (4 * kPi * epsilon);
  const double ch = c * k2 / (4 * kPi);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < m; ++i) {
    const double* x = points + 3 * i;
    complexd se[3] = {0.0, 0.0, 0.0}, sh[3] = {0.0, 0.0, 0.0};
    for (std::size_t j = 0; j < q; ++j) {
      const double* s = sources + 3 * j;
      const double dx = x[0] - s[0], dy = x[1] - s[1], dz = x[2] - s[2];
      double r = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (r < 1e-12)
        r = nan;
      const double n[3] = {dx / r, dy / r, dz / r};
      const double kr = k * r;
      const complexd ph(std::cos(kr), -std::sin(kr));
      const complexd* pj = p + 3 * j;
      const complexd np = (n[0] * pj[0] + n[1] * pj[1]) + n[2] * pj[2];
      const complexd a = k2 / r * ph;
      const complexd b = complexd(1 / std::pow(r, 3), k / std::pow(r, 2)) * ph;
      for (int cc = 0; cc < 3; ++cc)
        se[cc] += a * (pj[cc] - n[cc] * np) + b * (3 * n[cc] * np - pj[cc]);
      const complexd hh = ch * ph / r * (1.0 + 1.0 / complexd(0, kr));
      sh[0] += hh * (n[1] * pj[2] - n[2] * pj[1]);
      sh[1] += hh * (n[2] * pj[0] - n[0] * pj[2]);
      sh[2] += hh * (n[0] * pj[1] - n[1] * pj[0]);
    }
    for (int cc = 0; cc < 3; ++cc) {
      e[3 * i + cc] += ce * se[cc];
      h[3 * i + cc] += sh[cc];
    }
  }
}

std::vector<int> locatePoints(const double* P, std::size_t np, const int* T, std::size_t nt,
                              const double* points, std::size_t m) {
  std::vector<int> tet(m, -1);
  if (np == 0 || nt == 0)
    return tet;
  double lo[3], hi[3];
  for (int c = 0; c < 3; ++c) {
    lo[c] = hi[c] = P[c];
    for (std::size_t v = 1; v < np; ++v) {
      lo[c] = std::min(lo[c], P[3 * v + c]);
      hi[c] = std::max(hi[c], P[3 * v + c]);
    }
  }
  const double pad = 1e-9 * std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  // Rows of the inverse of [e1 e2 e3] and their offsets, per tetrahedron.
  std::vector<double> rows(9 * nt), offset(3 * nt);
  for (std::size_t t = 0; t < nt; ++t) {
    const double* v0 = P + 3 * static_cast<std::size_t>(T[4 * t]);
    double e[3][3];
    for (int a = 0; a < 3; ++a)
      for (int c = 0; c < 3; ++c)
        e[a][c] = P[3 * static_cast<std::size_t>(T[4 * t + a + 1]) + c] - v0[c];
    double c23[3], c31[3], c12[3];
    cross(e[1], e[2], c23);
    cross(e[2], e[0], c31);
    cross(e[0], e[1], c12);
    const double det = dot(e[0], c23);
    const double* r[3] = {c23, c31, c12};
    for (int a = 0; a < 3; ++a) {
      for (int c = 0; c < 3; ++c)
        rows[9 * t + 3 * a + c] = r[a][c] / det;
      offset[3 * t + a] = dot(v0, &rows[9 * t + 3 * a]);
    }
  }
  for (std::size_t i = 0; i < m; ++i) {
    const double* x = points + 3 * i;
    bool box = true;
    for (int c = 0; c < 3; ++c)
      box = box && x[c] >= lo[c] - pad && x[c] <= hi[c] + pad;
    if (!box)
      continue;
    for (std::size_t t = 0; t < nt; ++t) {
      double l[3];
      for (int a = 0; a < 3; ++a)
        l[a] = dot(x, &rows[9 * t + 3 * a]) - offset[3 * t + a];
      const double tol = -1e-10;
      if (l[0] >= tol && l[1] >= tol && l[2] >= tol && ((1 - l[0]) - l[1]) - l[2] >= tol) {
        tet[i] = static_cast<int>(t);
        break;
      }
    }
  }
  return tet;
}

} // namespace hyb
