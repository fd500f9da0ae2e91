#include "metal_fields.hpp"

#include "constants.hpp"
#include "triangle_integrals.hpp"

#include <cmath>
#include <cstdint>
#include <string>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace hyb {

namespace {

const std::string kPrefix = "geom.";

std::string str(std::size_t v) {
  return std::to_string(v);
}

std::string num(double v) { return formatValue(v); }

// Rows of a matrix that the data model fixes (P: 3, t: 4); an empty array has none to check.
Status requireRows(const RealArray& a, std::size_t rows, std::size_t cols, const std::string& name,
                   const std::string& shape) {
  if (cols == 0)
    return Status::ok();
  if (a.rows != rows || a.cols < cols || a.data == nullptr) {
    return Status::error(name + " must be " + shape + " (got " + str(a.rows) + " x " + str(a.cols) +
                         ")");
  }
  return Status::ok();
}

// The sum of the field contributions of every triangle at point r, scaled, and the Poynting
// vector; written to column `col` of the results.
void fieldsAtPoint(const FieldGeom& g, const double* iRe, const double* iIm, const double* r,
                   const FieldConstants& fc, const FieldResults& out, std::size_t col) {
  double eRe[3] = {0, 0, 0}, eIm[3] = {0, 0, 0};
  double hRe[3] = {0, 0, 0}, hIm[3] = {0, 0, 0};
  const EdgeIncidence& inc = g.incidence;
  for (int t = 0; t < g.triangleCount; ++t) {
    const std::size_t ts = static_cast<std::size_t>(t);
    double tri[9];
    for (int v = 0; v < 3; ++v) {
      const double* pv = g.p + 3 * static_cast<std::size_t>(g.vertex[3 * ts + v]);
      tri[3 * v] = pv[0];
      tri[3 * v + 1] = pv[1];
      tri[3 * v + 2] = pv[2];
    }
    const double* c = g.pointsFC + 3 * ts;
    double radius2 = 0;
    for (int v = 0; v < 3; ++v) {
      const double dx = c[0] - tri[3 * v];
      const double dy = c[1] - tri[3 * v + 1];
      const double dz = c[2] - tri[3 * v + 2];
      const double d2 = dx * dx + dy * dy + dz * dz;
      if (d2 > radius2)
        radius2 = d2;
    }
    const double cx = c[0] - r[0];
    const double cy = c[1] - r[1];
    const double cz = c[2] - r[2];
    const double nearRatio = ((cx * cx + cy * cy + cz * cz) / radius2) * fc.radiusFactor;

    // psi = (integral of g) / AreaF and G, the average of grad g (one shared evaluation).
    double gRe[3], gIm[3];
    const Complex integral = greenTriangleIntegrals(tri, r, fc.k, nearRatio, gRe, gIm);
    const double area = g.areaF[ts];
    const double psiRe = integral.re / area;
    const double psiIm = integral.im / area;

    // T_v = halfK2 rho_v psi + G and X_v = G x rho_v for the three vertex positions.
    double tRe[3][3], tIm[3][3], xRe[3][3], xIm[3][3];
    for (int v = 0; v < 3; ++v) {
      const double* rho = g.pointsFCRho + 9 * ts + 3 * static_cast<std::size_t>(v);
      for (int x = 0; x < 3; ++x) {
        tRe[v][x] = fc.halfK2 * (rho[x] * psiRe) + gRe[x];
        tIm[v][x] = fc.halfK2 * (rho[x] * psiIm) + gIm[x];
      }
      xRe[v][0] = gRe[1] * rho[2] - gRe[2] * rho[1];
      xRe[v][1] = gRe[2] * rho[0] - gRe[0] * rho[2];
      xRe[v][2] = gRe[0] * rho[1] - gRe[1] * rho[0];
      xIm[v][0] = gIm[1] * rho[2] - gIm[2] * rho[1];
      xIm[v][1] = gIm[2] * rho[0] - gIm[0] * rho[2];
      xIm[v][2] = gIm[0] * rho[1] - gIm[1] * rho[0];
    }

    // Plus edges add, then minus edges subtract.
    for (int pass = 0; pass < 2; ++pass) {
      const int* row = pass == 0 ? inc.plusRow(t) : inc.minusRow(t);
      const int count = pass == 0 ? inc.plusEdgeCount[ts] : inc.minusEdgeCount[ts];
      const int* vertexOf = pass == 0 ? inc.plusVertex.data() : inc.minusVertex.data();
      for (int j = 0; j < count; ++j) {
        const std::size_t n = static_cast<std::size_t>(row[j]);
        const int v = vertexOf[n];
        const double wRe = iRe[n] * g.edgeLength[n];
        const double wIm = (iIm ? iIm[n] : 0.0) * g.edgeLength[n];
        for (int x = 0; x < 3; ++x) {
          const double peRe = wRe * tRe[v][x] - wIm * tIm[v][x];
          const double peIm = wRe * tIm[v][x] + wIm * tRe[v][x];
          const double phRe = wRe * xRe[v][x] - wIm * xIm[v][x];
          const double phIm = wRe * xIm[v][x] + wIm * xRe[v][x];
          if (pass == 0) {
            eRe[x] += peRe;
            eIm[x] += peIm;
            hRe[x] += phRe;
            hIm[x] += phIm;
          } else {
            eRe[x] -= peRe;
            eIm[x] -= peIm;
            hRe[x] -= phRe;
            hIm[x] -= phIm;
          }
        }
      }
    }
  }

  // E times j eScale, H times hScale.
  for (int x = 0; x < 3; ++x) {
    const double re = -fc.eScale * eIm[x];
    const double im = fc.eScale * eRe[x];
    eRe[x] = re;
    eIm[x] = im;
    hRe[x] *= fc.hScale;
    hIm[x] *= fc.hScale;
  }
  double* s = out.poynting + 3 * col;
  s[0] = 0.5 * ((eRe[1] * hRe[2] + eIm[1] * hIm[2]) - (eRe[2] * hRe[1] + eIm[2] * hIm[1]));
  s[1] = 0.5 * ((eRe[2] * hRe[0] + eIm[2] * hIm[0]) - (eRe[0] * hRe[2] + eIm[0] * hIm[2]));
  s[2] = 0.5 * ((eRe[0] * hRe[1] + eIm[0] * hIm[1]) - (eRe[1] * hRe[0] + eIm[1] * hIm[0]));
  for (int x = 0; x < 3; ++x) {
    out.eRe[3 * col + x] = eRe[x];
    out.eIm[3 * col + x] = eIm[x];
    out.hRe[3 * col + x] = hRe[x];
    out.hIm[3 * col + x] = hIm[x];
  }
}

} // namespace

Status buildFieldGeom(const FieldGeomInput& in, FieldGeom& out) {
  out = FieldGeom();
  HYB_RETURN_IF_ERROR(buildEdgeIncidence(in, kFieldEdgeListSlots, out.incidence));
  const int nt = out.incidence.triangleCount;
  const std::size_t t = static_cast<std::size_t>(nt);
  const std::string perTri = "TrianglesTotal = " + str(t);
  HYB_RETURN_IF_ERROR(
      requireLength(in.pointsFCRho, 9 * t, kPrefix + "PointsFCRho", "3 x 3 x NT, " + perTri));
  HYB_RETURN_IF_ERROR(requireLength(in.pointsFC, 3 * t, kPrefix + "PointsFC", "3 x NT, " + perTri));
  HYB_RETURN_IF_ERROR(requireLength(in.areaF, t, kPrefix + "AreaF", "one per triangle, " + perTri));
  HYB_RETURN_IF_ERROR(requireRows(in.t, 4, t, kPrefix + "t", "4 x NT with NT = " + str(t)));

  const std::size_t np = in.p.size() / 3;
  if (t > 0) {
    HYB_RETURN_IF_ERROR(requireRows(in.p, 3, 1, kPrefix + "P", "3 x Np"));
  }
  if (np > static_cast<std::size_t>(kMaxCount)) {
    return Status::error(kPrefix + "P holds too many vertices (" + str(np) + ")");
  }
  const int npi = static_cast<int>(np);

  // Rows 1..3 of t, one triangle at a time (row 4 is not read).
  out.vertex.resize(3 * t);
  for (std::size_t i = 0; i < t; ++i) {
    for (std::size_t v = 0; v < 3; ++v) {
      const double raw = in.t.data[4 * i + v];
      const double k = std::trunc(raw) - 1;
      if (!(k >= 0 && k <= npi - 1)) {
        const std::string range = npi == 0 ? "an empty range (P holds no vertex)"
                                           : "1.." + str(np) + " (Np, the columns of P)";
        return Status::error(kPrefix + "t(" + str(v + 1) + "," + str(i + 1) + ") = " + num(raw) +
                             " is outside " + range);
      }
      out.vertex[3 * i + v] = static_cast<int>(k);
    }
  }
  for (std::size_t i = 0; i < t; ++i) {
    const double a = in.areaF.data[i];
    if (!(a > 0) || !std::isfinite(a)) {
      return Status::error(kPrefix + "AreaF(" + str(i + 1) + ") = " + num(a) +
                           " must be a positive triangle area");
    }
    const double* v0 = in.p.data + 3 * static_cast<std::size_t>(out.vertex[3 * i]);
    const double* v1 = in.p.data + 3 * static_cast<std::size_t>(out.vertex[3 * i + 1]);
    const double* v2 = in.p.data + 3 * static_cast<std::size_t>(out.vertex[3 * i + 2]);
    const double e1[3] = {v1[0] - v0[0], v1[1] - v0[1], v1[2] - v0[2]};
    const double e2[3] = {v2[0] - v0[0], v2[1] - v0[1], v2[2] - v0[2]};
    const double nx = e1[1] * e2[2] - e1[2] * e2[1];
    const double ny = e1[2] * e2[0] - e1[0] * e2[2];
    const double nz = e1[0] * e2[1] - e1[1] * e2[0];
    const double twoA = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (!(twoA > 0) || !std::isfinite(twoA)) {
      return Status::error(kPrefix + "t: triangle " + str(i + 1) +
                           " has collinear or non-finite vertices in geom.P (zero area)");
    }
  }

  out.triangleCount = nt;
  out.edgeCount = out.incidence.edgeCount;
  out.vertexCount = npi;
  out.edgeLength = in.edgeLength.data;
  out.pointsFCRho = in.pointsFCRho.data;
  out.pointsFC = in.pointsFC.data;
  out.p = in.p.data;
  out.areaF = in.areaF.data;
  return Status::ok();
}

FieldConstants computeFieldConstants(double frequency, double c, double epsilon, double radius) {
  FieldConstants fc;
  fc.k = (frequency * kTwoPi) / c;
  fc.halfK2 = fc.k * fc.k * 0.5;
  fc.eScale = -1 / (frequency * kTwoPi * epsilon * kFourPi);
  fc.hScale = kInvEightPi;
  fc.radiusFactor = 1 / (radius * radius + 1e-32);
  return fc;
}

Status checkFieldScalars(double frequency, double c, double epsilon) {
  const struct {
    double value;
    const char* name;
  } items[] = {{frequency, "frequency"}, {c, "const.c"}, {epsilon, "const.epsilon"}};
  for (const auto& item : items) {
    if (!std::isfinite(item.value) || item.value == 0) {
      return Status::error(std::string(item.name) + " must be finite and non-zero (got " +
                           num(item.value) + ")");
    }
  }
  return Status::ok();
}

Status readObservationPoints(const RealArray& points, std::size_t& m) {
  if (points.size() == 0 && points.cols == 0) {
    m = 0;
    return Status::ok();
  }
  if (points.rows != 3) {
    return Status::error("Points must have 3 rows, one column (x, y, z) per point (got " +
                         str(points.rows) + " x " + str(points.cols) + ")");
  }
  m = points.cols;
  return Status::ok();
}

Status checkCurrents(const ComplexArray& current, int edgeCount) {
  const std::size_t nm = static_cast<std::size_t>(edgeCount);
  return requireLength({current.re, current.rows, current.cols}, nm, "I",
                       "one coefficient per metal edge, EdgesTotal = " + str(nm));
}

void metalFields(const FieldGeom& geom, const double* currentRe, const double* currentIm,
                 std::size_t m, const double* points, const FieldConstants& fc,
                 const FieldResults& out, int threads) {
  const std::int64_t count = static_cast<std::int64_t>(m);
#ifdef HYB_HAVE_OPENMP
  const int team = threads > 0 ? threads : omp_get_max_threads();
#pragma omp parallel for schedule(dynamic, 4) num_threads(team) if (count > 1)
#else
  (void)threads;
#endif
  for (std::int64_t i = 0; i < count; ++i) {
    const std::size_t col = static_cast<std::size_t>(i);
    fieldsAtPoint(geom, currentRe, currentIm, points + 3 * col, fc, out, col);
  }
}

} // namespace hyb
