#include "triangle_integrals.hpp"

#include <cmath>

namespace hyb {

namespace {

constexpr double kRuleCentre = 0.333333333333;
constexpr double kRuleA1 = 0.797426985353087;
constexpr double kRuleB1 = 0.101286507323456;
constexpr double kRuleA2 = 0.05971587178977;
constexpr double kRuleB2 = 0.470142064105115;

// Rule points closer than 1e-8 to the observation point are dropped.
constexpr double kSkipRadius2 = 1e-16;

// An edge whose line passes within this fraction of |l+| + |l-| of the projected point counts as
// passing through it. There the unit vector toward the line, (b' - rho - l- t) / P0, is a quotient
// of two rounding-sized numbers, and the edge's terms are taken in their limiting form instead.
constexpr double kOnLineTolerance = 1e-7;

double dot(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void cross(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

// The triangle's plane and area (makeFrame) and its edges (makeEdges): edge i runs from b_i to a_i,
// with (a, b) = (V1, V0), (V2, V0), (V2, V1); u_i is the in-plane normal of edge i pointing out of
// the triangle.
struct Frame {
  double n[3];
  double twoA, area;
  const double* a[3];
  const double* b[3];
  double t[3][3], u[3][3], m[3][3];
};

void makeFrame(const double* tri, Frame& f) {
  const double* v0 = tri;
  const double* v1 = tri + 3;
  const double* v2 = tri + 6;
  const double e1[3] = {v1[0] - v0[0], v1[1] - v0[1], v1[2] - v0[2]};
  const double e2[3] = {v2[0] - v0[0], v2[1] - v0[1], v2[2] - v0[2]};
  double big[3];
  cross(e1, e2, big);
  f.twoA = std::sqrt(dot(big, big));
  f.area = f.twoA * 0.5;
  for (int c = 0; c < 3; ++c)
    f.n[c] = big[c] / f.twoA;
}

// The edges of the frame, needed only by the closed forms.
void makeEdges(const double* tri, Frame& f) {
  const double* v0 = tri;
  const double* v1 = tri + 3;
  const double* v2 = tri + 6;
  f.a[0] = v1;
  f.b[0] = v0;
  f.a[1] = v2;
  f.b[1] = v0;
  f.a[2] = v2;
  f.b[2] = v1;
  for (int i = 0; i < 3; ++i) {
    double d[3];
    for (int c = 0; c < 3; ++c)
      d[c] = f.a[i][c] - f.b[i][c];
    const double len = std::sqrt(dot(d, d));
    for (int c = 0; c < 3; ++c)
      f.t[i][c] = d[c] / len;
    cross(f.t[i], f.n, f.u[i]);
    if (i == 1) {
      for (int c = 0; c < 3; ++c)
        f.u[i][c] = -f.u[i][c];
    }
    for (int c = 0; c < 3; ++c)
      f.m[i][c] = (f.a[i][c] + f.b[i][c]) * 0.5;
  }
}

// ln((R+ + l+) / (R- + l-)), each factor taken in the form free of cancellation: as written when
// the foot of the point lies at or beyond b on the edge's side of a (l- >= 0), mirrored as
// ln((R- - l-) / (R+ - l+)) when it lies beyond a's far side (l+ <= 0), and through
// (R + l)(R - l) = R0^2 when it lies between the end points. In the plane, on the edge's line
// outside the edge, this stays finite (R0 = 0 there).
double edgeLog(double lp, double lm, double rp, double rm, double r02) {
  if (lm >= 0)
    return std::log((rp + lp) / (rm + lm));
  if (lp <= 0)
    return std::log((rm - lm) / (rp - lp));
  return std::log((rp + lp) * (rm - lm) / r02);
}

// The closed-form quantities of edge i for observation point r.
struct EdgeTerms {
  double d, h;   // signed height of r above the plane (through b_i), and |d|
  double lp, lm; // end-point coordinates along the edge line, from the foot of rho
  double s;      // signed in-plane distance (b' - rho) . u: > 0 when rho is on the inner side
  double p0;     // |s|
  double side;   // P0hat . u, +-1; only meaningful when !onLine
  double rp, rm; // distances to a_i and b_i
  double r02;    // squared distance to the edge line
  double f;      // the edge's logarithm
  bool onLine;   // rho on the edge's line (to rounding)
};

void edgeTerms(const Frame& fr, const double* r, const double* rho, int i, EdgeTerms& e) {
  const double* a = fr.a[i];
  const double* b = fr.b[i];
  const double* t = fr.t[i];
  const double* u = fr.u[i];
  const double na = dot(fr.n, a);
  const double nb = dot(fr.n, b);
  double ap[3], bp[3], w[3], rb[3];
  for (int c = 0; c < 3; ++c) {
    ap[c] = a[c] - na * fr.n[c];
    bp[c] = b[c] - nb * fr.n[c];
    w[c] = bp[c] - rho[c];
    rb[c] = r[c] - b[c];
  }
  double aw[3];
  for (int c = 0; c < 3; ++c)
    aw[c] = ap[c] - rho[c];
  e.d = dot(fr.n, rb);
  e.h = std::fabs(e.d);
  e.lp = dot(aw, t);
  e.lm = dot(w, t);
  e.s = dot(w, u);
  e.p0 = std::fabs(e.s);
  e.onLine = e.p0 <= kOnLineTolerance * (std::fabs(e.lp) + std::fabs(e.lm));
  e.side = 0;
  if (!e.onLine) {
    double ph[3];
    for (int c = 0; c < 3; ++c)
      ph[c] = (w[c] - e.lm * t[c]) / e.p0;
    e.side = dot(ph, u);
  }
  e.rp = std::sqrt(e.lp * e.lp + e.p0 * e.p0 + e.h * e.h);
  e.rm = std::sqrt(e.lm * e.lm + e.p0 * e.p0 + e.h * e.h);
  e.r02 = e.h * e.h + e.p0 * e.p0;
  e.f = edgeLog(e.lp, e.lm, e.rp, e.rm, e.r02);
}

void projectPoint(const Frame& fr, const double* r, double* rho) {
  const double nr = dot(fr.n, r);
  for (int c = 0; c < 3; ++c)
    rho[c] = r[c] - nr * fr.n[c];
}

// The signed solid-angle share of edge i, in the form that stays continuous as rho crosses the
// edge's line: atan(s l+ / (R+ h + R0^2)) - atan(s l- / (R- h + R0^2)). It is 0 on the line (s =
// 0).
double solidAngleShareOnLine(const EdgeTerms& e) {
  if (e.s == 0)
    return 0;
  return std::atan(e.s * e.lp / (e.rp * e.h + e.r02)) -
         std::atan(e.s * e.lm / (e.rm * e.h + e.r02));
}

// The projected point and the terms of the three edges.
struct StaticTerms {
  double rho[3];
  EdgeTerms e[3];
};

void staticTerms(const double* tri, Frame& fr, const double* r, StaticTerms& st) {
  makeEdges(tri, fr);
  projectPoint(fr, r, st.rho);
  for (int i = 0; i < 3; ++i)
    edgeTerms(fr, r, st.rho, i, st.e[i]);
}

double staticScalar(const Frame& fr, const StaticTerms& st) {
  const EdgeTerms* e = st.e;
  if (e[0].onLine || e[1].onLine || e[2].onLine) {
    // The edge-by-edge sum with the in-plane angles folded into the solid angle: each term is
    // s_i f_i - h_i * share_i, continuous across every edge line, so no inside test is needed.
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
      double term = 0;
      if (e[i].s != 0 && std::isfinite(e[i].f))
        term = e[i].s * e[i].f;
      if (e[i].h != 0)
        term -= e[i].h * solidAngleShareOnLine(e[i]);
      sum += term;
    }
    return sum;
  }
  double s[3];
  for (int i = 0; i < 3; ++i) {
    const EdgeTerms& q = e[i];
    s[i] = q.side * (q.p0 * q.f + q.h * std::atan(q.h * q.lp / (q.p0 * q.rp)) -
                     q.h * std::atan(q.h * q.lm / (q.p0 * q.rm)));
  }
  bool inside = true;
  for (int i = 0; i < 3; ++i) {
    double mr[3];
    for (int c = 0; c < 3; ++c)
      mr[c] = fr.m[i][c] - st.rho[c];
    inside = inside && dot(fr.u[i], mr) > 0;
  }
  return s[0] + s[1] + s[2] - e[2].h * (inside ? kTwoPi : 0.0);
}

void staticGradient(const Frame& fr, const StaticTerms& st, double* out) {
  const EdgeTerms* e = st.e;
  double omega = 0;
  for (int i = 0; i < 3; ++i) {
    const EdgeTerms& q = e[i];
    double beta;
    if (q.onLine) {
      beta = solidAngleShareOnLine(q);
    } else {
      beta = q.side * (std::atan(q.p0 * q.lp / (q.rp * q.h + q.r02)) -
                       std::atan(q.p0 * q.lm / (q.rm * q.h + q.r02)));
    }
    omega += beta;
  }
  const double sigma = e[2].d >= 0 ? 1.0 : -1.0;
  for (int c = 0; c < 3; ++c) {
    const double v =
        sigma * omega * fr.n[c] + e[0].f * fr.u[0][c] + e[1].f * fr.u[1][c] + e[2].f * fr.u[2][c];
    out[c] = -v / fr.area;
  }
}

// The rule-sampled parts: sum_j w_j (cos kR - flag)/R and -sum_j w_j sin kR / R into scalar[0..1]
// and sum_j w_j D (...) into gRe, gIm. Either output may be null; each value is computed by the
// same operations whether or not the other is requested.
void sampleKernel(const double* tri, const double* r, double k, double flag, double* scalar,
                  double* gRe, double* gIm) {
  double q[3 * kTriangleRulePoints];
  triangleRule7(tri, q);
  double sumRe = 0;
  double sumIm = 0;
  double vRe[3] = {0, 0, 0};
  double vIm[3] = {0, 0, 0};
  for (int j = 0; j < kTriangleRulePoints; ++j) {
    const double d[3] = {q[3 * j] - r[0], q[3 * j + 1] - r[1], q[3 * j + 2] - r[2]};
    const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (r2 < kSkipRadius2)
      continue;
    const double dist = std::sqrt(r2);
    const double c = std::cos(k * dist);
    const double s = std::sin(k * dist);
    if (scalar) {
      sumRe += kRule7Weight[j] * (c - flag) / dist;
      sumIm -= kRule7Weight[j] * s / dist;
    }
    if (gRe) {
      const double r3 = r2 * dist;
      const double fRe = (c - flag) / r3 + k * s / r2;
      const double fIm = k * c / r2 - s / r3;
      for (int x = 0; x < 3; ++x) {
        vRe[x] += kRule7Weight[j] * d[x] * fRe;
        vIm[x] += kRule7Weight[j] * d[x] * fIm;
      }
    }
  }
  if (scalar) {
    scalar[0] = sumRe;
    scalar[1] = sumIm;
  }
  if (gRe) {
    for (int x = 0; x < 3; ++x) {
      gRe[x] = vRe[x];
      gIm[x] = vIm[x];
    }
  }
}

} // namespace

void triangleRule7(const double* tri, double* q) {
  const double* v0 = tri;
  const double* v1 = tri + 3;
  const double* v2 = tri + 6;
  for (int c = 0; c < 3; ++c) {
    q[c] = kRuleCentre * (v0[c] + v1[c] + v2[c]);
    q[3 + c] = kRuleA1 * v0[c] + kRuleB1 * (v1[c] + v2[c]);
    q[6 + c] = kRuleA1 * v1[c] + kRuleB1 * (v0[c] + v2[c]);
    q[9 + c] = kRuleA1 * v2[c] + kRuleB1 * (v0[c] + v1[c]);
    q[12 + c] = kRuleA2 * v0[c] + kRuleB2 * (v1[c] + v2[c]);
    q[15 + c] = kRuleA2 * v1[c] + kRuleB2 * (v0[c] + v2[c]);
    q[18 + c] = kRuleA2 * v2[c] + kRuleB2 * (v0[c] + v1[c]);
  }
}

double staticTriangleScalar(const double* tri, const double* r) {
  Frame fr;
  makeFrame(tri, fr);
  StaticTerms st;
  staticTerms(tri, fr, r, st);
  return staticScalar(fr, st);
}

void staticTriangleGradient(const double* tri, const double* r, double* out) {
  Frame fr;
  makeFrame(tri, fr);
  StaticTerms st;
  staticTerms(tri, fr, r, st);
  staticGradient(fr, st, out);
}

Complex greenTriangleScalar(const double* tri, const double* r, double k, double nearRatio) {
  Frame fr;
  makeFrame(tri, fr);
  const bool near = isNearZone(nearRatio);
  double stat = 0;
  if (near) {
    StaticTerms st;
    staticTerms(tri, fr, r, st);
    stat = staticScalar(fr, st);
  }
  double sum[2];
  sampleKernel(tri, r, k, near ? 1.0 : 0.0, sum, nullptr, nullptr);
  return {stat + fr.area * sum[0], fr.area * sum[1]};
}

void greenTriangleGradient(const double* tri, const double* r, double k, double nearRatio,
                           double* re, double* im) {
  Frame fr;
  makeFrame(tri, fr);
  const bool near = isNearZone(nearRatio);
  double stat[3] = {0, 0, 0};
  if (near) {
    StaticTerms st;
    staticTerms(tri, fr, r, st);
    staticGradient(fr, st, stat);
  }
  double sumRe[3], sumIm[3];
  sampleKernel(tri, r, k, near ? 1.0 : 0.0, nullptr, sumRe, sumIm);
  for (int x = 0; x < 3; ++x) {
    re[x] = stat[x] + sumRe[x];
    im[x] = sumIm[x];
  }
}

Complex greenTriangleIntegrals(const double* tri, const double* r, double k, double nearRatio,
                               double* gradRe, double* gradIm) {
  Frame fr;
  makeFrame(tri, fr);
  const bool near = isNearZone(nearRatio);
  double statS = 0;
  double statG[3] = {0, 0, 0};
  if (near) {
    StaticTerms st;
    staticTerms(tri, fr, r, st);
    statS = staticScalar(fr, st);
    staticGradient(fr, st, statG);
  }
  double sum[2], sumRe[3], sumIm[3];
  sampleKernel(tri, r, k, near ? 1.0 : 0.0, sum, sumRe, sumIm);
  for (int x = 0; x < 3; ++x) {
    gradRe[x] = statG[x] + sumRe[x];
    gradIm[x] = sumIm[x];
  }
  return {statS + fr.area * sum[0], fr.area * sum[1]};
}

} // namespace hyb
