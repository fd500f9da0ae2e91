#include "level3_forward.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef HYB_LEVEL3_DEFAULT_LIBRARY
#define HYB_LEVEL3_DEFAULT_LIBRARY "libopenblas.so.0"
#endif

namespace {

// The Fortran interface passes every argument by address, so a forwarder only hands the
// pointers on. The hidden lengths of the character arguments are not forwarded: OpenBLAS's
// interface does not read them, and PBLAS's C callers do not pass them.
using P = const void*;

void* level3Library() {
  static void* handle = [] {
    const char* path = std::getenv("HYB_LEVEL3_LIBRARY");
    if (!path || !*path)
      path = HYB_LEVEL3_DEFAULT_LIBRARY;
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h)
      std::fprintf(stderr, "hybmom: cannot open %s (%s); Level-3 BLAS from the reference BLAS\n",
                   path, dlerror());
    return h;
  }();
  return handle;
}

bool useReference() {
  static const bool reference = [] {
    const char* v = std::getenv("HYB_LEVEL3_BLAS");
    return v && std::strcmp(v, "reference") == 0;
  }();
  return reference;
}

void* resolve(const char* name) {
  void* h = useReference() ? nullptr : level3Library();
  // Without the library, the next definition after this program's: the reference BLAS.
  void* f = h ? dlsym(h, name) : dlsym(RTLD_NEXT, name);
  if (!f) {
    std::fprintf(stderr, "hybmom: no BLAS routine %s\n", name);
    std::abort();
  }
  return f;
}

// Every forwarded name with its number of arguments.
#define HYB_LEVEL3_NAMES(X)                                                                        \
  X(zgemm_, 13)                                                                                    \
  X(zsymm_, 12)                                                                                    \
  X(zhemm_, 12) X(zsyrk_, 10) X(zherk_, 10) X(zsyr2k_, 12) X(zher2k_, 12) X(ztrmm_, 11)            \
      X(ztrsm_, 11)

#define HYB_PARAMS_10 P a1, P a2, P a3, P a4, P a5, P a6, P a7, P a8, P a9, P a10
#define HYB_PARAMS_11 HYB_PARAMS_10, P a11
#define HYB_PARAMS_12 HYB_PARAMS_11, P a12
#define HYB_PARAMS_13 HYB_PARAMS_12, P a13
#define HYB_ARGS_10 a1, a2, a3, a4, a5, a6, a7, a8, a9, a10
#define HYB_ARGS_11 HYB_ARGS_10, a11
#define HYB_ARGS_12 HYB_ARGS_11, a12
#define HYB_ARGS_13 HYB_ARGS_12, a13

#define HYB_TARGET(name, n)                                                                        \
  using name##fn = void (*)(HYB_PARAMS_##n);                                                       \
  name##fn name##target() {                                                                        \
    static const name##fn f = reinterpret_cast<name##fn>(resolve(#name));                          \
    return f;                                                                                      \
  }
HYB_LEVEL3_NAMES(HYB_TARGET)

} // namespace

extern "C" {

// Exported from the program (its symbols are hidden by default) so that ScaLAPACK binds to them.
#define HYB_EXPORT __attribute__((visibility("default")))
#define HYB_FORWARDER(name, n)                                                                     \
  HYB_EXPORT void name(HYB_PARAMS_##n) {                                                           \
    name##target()(HYB_ARGS_##n);                                                                  \
  }
HYB_LEVEL3_NAMES(HYB_FORWARDER)

HYB_EXPORT bool hyb_level3_set_threads(int threads) {
  void* h = useReference() ? nullptr : level3Library();
  void* f = h ? dlsym(h, "openblas_set_num_threads") : nullptr;
  if (!f)
    return false;
  reinterpret_cast<void (*)(int)>(f)(threads);
  return true;
}

HYB_EXPORT void* hyb_level3_target(const char* name) {
#define HYB_LOOKUP(fname, n)                                                                       \
  if (std::strcmp(name, #fname) == 0)                                                              \
    return reinterpret_cast<void*>(fname##target());
  HYB_LEVEL3_NAMES(HYB_LOOKUP)
  return nullptr;
}

} // extern "C"
