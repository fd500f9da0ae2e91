# hyb_add_mex(<name> SOURCES <files...> LINK <targets...>)
# Builds one MEX module for GNU Octave (HYB_BUILD_OCTAVE) and/or MATLAB (HYB_BUILD_MATLAB).
#
# Octave: a MODULE library named <name>.mex with no prefix. Its mx/mex symbols resolve from the
# Octave process when it is loaded, so it links nothing of Octave; -Bsymbolic keeps our own
# symbols bound inside the module. Newer Octave releases ship liboctmex, whose headers provide the
# __octave_mex_soversion__ symbol those releases look for; the module links it when present and the
# export map keeps that symbol.
# MATLAB: FindMatlab's matlab_add_mex with the R2017b (separate real/imaginary) API.

if(HYB_BUILD_OCTAVE)
  find_program(HYB_MKOCTFILE NAMES mkoctfile REQUIRED)
  execute_process(COMMAND ${HYB_MKOCTFILE} -p OCTINCLUDEDIR
                  OUTPUT_VARIABLE HYB_OCTAVE_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${HYB_MKOCTFILE} -p OCTLIBDIR
                  OUTPUT_VARIABLE HYB_OCTAVE_LIBDIR OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(HYB_OCTAVE_INCLUDE_PARENT "${HYB_OCTAVE_INCLUDE}" DIRECTORY)
  find_library(HYB_OCTMEX_LIBRARY NAMES octmex PATHS "${HYB_OCTAVE_LIBDIR}" NO_DEFAULT_PATH)
endif()

if(HYB_BUILD_MATLAB)
  find_package(Matlab REQUIRED COMPONENTS MEX_COMPILER MX_LIBRARY)
endif()

function(hyb_add_mex name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  if(HYB_BUILD_OCTAVE)
    set(target ${name}_octave)
    add_library(${target} MODULE ${ARG_SOURCES})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} PREFIX "" SUFFIX ".mex"
                                               LIBRARY_OUTPUT_DIRECTORY "${HYB_MEX_DIR}")
    target_include_directories(${target} SYSTEM PRIVATE "${HYB_OCTAVE_INCLUDE}"
                                                        "${HYB_OCTAVE_INCLUDE_PARENT}")
    target_compile_definitions(${target} PRIVATE HYB_MEX_HOST_OCTAVE=1)
    # Each module exports mexFunction alone; the standard library's template instances stay inside.
    target_link_options(${target} PRIVATE -Wl,-Bsymbolic
                        "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/mexFunction.map")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/mexFunction.map")
    if(HYB_OCTMEX_LIBRARY)
      target_link_libraries(${target} PRIVATE ${HYB_OCTMEX_LIBRARY})
    endif()
    target_link_libraries(${target} PRIVATE ${ARG_LINK})
    hyb_warnings(${target})
    add_dependencies(hyb_mex_all ${target})
  endif()
  if(HYB_BUILD_MATLAB)
    set(target ${name}_matlab)
    matlab_add_mex(NAME ${target} MODULE SRC ${ARG_SOURCES} OUTPUT_NAME ${name}
                   LINK_TO ${ARG_LINK} R2017b)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${HYB_MEX_DIR}/matlab")
    if(HYB_USE_OPENMP AND OpenMP_CXX_FOUND)
      # MATLAB's own OpenMP runtime, never a second one in its process.
      find_library(HYB_MATLAB_IOMP5 NAMES iomp5
                   PATHS "${Matlab_ROOT_DIR}/sys/os/glnxa64" "${Matlab_ROOT_DIR}/bin/glnxa64"
                   NO_DEFAULT_PATH)
      if(HYB_MATLAB_IOMP5)
        target_link_libraries(${target} ${HYB_MATLAB_IOMP5})
      endif()
    endif()
    add_dependencies(hyb_mex_all ${target})
  endif()
endfunction()

add_custom_target(hyb_mex_all)
