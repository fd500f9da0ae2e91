# LAPACK through its reference (Fortran) interface. The integer type of that interface is a
# build setting of the host: Debian's OpenBLAS takes 32-bit integers, MATLAB's own LAPACK 64-bit.
if(NOT BLA_VENDOR AND NOT HYB_BUILD_MATLAB)
  set(BLA_VENDOR OpenBLAS)
endif()
if(HYB_LAPACK_ILP64)
  set(BLA_SIZEOF_INTEGER 8)
endif()
find_package(LAPACK REQUIRED)

add_library(hyb_lapack INTERFACE)
target_link_libraries(hyb_lapack INTERFACE ${LAPACK_LIBRARIES})
if(HYB_LAPACK_ILP64)
  target_compile_definitions(hyb_lapack INTERFACE HYB_LAPACK_ILP64=1)
endif()
