# OpenMP is optional. Under Octave the host's runtime is libgomp, which is what GCC links.
# Under MATLAB the process already holds MATLAB's libiomp5; a second runtime in one process
# aborts or crashes at unload, so the MATLAB build links that one (see cmake/Mex.cmake).
add_library(hyb_openmp INTERFACE)
if(HYB_USE_OPENMP)
  find_package(OpenMP COMPONENTS CXX)
  if(OpenMP_CXX_FOUND)
    if(HYB_BUILD_MATLAB)
      target_compile_options(hyb_openmp INTERFACE ${OpenMP_CXX_FLAGS})
    else()
      target_link_libraries(hyb_openmp INTERFACE OpenMP::OpenMP_CXX)
    endif()
    target_compile_definitions(hyb_openmp INTERFACE HYB_HAVE_OPENMP=1)
  else()
    message(STATUS "OpenMP not found: building single-threaded")
  endif()
endif()
