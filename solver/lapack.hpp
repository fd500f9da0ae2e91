// The integer type of the BLAS/LAPACK reference (Fortran) interface, and the Level-3 BLAS routines
// that the dense solver calls. Every argument is passed by reference; character arguments carry
// the hidden length that Fortran compilers append. Level-1 and Level-2 work is the project's own
// code: Debian 12's OpenBLAS has Level-2 kernels that read out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hyb {

#if defined(HYB_LAPACK_ILP64)
using lapack_int = std::int64_t;
#else
using lapack_int = std::int32_t;
#endif

} // namespace hyb

extern "C" {
void zgemm_(const char* transa, const char* transb, const hyb::lapack_int* m,
            const hyb::lapack_int* n, const hyb::lapack_int* k, const double* alpha,
            const double* a, const hyb::lapack_int* lda, const double* b,
            const hyb::lapack_int* ldb, const double* beta, double* c,
            const hyb::lapack_int* ldc, std::size_t transaLen, std::size_t transbLen);
}
