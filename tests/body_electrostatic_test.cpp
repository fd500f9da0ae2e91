// Checks the body record in the electrostatic limit: a dielectric ball in a uniform field, solved
// with the Gram and bound-charge terms assembled here, has the uniform interior field 3/(eps_c + 2)
// E0. Fails when the basis, the contrasts, the face charges or the face table are wrong in value,
// sign or scale.
#include "body_geom.hpp"
#include "body_meshes.hpp"
#include "symmetric_ldlt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace {

using cd = std::complex<double>;

struct StaticCase {
  const char* name;
  int cells;
  double epsR, tanD, radius;
  double tolerance;                // on the volume mean of the interior field, relative
  double coreEps = 0, coreTan = 0; // a concentric core of half the radius, when coreEps > 0
};

TEST(BodyElectrostatics, BallInUniformFieldHasTheClassicalInteriorField) {
  const double eps0 = 8.854187817e-12;
  const StaticCase cases[] = {
      {"eps 4, coarse", 4, 4.0, 0.0, 0.3, 3e-3},
      {"eps 4, finer", 6, 4.0, 0.0, 0.3, 2e-3},
      {"eps 4, tan 0.5", 6, 4.0, 0.5, 1.7, 2e-3},
      {"eps 20", 6, 20.0, 0.0, 0.05, 4e-3},
      // Interface charges: the field in a core (eps1) inside a shell (eps2) of twice its radius
      // is uniform, 9 eps2 / ((eps1 + 2 eps2) (2 (1 - q d) + eps2 (1 + 2 q d))) E0, with
      // q = 1/8 and d = (eps1 - eps2) / (eps1 + 2 eps2). The field in the shell is not uniform, so
      // this measures the discretisation: 9.8 % with 384, 3.3 % with 3072 tetrahedra.
      {"core 10 in 2.5", 8, 2.5, 0.0, 0.4, 0.05, 10.0, 0.0},
      {"lossy core", 8, 3.0, 0.0, 0.4, 0.05, 8.0, 0.6},
  };
  for (const StaticCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bodytest::Mesh m = bodytest::ball(c.cells, c.radius, {0.4, -1.0, 2.0});
    const bodytest::Mesh cube = bodytest::block(c.cells); // the same tetrahedra before the mapping
    const std::size_t nt = static_cast<std::size_t>(m.tets());
    std::vector<double> er(nt, c.epsR), td(nt, c.tanD);
    std::vector<char> inCore(nt, c.coreEps == 0);
    for (std::size_t t = 0; t < nt && c.coreEps > 0; ++t) {
      double far = 0;
      for (int k = 0; k < 3; ++k) {
        double x = 0;
        for (int i = 0; i < 4; ++i)
          x += cube.P[3 * static_cast<std::size_t>(cube.T[4 * t + static_cast<std::size_t>(i)]) +
                      static_cast<std::size_t>(k)] /
               4;
        far = std::max(far, std::fabs(x));
      }
      inCore[t] = far < 0.5; // the cubes inside |x|_inf = 1/2 map onto the ball of half radius
      if (inCore[t]) {
        er[t] = c.coreEps;
        td[t] = c.coreTan;
      }
    }
    hyb::BodyMeshInput in = bodytest::bodyInput(m, er, td, eps0);
    hyb::BodyGeom g;
    ASSERT_TRUE(hyb::buildBodyGeom(in, g));
    const int n = g.edgesTotal;
    const std::size_t nn = static_cast<std::size_t>(n);
    std::vector<cd> z(nn * nn), v(nn);
    auto epsOf = [&](std::size_t t) { return cd(er[t], -er[t] * td[t]); };
    // Gram term: V kappa/eps_c (TC/eps0) . TC, and right-hand side kappa V TC . E0 with E0 = z.
    for (std::size_t t = 0; t < nt; ++t) {
      const cd kappa(g.contrastReal[t], g.contrastImag[t]);
      for (int a = 0; a < g.edgesTNI[t]; ++a) {
        const std::size_t sa = 6 * t + static_cast<std::size_t>(a);
        const std::size_t p = static_cast<std::size_t>(g.edgesTN[sa]) - 1;
        v[p] += kappa * g.volumeT[t] * g.basisTC[3 * sa + 2];
        for (int b = 0; b < g.edgesTNI[t]; ++b) {
          const std::size_t sb = 6 * t + static_cast<std::size_t>(b);
          const std::size_t q = static_cast<std::size_t>(g.edgesTN[sb]) - 1;
          double dot = 0;
          for (int k = 0; k < 3; ++k)
            dot += g.basisTCn[3 * sa + static_cast<std::size_t>(k)] *
                   g.basisTC[3 * sb + static_cast<std::size_t>(k)];
          z[p * nn + q] += g.volumeT[t] * (kappa / epsOf(t)) * dot;
        }
      }
    }
    // Bound-charge term: (1/(4 pi eps0)) sum Q(f,p) Q(g,q) mean(1/R), centroid value unless listed.
    const std::size_t nf = static_cast<std::size_t>(g.facesNontrivial);
    std::vector<double> mean(nf * nf);
    for (std::size_t f = 0; f < nf; ++f)
      for (std::size_t h = 0; h < nf; ++h) {
        const double* a = &g.centerF[3 * f];
        const double* b = &g.centerF[3 * h];
        const double r = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                   (a[2] - b[2]) * (a[2] - b[2]));
        mean[f * nf + h] = f == h ? 0 : 1 / r;
      }
    for (std::size_t s = 0; s < g.ff.is.size(); ++s) {
      const std::size_t f = static_cast<std::size_t>(g.ff.is[s]),
                        h = static_cast<std::size_t>(g.ff.js[s]);
      mean[f * nf + h] = mean[h * nf + f] = g.ff.value[s];
    }
    const double k = 1 / (4 * std::acos(-1.0) * eps0);
    for (std::size_t f = 0; f < nf; ++f)
      for (int a = 0; a < g.edgesFNI[f]; ++a)
        for (std::size_t h = 0; h < nf; ++h)
          for (int b = 0; b < g.edgesFNI[h]; ++b) {
            const std::size_t sa = 6 * f + static_cast<std::size_t>(a),
                              sb = 6 * h + static_cast<std::size_t>(b);
            const cd qa(g.diffContrastReal[sa], g.diffContrastImag[sa]);
            const cd qb(g.diffContrastReal[sb], g.diffContrastImag[sb]);
            z[(static_cast<std::size_t>(g.edgesFN[sa]) - 1) * nn +
              static_cast<std::size_t>(g.edgesFN[sb]) - 1] += k * qa * qb * mean[f * nf + h];
          }
    std::vector<hyb::solver::Pivot> ipiv(nn);
    double* zd = reinterpret_cast<double*>(z.data());
    ASSERT_EQ(hyb::solver::factorLower(nn, zd, nn, ipiv.data()), 0u);
    hyb::solver::solveFactored(hyb::solver::toStandardForm(nn, zd, nn, ipiv.data()),
                               reinterpret_cast<double*>(v.data()), nn, 1);

    // E_t = D_t / (eps0 eps_c), volume mean over the core against the closed form.
    const cd shellEps(c.epsR, -c.epsR * c.tanD);
    cd exact = 3.0 / (shellEps + 2.0);
    if (c.coreEps > 0) {
      const cd e1(c.coreEps, -c.coreEps * c.coreTan), e2 = shellEps;
      const cd d = (e1 - e2) / (e1 + 2.0 * e2);
      const double q = 1.0 / 8;
      exact = 9.0 * e2 / ((e1 + 2.0 * e2) * (2.0 * (1.0 - q * d) + e2 * (1.0 + 2.0 * q * d)));
    }
    cd meanE[3];
    double volume = 0, spread = 0;
    std::vector<cd> ez(nt);
    for (std::size_t t = 0; t < nt; ++t) {
      if (!inCore[t])
        continue;
      cd d[3];
      for (int a = 0; a < g.edgesTNI[t]; ++a) {
        const std::size_t sa = 6 * t + static_cast<std::size_t>(a);
        for (int q = 0; q < 3; ++q)
          d[q] += v[static_cast<std::size_t>(g.edgesTN[sa]) - 1] *
                  g.basisTC[3 * sa + static_cast<std::size_t>(q)];
      }
      for (int q = 0; q < 3; ++q)
        meanE[q] += g.volumeT[t] * d[q] / (eps0 * epsOf(t));
      ez[t] = d[2] / (eps0 * epsOf(t));
      volume += g.volumeT[t];
    }
    for (cd& e : meanE)
      e /= volume;
    for (std::size_t t = 0; t < nt; ++t)
      if (inCore[t])
        spread += g.volumeT[t] * std::norm(ez[t] - exact);
    spread = std::sqrt(spread / volume) / std::abs(exact);
    EXPECT_NEAR(std::abs(meanE[2] - exact) / std::abs(exact), 0.0, c.tolerance);
    EXPECT_LT(std::abs(meanE[0]) + std::abs(meanE[1]), 0.2 * c.tolerance * std::abs(exact));
    std::printf("  %-16s %5zu tetrahedra %5d unknowns: mean Ez = %.5f%+.5fj (exact %.5f%+.5fj), "
                "rel. error %.2e, rms spread %.3f\n",
                c.name, nt, n, meanE[2].real(), meanE[2].imag(), exact.real(), exact.imag(),
                std::abs(meanE[2] - exact) / std::abs(exact), spread);
  }
}

} // namespace
