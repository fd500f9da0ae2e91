// Where the BLAS names of a distributed program bind: the Level-3 names to this program's
// forwarders and through them to OpenBLAS (or, with HYB_LEVEL3_BLAS=reference, to the reference
// BLAS), the Level-1/2 names to the reference BLAS; and forwarded ZGEMM and ZTRSM against
// products and solves summed in the test. Prints the bindings; non-zero on any failure.
#include "level3_forward.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
// Fortran calling convention: every argument, sizes and scalars included, goes by address, and
// matrices are column-major with a leading dimension. These plain external calls go through the
// same symbol names whose bindings are looked up in main.
void zgemm_(const char* ta, const char* tb, const int* m, const int* n, const int* k,
            const std::complex<double>* alpha, const std::complex<double>* a, const int* lda,
            const std::complex<double>* b, const int* ldb, const std::complex<double>* beta,
            std::complex<double>* c, const int* ldc);
void ztrsm_(const char* side, const char* uplo, const char* ta, const char* diag, const int* m,
            const int* n, const std::complex<double>* alpha, const std::complex<double>* a,
            const int* lda, std::complex<double>* b, const int* ldb);
}

namespace {

using cd = std::complex<double>;
int failures = 0;

// Records a failure and returns, so one wrong binding doesn't hide the later ones; main turns the
// count into the exit code.
void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED %s\n", what.c_str());
    ++failures;
  }
}

// Resolves symbolic links and relative parts, so that one library reached by two names compares
// equal. If resolution fails, the path comes back as given, and a null path becomes an empty
// string.
std::string realPath(const char* path) {
  char buf[PATH_MAX];
  return realpath(path, buf) ? std::string(buf) : std::string(path ? path : "");
}

// Maps an address to the file of the loaded object that contains it. A null or unknown address
// gives a text that is no library path, so the comparisons in main fail instead of matching by
// accident.
std::string objectOf(void* address) {
  Dl_info where{};
  if (!address || !dladdr(address, &where) || !where.dli_fname)
    return "(unresolved)";
  return realPath(where.dli_fname);
}

} // namespace

int main() {
  const char* mode = std::getenv("HYB_LEVEL3_BLAS");
  // Unset, or set to anything but exactly "reference", selects the library at
  // HYB_LEVEL3_LIBRARY_PATH.
  const bool reference = mode && std::strcmp(mode, "reference") == 0;
  const std::string self = realPath("/proc/self/exe");
  const std::string referenceBlas = realPath(HYB_REFERENCE_BLAS_PATH);
  const std::string level3Blas = reference ? referenceBlas : realPath(HYB_LEVEL3_LIBRARY_PATH);

  const char* level3[] = {"zgemm_",  "zsymm_",  "zhemm_", "zsyrk_", "zherk_",
                          "zsyr2k_", "zher2k_", "ztrmm_", "ztrsm_"};
  for (const char* name : level3) {
    // RTLD_DEFAULT searches in the default symbol order, so this finds the definition that takes
    // precedence in the process, not merely one that exists in some library.
    const std::string bound = objectOf(dlsym(RTLD_DEFAULT, name));
    const std::string target = objectOf(hyb_level3_target(name));
    std::printf("%-8s binds to %s, forwards to %s\n", name, bound.c_str(), target.c_str());
    check(bound == self, std::string(name) + " does not bind to the program's forwarder");
    check(target == level3Blas, std::string(name) + " does not forward to " + level3Blas);
  }
  // A name outside the Level-3 set must have no target at all.
  check(hyb_level3_target("zgemv_") == nullptr, "zgemv_ is forwarded");
  for (const char* name : {"zgemv_", "zgeru_", "zgerc_", "ztrsv_", "zcopy_", "zscal_", "zaxpy_",
                           "zswap_", "izamax_", "dznrm2_"}) {
    const std::string bound = objectOf(dlsym(RTLD_DEFAULT, name));
    std::printf("%-8s binds to %s\n", name, bound.c_str());
    check(bound == referenceBlas, std::string(name) + " does not bind to the reference BLAS");
  }

  // Forwarded calls against sums in the test: C = alpha A^T B + beta C (m x n, k inner), then
  // X from L X = alpha B with L lower triangular, unit-free, non-square shapes.
  const int m = 37, n = 23, k = 41;
  // A and B both have k rows because A enters transposed: A is 41 x 37, B is 41 x 23 and C is 37 x
  // 23.
  std::vector<cd> a(static_cast<std::size_t>(k) * m), b(static_cast<std::size_t>(k) * n),
      c(static_cast<std::size_t>(m) * n), expect(c.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    a[i] = cd(std::sin(0.3 * static_cast<double>(i)), std::cos(0.7 * static_cast<double>(i)));
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i] = cd(std::cos(0.11 * static_cast<double>(i)), 0.5 - std::sin(static_cast<double>(i)));
  for (std::size_t i = 0; i < c.size(); ++i)
    c[i] = cd(0.1 * static_cast<double>(i % 7), -0.2);
  const cd alpha(0.7, -1.3), beta(-0.4, 0.25);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      // Entry (i, j) of A^T B is column i of A times column j of B, without conjugation, matching
      // "T" rather than "C".
      cd s = 0;
      for (int q = 0; q < k; ++q)
        s += a[static_cast<std::size_t>(q + k * i)] * b[static_cast<std::size_t>(q + k * j)];
      const std::size_t at = static_cast<std::size_t>(i + m * j);
      // Has to be computed before the call, since zgemm_ overwrites c.
      expect[at] = alpha * s + beta * c[at];
    }
  zgemm_("T", "N", &m, &n, &k, &alpha, a.data(), &k, b.data(), &k, &beta, c.data(), &m);
  double err = 0, big = 0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    err = std::max(err, std::abs(c[i] - expect[i]));
    big = std::max(big, std::abs(expect[i]));
  }
  std::printf("forwarded zgemm_: relative error %.2e\n", err / big);
  // The bound is relative to the largest expected entry, so small entries with cancellation don't
  // fail it.
  check(err <= 1e-13 * big, "forwarded zgemm_ differs from the sum");

  // Entries above the diagonal stay zero. The diagonal's real part runs from 2.0 to 5.6 (i = 36),
  // so no pivot vanishes, while the other entries stay below 0.23 in magnitude.
  std::vector<cd> l(static_cast<std::size_t>(m) * m, 0.0), x(static_cast<std::size_t>(m) * n);
  for (int j = 0; j < m; ++j)
    for (int i = j; i < m; ++i)
      l[static_cast<std::size_t>(i + m * j)] =
          i == j ? cd(2.0 + 0.1 * i, 0.3) : cd(0.2 * std::sin(i + 2.0 * j), 0.1);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = cd(std::cos(0.9 * static_cast<double>(i)), 0.05 * static_cast<double>(i % 5));
  // ztrsm_ writes the solution over its right-hand side; x keeps the original for the residual.
  std::vector<cd> rhs = x;
  ztrsm_("L", "L", "N", "N", &m, &n, &alpha, l.data(), &m, rhs.data(), &m);
  // L * result must equal alpha * x.
  err = 0;
  big = 0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      cd s = 0;
      // Row i of L ends at its diagonal, so the sum stops at q = i; for i = 0 it is a single
      // product.
      for (int q = 0; q <= i; ++q)
        s += l[static_cast<std::size_t>(i + m * q)] * rhs[static_cast<std::size_t>(q + m * j)];
      const cd want = alpha * x[static_cast<std::size_t>(i + m * j)];
      err = std::max(err, std::abs(s - want));
      big = std::max(big, std::abs(want));
    }
  std::printf("forwarded ztrsm_: relative residual %.2e\n", err / big);
  check(err <= 1e-13 * big, "forwarded ztrsm_ does not solve the triangular system");
  return failures == 0 ? 0 : 1;
}
