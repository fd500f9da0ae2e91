// Checks the field evaluation of metal edge currents: the far field of a small current element
// against the Hertzian dipole, linearity, empty meshes, thread independence and input checks.
// Fails when a field departs from the dipole, a result changes with the thread count, or bad
// geometry passes without a message naming its field.
#include "metal_fields.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using cd = std::complex<double>;

// A metal mesh built from vertices and triangles, with every geom array the field code reads.
struct Mesh {
  std::vector<double> p, t, fc, fcRho, area;
  std::vector<double> triP, triM, verP, verM, len;
  std::size_t nt = 0, nm = 0; // TrianglesTotal, EdgesTotal

  int vertex(double x, double y, double z) {
    p.insert(p.end(), {x, y, z});
    return static_cast<int>(p.size() / 3) - 1;
  }
  const double* at(int v) const { return p.data() + 3 * v; }
  int triangle(int a, int b, int c) {
    const int ids[3] = {a, b, c};
    double cen[3] = {0, 0, 0};
    for (int id : ids)
      for (int k = 0; k < 3; ++k)
        cen[k] += at(id)[k] / 3;
    for (int id : ids)
      t.push_back(id + 1);
    t.push_back(1); // row 4: not read
    fc.insert(fc.end(), cen, cen + 3);
    for (int id : ids)
      for (int k = 0; k < 3; ++k)
        fcRho.push_back(cen[k] - at(id)[k]);
    double e1[3], e2[3];
    for (int k = 0; k < 3; ++k) {
      e1[k] = at(b)[k] - at(a)[k];
      e2[k] = at(c)[k] - at(a)[k];
    }
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                         e1[0] * e2[1] - e1[1] * e2[0]};
    area.push_back(0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]));
    return static_cast<int>(nt++);
  }
  // Edge with plus triangle tp (free vertex at position vp, 0..2) and minus triangle tm.
  void edge(int tp, int vp, int tm, int vm) {
    triP.push_back(tp + 1);
    triM.push_back(tm + 1);
    verP.push_back(vp + 1);
    verM.push_back(vm + 1);
    const int a = static_cast<int>(t[4 * tp + (vp + 1) % 3]) - 1;
    const int b = static_cast<int>(t[4 * tp + (vp + 2) % 3]) - 1;
    double d2 = 0;
    for (int k = 0; k < 3; ++k)
      d2 += (at(a)[k] - at(b)[k]) * (at(a)[k] - at(b)[k]);
    len.push_back(std::sqrt(d2));
    ++nm;
  }
  hyb::FieldGeomInput input() const {
    auto row = [](const std::vector<double>& v) { return hyb::RealArray{v.data(), 1, v.size()}; };
    auto rows = [](const std::vector<double>& v, std::size_t r) {
      return hyb::RealArray{v.data(), r, v.size() / r};
    };
    hyb::FieldGeomInput in;
    in.trianglesTotal = static_cast<double>(nt);
    in.edgesTotal = static_cast<double>(nm);
    in.triP = row(triP);
    in.triM = row(triM);
    in.verP = row(verP);
    in.verM = row(verM);
    in.edgeLength = row(len);
    in.pointsFCRho = rows(fcRho, 3);
    in.pointsFC = rows(fc, 3);
    in.p = rows(p, 3);
    in.t = rows(t, 4);
    in.areaF = row(area);
    return in;
  }
};

// A fixed rotation (about (2, -1, 2)/3 by 1.1 rad), so that no vector of a test is axis-aligned.
void turn(const double* x, double* y) {
  const double axis[3] = {2.0 / 3, -1.0 / 3, 2.0 / 3};
  const double c = std::cos(1.1), s = std::sin(1.1);
  const double d = axis[0] * x[0] + axis[1] * x[1] + axis[2] * x[2];
  const double cr[3] = {axis[1] * x[2] - axis[2] * x[1], axis[2] * x[0] - axis[0] * x[2],
                        axis[0] * x[1] - axis[1] * x[0]};
  for (int k = 0; k < 3; ++k)
    y[k] = x[k] * c + cr[k] * s + axis[k] * d * (1 - c);
}

// Two triangles sharing an edge of length 2b: in the element's own frame the plus triangle has
// its free vertex at (-a, 0, 0), the minus triangle at (a, 0, 0), the edge runs along y. The
// frame is turned and centred on `o`.
Mesh currentElement(const double* o, double a, double b) {
  Mesh m;
  auto place = [&](double x, double y) {
    const double local[3] = {x, y, 0};
    double w[3];
    turn(local, w);
    return m.vertex(o[0] + w[0], o[1] + w[1], o[2] + w[2]);
  };
  const int vp = place(-a, 0);
  const int e1 = place(0, -b);
  const int e2 = place(0, b);
  const int vm = place(a, 0);
  const int tp = m.triangle(vp, e1, e2);
  const int tm = m.triangle(vm, e2, e1);
  m.edge(tp, 0, tm, 0);
  return m;
}

// A flat n x n plate of 2 n^2 triangles with every interior edge as an unknown.
Mesh plate(int n, double size) {
  Mesh m;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      m.vertex(size * i / n, size * j / n, 0.1 * size * i * j / (n * n));
  auto id = [n](int i, int j) { return j * (n + 1) + i; };
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const int lower = m.triangle(id(i, j), id(i + 1, j), id(i + 1, j + 1));
      const int upper = m.triangle(id(i, j), id(i + 1, j + 1), id(i, j + 1));
      m.edge(lower, 1, upper, 2); // the diagonal: free vertices (i+1, j) and (i, j+1)
      if (i + 1 < n)
        m.edge(lower, 0, 2 * (j * n + i + 1) + 1, 1); // right side
      if (j + 1 < n)
        m.edge(upper, 0, 2 * ((j + 1) * n + i), 2); // top side
    }
  }
  return m;
}

struct Fields {
  std::vector<double> s, eRe, eIm, hRe, hIm;
  explicit Fields(std::size_t m)
      : s(3 * m, std::numeric_limits<double>::quiet_NaN()), eRe(s), eIm(s), hRe(s), hIm(s) {}
  hyb::FieldResults out() { return {s.data(), eRe.data(), eIm.data(), hRe.data(), hIm.data()}; }
  cd e(std::size_t col, int x) const { return {eRe[3 * col + x], eIm[3 * col + x]}; }
  cd h(std::size_t col, int x) const { return {hRe[3 * col + x], hIm[3 * col + x]}; }
};

Fields evaluate(const Mesh& mesh, const std::vector<double>& iRe, const std::vector<double>& iIm,
                const std::vector<double>& points, const hyb::FieldConstants& fc, int threads = 0) {
  hyb::FieldGeom geom;
  const hyb::Status st = hyb::buildFieldGeom(mesh.input(), geom);
  EXPECT_TRUE(st.isOk()) << st.message();
  Fields f(points.size() / 3);
  hyb::metalFields(geom, iRe.data(), iIm.empty() ? nullptr : iIm.data(), points.size() / 3,
                   points.data(), fc, f.out(), threads);
  return f;
}

const double kC = 299792458.0;
const double kEps = 8.854187817e-12;

TEST(MetalFields, DerivedConstantsUseTheStoredPi) {
  const hyb::FieldConstants fc = hyb::computeFieldConstants(1e8, kC, kEps, 2.0);
  EXPECT_EQ(fc.k, 1e8 * 6.2831853071796 / kC);
  EXPECT_EQ(fc.halfK2, fc.k * fc.k * 0.5);
  EXPECT_EQ(fc.eScale, -1 / (1e8 * 6.2831853071796 * kEps * 12.5663706143592));
  EXPECT_EQ(fc.hScale, 0.039788735772973746);
  EXPECT_EQ(fc.radiusFactor, 0.25);
  EXPECT_DOUBLE_EQ(hyb::computeFieldConstants(1e8, kC, kEps, 0.0).radiusFactor, 1e32);
}

// The far field of a two-triangle element of size 1e-3 wavelengths is that of a Hertzian dipole
// of current moment p = I L (c- - c+) at the element's centre.
TEST(MetalFields, SmallElementRadiatesLikeAHertzianDipole) {
  const double f = 1e8;
  const double lambda = kC / f;
  const double centre[3] = {0.4, -0.25, 0.9};
  const double a = 2e-3 * lambda, b = 1.5e-3 * lambda;
  const Mesh mesh = currentElement(centre, a, b);
  const cd current(0.7, -0.2);
  const double length = 2 * b;
  // c- - c+ = (a/3 - (-a/3)) along the element's own x axis.
  const double localMoment[3] = {length * 2 * a / 3, 0, 0};
  double moment[3];
  turn(localMoment, moment);
  const hyb::FieldConstants fc = hyb::computeFieldConstants(f, kC, kEps, 2.0);
  const double k = 2 * std::acos(-1.0) * f / kC;
  const double omega = 2 * std::acos(-1.0) * f;

  std::vector<double> points;
  const double dirs[][3] = {{0, 0, 1}, {0.6, 0.8, 0}, {0.3, -0.5, 0.8}, {-0.9, 0.1, -0.4}};
  for (const auto& d : dirs) {
    const double nd = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (double dist : {0.3 * lambda, 4 * lambda}) {
      for (int x = 0; x < 3; ++x)
        points.push_back(centre[x] + dist * d[x] / nd);
    }
  }
  const Fields got = evaluate(mesh, {current.real()}, {current.imag()}, points, fc);

  const double pi = std::acos(-1.0);
  for (std::size_t m = 0; m < points.size() / 3; ++m) {
    double rv[3];
    for (int x = 0; x < 3; ++x)
      rv[x] = points[3 * m + x] - centre[x];
    const double r = std::sqrt(rv[0] * rv[0] + rv[1] * rv[1] + rv[2] * rv[2]);
    const double u[3] = {rv[0] / r, rv[1] / r, rv[2] / r};
    const cd g = std::exp(cd(0, -k * r)) / r;
    const cd g1 = -(1.0 + cd(0, k * r)) * std::exp(cd(0, -k * r)) / (r * r);
    const cd g2 = (2.0 + cd(0, 2 * k * r) - k * k * r * r) * std::exp(cd(0, -k * r)) / (r * r * r);
    cd p[3], pu = 0;
    for (int x = 0; x < 3; ++x) {
      p[x] = current * moment[x];
      pu += p[x] * u[x];
    }
    const cd eFactor = 1.0 / (cd(0, 1) * 4.0 * pi * omega * kEps);
    cd e[3], hh[3];
    for (int x = 0; x < 3; ++x) {
      e[x] = eFactor * (k * k * p[x] * g + g2 * pu * u[x] + g1 / r * (p[x] - pu * u[x]));
    }
    hh[0] = g1 / (4 * pi) * (u[1] * p[2] - u[2] * p[1]);
    hh[1] = g1 / (4 * pi) * (u[2] * p[0] - u[0] * p[2]);
    hh[2] = g1 / (4 * pi) * (u[0] * p[1] - u[1] * p[0]);
    double eSize = 0, hSize = 0;
    for (int x = 0; x < 3; ++x) {
      eSize = std::max(eSize, std::abs(e[x]));
      hSize = std::max(hSize, std::abs(hh[x]));
    }
    for (int x = 0; x < 3; ++x) {
      EXPECT_LT(std::abs(got.e(m, x) - e[x]), 1e-4 * eSize) << "point " << m << " E" << x;
      EXPECT_LT(std::abs(got.h(m, x) - hh[x]), 1e-4 * hSize) << "point " << m << " H" << x;
    }
    // S = Re(E x conj H) / 2 of the dipole fields.
    const double s[3] = {0.5 * std::real(e[1] * std::conj(hh[2]) - e[2] * std::conj(hh[1])),
                         0.5 * std::real(e[2] * std::conj(hh[0]) - e[0] * std::conj(hh[2])),
                         0.5 * std::real(e[0] * std::conj(hh[1]) - e[1] * std::conj(hh[0]))};
    const double sSize = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    for (int x = 0; x < 3; ++x) {
      EXPECT_LT(std::fabs(got.s[3 * m + x] - s[x]), 2e-4 * sSize) << "point " << m << " S" << x;
    }
  }
}

TEST(MetalFields, DoublingTheCurrentsDoublesEAndHAndQuadruplesS) {
  const Mesh mesh = plate(3, 0.8);
  std::vector<double> iRe, iIm, points;
  for (std::size_t n = 0; n < mesh.len.size(); ++n) {
    iRe.push_back(std::sin(1.0 + n));
    iIm.push_back(std::cos(2.0 * n));
  }
  // Near the plate (in its plane, on an edge's line, at a centroid) and away from it.
  points = {0.3, 0.2, 0.5, 1.2, 0.0, 0.0, mesh.fc[0], mesh.fc[1], mesh.fc[2], -2, 1, 3};
  const hyb::FieldConstants fc = hyb::computeFieldConstants(3e8, kC, kEps, 2.0);
  const Fields one = evaluate(mesh, iRe, iIm, points, fc);
  std::vector<double> re2(iRe), im2(iIm);
  for (double& v : re2)
    v *= 2;
  for (double& v : im2)
    v *= 2;
  const Fields two = evaluate(mesh, re2, im2, points, fc);
  for (std::size_t i = 0; i < points.size(); ++i) {
    ASSERT_TRUE(std::isfinite(one.eRe[i]) && std::isfinite(one.hIm[i])) << i;
    EXPECT_EQ(two.eRe[i], 2 * one.eRe[i]);
    EXPECT_EQ(two.eIm[i], 2 * one.eIm[i]);
    EXPECT_EQ(two.hRe[i], 2 * one.hRe[i]);
    EXPECT_EQ(two.hIm[i], 2 * one.hIm[i]);
    EXPECT_EQ(two.s[i], 4 * one.s[i]);
  }
  // A real current (no imaginary part) reads as imaginary part zero.
  const Fields real = evaluate(mesh, iRe, {}, points, fc);
  const Fields zeroIm = evaluate(mesh, iRe, std::vector<double>(iRe.size(), 0.0), points, fc);
  EXPECT_EQ(real.eRe, zeroIm.eRe);
  EXPECT_EQ(real.hIm, zeroIm.hIm);
}

TEST(MetalFields, EmptyMeshGivesZeroFields) {
  const hyb::FieldConstants fc = hyb::computeFieldConstants(1e8, kC, kEps, 2.0);
  const std::vector<double> points = {0, 0, 1, 2, 3, 4};
  // No triangles at all, and triangles without any edge unknown.
  Mesh bare;
  const int a = bare.vertex(0, 0, 0), b = bare.vertex(1, 0, 0), c = bare.vertex(0, 1, 0);
  bare.triangle(a, b, c);
  for (const Mesh& mesh : {Mesh(), bare}) {
    const Fields f = evaluate(mesh, {}, {}, points, fc);
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_EQ(f.s[i], 0.0);
      EXPECT_EQ(f.eRe[i], 0.0);
      EXPECT_EQ(f.eIm[i], 0.0);
      EXPECT_EQ(f.hRe[i], 0.0);
      EXPECT_EQ(f.hIm[i], 0.0);
    }
  }
}

TEST(MetalFields, ResultsDoNotDependOnTheThreadCount) {
  const Mesh mesh = plate(8, 1.0);
  std::vector<double> iRe, iIm, points;
  for (std::size_t n = 0; n < mesh.len.size(); ++n) {
    iRe.push_back(std::sin(0.3 * n));
    iIm.push_back(std::cos(0.7 * n));
  }
  for (int m = 0; m < 61; ++m) {
    points.insert(points.end(), {0.05 * (m % 13) - 0.1, 0.07 * (m % 7), 0.02 * (m % 5) - 0.03});
  }
  const hyb::FieldConstants fc = hyb::computeFieldConstants(2e8, kC, kEps, 3.0);
  const Fields one = evaluate(mesh, iRe, iIm, points, fc, 1);
  for (int threads : {2, 5, 0}) {
    const Fields many = evaluate(mesh, iRe, iIm, points, fc, threads);
    const std::size_t bytes = points.size() * sizeof(double);
    EXPECT_EQ(std::memcmp(one.s.data(), many.s.data(), bytes), 0) << threads;
    EXPECT_EQ(std::memcmp(one.eRe.data(), many.eRe.data(), bytes), 0) << threads;
    EXPECT_EQ(std::memcmp(one.eIm.data(), many.eIm.data(), bytes), 0) << threads;
    EXPECT_EQ(std::memcmp(one.hRe.data(), many.hRe.data(), bytes), 0) << threads;
    EXPECT_EQ(std::memcmp(one.hIm.data(), many.hIm.data(), bytes), 0) << threads;
  }
}

TEST(FieldGeom, RefusesBadGeometryNamingTheField) {
  const Mesh good = plate(1, 1.0);
  struct Case {
    const char* expect;
    void (*spoil)(Mesh&);
  };
  const Case cases[] = {
      {"geom.t(2,1) = 0", [](Mesh& m) { m.t[1] = 0; }},
      {"geom.t(3,2) = 5", [](Mesh& m) { m.t[6] = 5.5; }},
      {"geom.t must be 4 x NT", [](Mesh& m) { m.t.resize(7); }},
      {"geom.TriP(1) = 3", [](Mesh& m) { m.triP[0] = 3; }},
      {"geom.TriM(1) = 0.5", [](Mesh& m) { m.triM[0] = 0.5; }},
      {"geom.VerM(1) = 4", [](Mesh& m) { m.verM[0] = 4; }},
      {"geom.VerP(1) = 0", [](Mesh& m) { m.verP[0] = 0; }},
      {"geom.EdgeLength holds 0", [](Mesh& m) { m.len.clear(); }},
      {"geom.PointsFCRho holds 15", [](Mesh& m) { m.fcRho.pop_back(); }},
      {"geom.PointsFC holds 3", [](Mesh& m) { m.fc.pop_back(); }},
      {"geom.AreaF holds 1", [](Mesh& m) { m.area.pop_back(); }},
      {"geom.AreaF(2) = 0", [](Mesh& m) { m.area[1] = 0; }},
      {"geom.P must be 3 x Np", [](Mesh& m) { m.p.clear(); }},
      {"geom.t: triangle 1 has collinear", [](Mesh& m) { m.t[2] = m.t[1]; }},
  };
  for (const Case& c : cases) {
    Mesh m = good;
    c.spoil(m);
    hyb::FieldGeom geom;
    const hyb::Status st = hyb::buildFieldGeom(m.input(), geom);
    ASSERT_FALSE(st.isOk()) << c.expect;
    EXPECT_EQ(st.message().rfind(c.expect, 0), 0u) << st.message();
  }
  // 25 edges with the same plus triangle overflow a 24-slot row.
  Mesh crowded = good;
  for (int i = 0; i < 24; ++i)
    crowded.edge(0, 1, 1, 2);
  hyb::FieldGeom geom;
  const hyb::Status st = hyb::buildFieldGeom(crowded.input(), geom);
  ASSERT_FALSE(st.isOk());
  EXPECT_NE(st.message().find("more than 24 edges"), std::string::npos) << st.message();
  crowded.triP.pop_back();
  crowded.triM.pop_back();
  crowded.verP.pop_back();
  crowded.verM.pop_back();
  crowded.len.pop_back();
  --crowded.nm;
  EXPECT_TRUE(hyb::buildFieldGeom(crowded.input(), geom).isOk());
}

TEST(FieldInputs, PointsCurrentsAndScalarsAreChecked) {
  const double data[6] = {0, 0, 0, 1, 1, 1};
  std::size_t m = 7;
  EXPECT_TRUE(hyb::readObservationPoints({data, 3, 2}, m).isOk());
  EXPECT_EQ(m, 2u);
  EXPECT_TRUE(hyb::readObservationPoints({nullptr, 0, 0}, m).isOk());
  EXPECT_EQ(m, 0u);
  EXPECT_TRUE(hyb::readObservationPoints({nullptr, 3, 0}, m).isOk());
  EXPECT_EQ(m, 0u);
  const hyb::Status rows = hyb::readObservationPoints({data, 2, 3}, m);
  EXPECT_EQ(rows.message().rfind("Points must have 3 rows", 0), 0u) << rows.message();
  EXPECT_FALSE(hyb::readObservationPoints({nullptr, 0, 4}, m).isOk());

  const double re[2] = {1, 2};
  EXPECT_TRUE(hyb::checkCurrents({re, nullptr, 1, 2}, 2).isOk());
  const hyb::Status shortI = hyb::checkCurrents({re, nullptr, 1, 2}, 3);
  EXPECT_EQ(shortI.message().rfind("I holds 2 values", 0), 0u) << shortI.message();

  EXPECT_TRUE(hyb::checkFieldScalars(1e9, kC, kEps).isOk());
  EXPECT_EQ(hyb::checkFieldScalars(0, kC, kEps).message().rfind("frequency", 0), 0u);
  EXPECT_EQ(hyb::checkFieldScalars(1e9, NAN, kEps).message().rfind("const.c", 0), 0u);
  EXPECT_EQ(hyb::checkFieldScalars(1e9, kC, 0).message().rfind("const.epsilon", 0), 0u);
}

} // namespace
