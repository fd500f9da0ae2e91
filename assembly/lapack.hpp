// LAPACK's reference interface for complex symmetric matrices. Every argument is passed by
// reference; character arguments carry the hidden length that Fortran compilers append.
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
double zlansy_(const char* norm, const char* uplo, const hyb::lapack_int* n, const double* a,
               const hyb::lapack_int* lda, double* work, std::size_t normLen, std::size_t uploLen);
void zsytrf_(const char* uplo, const hyb::lapack_int* n, double* a, const hyb::lapack_int* lda,
             hyb::lapack_int* ipiv, double* work, const hyb::lapack_int* lwork,
             hyb::lapack_int* info, std::size_t uploLen);
void zsycon_(const char* uplo, const hyb::lapack_int* n, const double* a,
             const hyb::lapack_int* lda, const hyb::lapack_int* ipiv, const double* anorm,
             double* rcond, double* work, hyb::lapack_int* info, std::size_t uploLen);
void zsysv_(const char* uplo, const hyb::lapack_int* n, const hyb::lapack_int* nrhs, double* a,
            const hyb::lapack_int* lda, hyb::lapack_int* ipiv, double* b,
            const hyb::lapack_int* ldb, double* work, const hyb::lapack_int* lwork,
            hyb::lapack_int* info, std::size_t uploLen);
}
