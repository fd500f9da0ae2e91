#include "orthogonal_factors.hpp"

#include "symmetric_ldlt.hpp"

#include <algorithm>
#include <cmath>

namespace hyb::hmat {

namespace {

// Columns per panel of the block Gram-Schmidt: wide enough for ZGEMM to run at its rate, narrow
// enough that the Level-1 work inside a panel stays small.
constexpr std::size_t kPanel = 8;

// Gram-Schmidt in `passes` passes of the columns [j0, j1) of a against each other (those before
// j0 are taken care of by the caller): each becomes a unit vector or zero, with its coefficients
// in r (leading dimension k). A column whose remainder is at most 1e-14 of `reference[j]` is
// dependent and becomes zero.
void panelQr(Scalar* a, std::size_t m, std::size_t k, std::size_t j0, std::size_t j1, Scalar* r,
             const double* reference, int passes) {
  for (std::size_t j = j0; j < j1; ++j) {
    Scalar* w = a + j * m;
    for (int pass = 0; pass < passes; ++pass) {
      for (std::size_t i = j0; i < j; ++i) {
        const Scalar* q = a + i * m;
        const Scalar c = dotc(q, w, m);
        if (c == Scalar(0))
          continue;
        r[i + j * k] += c;
        for (std::size_t p = 0; p < m; ++p)
          w[p] -= c * q[p];
      }
    }
    const double len = std::sqrt(norm2(w, m));
    if (len <= 1e-14 * reference[j - j0] || len == 0) {
      std::fill(w, w + m, Scalar(0));
      r[j + j * k] = 0;
    } else {
      r[j + j * k] = len;
      const double inv = 1 / len;
      for (std::size_t p = 0; p < m; ++p)
        w[p] *= inv;
    }
  }
}

} // namespace

void zgemm(char ta, char tb, std::size_t m, std::size_t n, std::size_t k, Scalar alpha,
           const Scalar* a, std::size_t lda, const Scalar* b, std::size_t ldb, Scalar beta,
           Scalar* c, std::size_t ldc) {
  if (m == 0 || n == 0)
    return;
  if (k == 0) {
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t i = 0; i < m; ++i)
        c[i + j * ldc] = beta == Scalar(0) ? Scalar(0) : beta * c[i + j * ldc];
    }
    return;
  }
  solver::gemm(ta, tb, m, n, k, alpha, reinterpret_cast<const double*>(a), lda,
               reinterpret_cast<const double*>(b), ldb, beta, reinterpret_cast<double*>(c), ldc);
}

void orthonormalise(Scalar* a, std::size_t m, std::size_t k, Scalar* r, std::size_t known) {
  known = std::min(known, k);
  std::fill(r, r + k * k, Scalar(0));
  for (std::size_t j = 0; j < known; ++j)
    r[j + j * k] = 1;
  std::vector<Scalar> c, r1, w1;
  std::vector<double> reference(kPanel), unit(kPanel, 1.0);
  for (std::size_t j0 = known; j0 < k; j0 += kPanel) {
    const std::size_t nb = std::min(kPanel, k - j0);
    Scalar* panel = a + j0 * m;
    for (std::size_t j = 0; j < nb; ++j)
      reference[j] = std::sqrt(norm2(panel + j * m, m));
    if (j0 == 0) {
      panelQr(a, m, k, 0, nb, r, reference.data(), 2);
      continue;
    }
    // Two passes, each the projection on the columns before the panel followed by the panel's
    // own Gram-Schmidt: W = Q C1 + W1, W1 = Q1 R1, Q1 = Q C2 + Q2 R2, so that
    // W = Q (C1 + C2 R1) + Q2 (R2 R1).
    c.assign(j0 * nb, 0);
    zgemm('C', 'N', j0, nb, m, 1.0, a, m, panel, m, 0.0, c.data(), j0);
    zgemm('N', 'N', m, nb, j0, -1.0, a, m, c.data(), j0, 1.0, panel, m);
    // R1 in r's panel block, then moved aside for the second pass.
    panelQr(a, m, k, j0, j0 + nb, r, reference.data(), 2);
    r1.assign(nb * nb, 0);
    for (std::size_t j = 0; j < nb; ++j) {
      for (std::size_t i = 0; i <= j; ++i) {
        r1[i + j * nb] = r[(j0 + i) + (j0 + j) * k];
        r[(j0 + i) + (j0 + j) * k] = 0;
      }
    }
    w1.assign(j0 * nb, 0); // C2
    zgemm('C', 'N', j0, nb, m, 1.0, a, m, panel, m, 0.0, w1.data(), j0);
    zgemm('N', 'N', m, nb, j0, -1.0, a, m, w1.data(), j0, 1.0, panel, m);
    // The panel's columns are orthonormal to rounding already: one pass among them is enough.
    panelQr(a, m, k, j0, j0 + nb, r, unit.data(), 1);
    // R(prev, panel) = C1 + C2 R1, R(panel, panel) = R2 R1 (both small).
    zgemm('N', 'N', j0, nb, nb, 1.0, w1.data(), j0, r1.data(), nb, 1.0, c.data(), j0);
    for (std::size_t j = 0; j < nb; ++j)
      std::copy(&c[j * j0], &c[j * j0] + j0, r + (j0 + j) * k);
    std::vector<Scalar> r2r1(nb * nb, 0);
    for (std::size_t j = 0; j < nb; ++j) {
      for (std::size_t l = 0; l <= j; ++l) {
        const Scalar x = r1[l + j * nb];
        if (x == Scalar(0))
          continue;
        for (std::size_t i = 0; i <= l; ++i)
          r2r1[i + j * nb] += r[(j0 + i) + (j0 + l) * k] * x;
      }
    }
    for (std::size_t j = 0; j < nb; ++j) {
      for (std::size_t i = 0; i < nb; ++i)
        r[(j0 + i) + (j0 + j) * k] = r2r1[i + j * nb];
    }
  }
}

std::vector<double> orthogonaliseColumns(Scalar* a, std::size_t k, double floor) {
  std::vector<double> norms(k);
  for (std::size_t j = 0; j < k; ++j)
    norms[j] = norm2(a + j * k, k);
  double total = 0;
  for (double x : norms)
    total += x;
  // Columns below the floor (a share of |M|_F^2, which the rotations keep) are left alone: at
  // rounding level their directions are noise, and rotating them would never settle.
  const double negligible = std::max(floor, 1e-30) * total;
  for (int sweep = 0; sweep < 60; ++sweep) {
    bool rotated = false;
    for (std::size_t p = 0; p + 1 < k; ++p) {
      // The largest of the remaining columns first (de Rijk): fewer sweeps.
      std::size_t big = p;
      for (std::size_t q = p + 1; q < k; ++q)
        big = norms[q] > norms[big] ? q : big;
      if (big != p) {
        std::swap_ranges(a + p * k, a + (p + 1) * k, a + big * k);
        std::swap(norms[p], norms[big]);
      }
      Scalar* ap = a + p * k;
      for (std::size_t q = p + 1; q < k; ++q) {
        const double alpha = norms[p];
        const double beta = norms[q];
        if (std::min(alpha, beta) <= negligible)
          continue;
        Scalar* aq = a + q * k;
        const Scalar gamma = dotc(ap, aq, k);
        const double g = std::abs(gamma);
        if (g == 0 || g <= 1e-15 * std::sqrt(alpha * beta))
          continue;
        rotated = true;
        const Scalar phase = std::conj(gamma) / g; // e^{-i phi}: phase a_q^H a_p is real
        const double zeta = (beta - alpha) / (2 * g);
        const double t = (zeta >= 0 ? 1.0 : -1.0) / (std::abs(zeta) + std::sqrt(1 + zeta * zeta));
        const double c = 1 / std::sqrt(1 + t * t);
        const double s = c * t;
        for (std::size_t i = 0; i < k; ++i) {
          const Scalar xi = ap[i];
          const Scalar yi = phase * aq[i];
          ap[i] = c * xi - s * yi;
          aq[i] = s * xi + c * yi;
        }
        // The 2 x 2 Gram matrix's eigenvalues: the rotation moves t g from one norm to the other.
        norms[p] = std::max(alpha - t * g, 0.0);
        norms[q] = beta + t * g;
      }
    }
    // Fresh norms each sweep, so that the updates' rounding does not build up.
    for (std::size_t j = 0; j < k; ++j)
      norms[j] = norm2(a + j * k, k);
    if (!rotated)
      break;
  }
  for (double& x : norms)
    x = std::sqrt(x);
  return norms;
}

} // namespace hyb::hmat
