// Level-3 BLAS of the distributed programs. They link netlib's reference BLAS first, so that the
// Level-1/2 calls of ScaLAPACK and PBLAS never reach Debian 12's OpenBLAS (whose Level-2 kernels
// read out of bounds); the Level-3 names (zgemm_, ztrsm_, ...) are defined in the program itself
// and forward to OpenBLAS's own implementations, opened privately (RTLD_LOCAL) so that none of
// its other symbols enter the global lookup.
//
// HYB_LEVEL3_BLAS=reference in the environment sends them to the reference BLAS instead (for
// comparison); the library opened is HYB_LEVEL3_LIBRARY when set, else the one found at build time.
#pragma once

extern "C" {
// The function a forwarded Level-3 name calls (null for a name that is not forwarded), for
// checking where the calls land.
void* hyb_level3_target(const char* name);
// Sets the threads of the Level-3 library (OpenBLAS's openblas_set_num_threads); false when the
// calls go to the reference BLAS, which has none.
bool hyb_level3_set_threads(int threads);
}
