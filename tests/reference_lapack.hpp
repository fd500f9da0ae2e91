// Debian's netlib reference BLAS and LAPACK (packages libblas3, liblapack3), loaded explicitly with
// their own symbols bound first, so that the reference factorisation never runs on the BLAS that
// the test itself links (OpenBLAS, whose Level-2 kernels read out of bounds).
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace reflapack {

using Zsytrf = void (*)(const char*, const int*, double*, const int*, int*, double*, const int*,
                        int*, std::size_t);
using Zsycon = void (*)(const char*, const int*, const double*, const int*, const int*,
                        const double*, double*, double*, int*, std::size_t);
using Zsytrs = void (*)(const char*, const int*, const int*, const double*, const int*,
                        const int*, double*, const int*, int*, std::size_t);
using Zlansy = double (*)(const char*, const char*, const int*, const double*, const int*,
                          double*, std::size_t, std::size_t);
using Dsyev = void (*)(const char*, const char*, const int*, double*, const int*, double*,
                       double*, const int*, int*, std::size_t, std::size_t);

struct Library {
  void* blas = nullptr;
  void* lapack = nullptr;
  Zsytrf zsytrf = nullptr;
  Zsycon zsycon = nullptr;
  Zsytrs zsytrs = nullptr;
  Zlansy zlansy = nullptr;
  Dsyev dsyev = nullptr;
  std::string error;

  template <typename F> static F symbol(void* handle, const char* name) {
    void* p = dlsym(handle, name);
    F f = nullptr;
    std::memcpy(&f, &p, sizeof(p));
    return f;
  }

  Library() {
    // A link-map namespace of their own: the libraries and their dependencies resolve only
    // among themselves, never to the OpenBLAS of the test program (RTLD_DEEPBIND would too, but
    // AddressSanitizer refuses it).
    const int mode = RTLD_NOW | RTLD_LOCAL;
    blas = dlmopen(LM_ID_NEWLM, "/usr/lib/x86_64-linux-gnu/blas/libblas.so.3", mode);
    if (!blas) {
      error = std::string("reference BLAS (libblas3): ") + dlerror();
      return;
    }
    Lmid_t space = LM_ID_BASE;
    if (dlinfo(blas, RTLD_DI_LMID, &space) != 0) {
      error = std::string("reference BLAS: ") + dlerror();
      return;
    }
    lapack = dlmopen(space, "/usr/lib/x86_64-linux-gnu/lapack/liblapack.so.3", mode);
    if (!lapack) {
      error = std::string("reference LAPACK (liblapack3): ") + dlerror();
      return;
    }
    zsytrf = symbol<Zsytrf>(lapack, "zsytrf_");
    zsycon = symbol<Zsycon>(lapack, "zsycon_");
    zsytrs = symbol<Zsytrs>(lapack, "zsytrs_");
    zlansy = symbol<Zlansy>(lapack, "zlansy_");
    dsyev = symbol<Dsyev>(lapack, "dsyev_");
    // LAPACK's own lookups must reach the reference BLAS, not a library already in the process.
    if (symbol<void*>(lapack, "zgemv_") != symbol<void*>(blas, "zgemv_")) {
      error = "the reference LAPACK does not resolve ZGEMV from the reference BLAS";
    } else if (!zsytrf || !zsycon || !zsytrs || !zlansy || !dsyev) {
      error = "the reference LAPACK lacks ZSYTRF, ZSYCON, ZSYTRS, ZLANSY or DSYEV";
    }
  }
  bool ok() const { return error.empty(); }
};

inline const Library& get() {
  static const Library library;
  return library;
}

} // namespace reflapack
