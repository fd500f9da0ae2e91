# hyb_core_library(<name>): the host-free core in the calling folder, every .cpp of it, as the
# static library hyb_<name>, on top of the assembly core (which holds the shared array views).
function(hyb_core_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(hyb_${name} STATIC ${sources})
  target_include_directories(hyb_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(hyb_${name} PUBLIC hyb_assembly ${ARGN} PRIVATE hyb_openmp)
  hyb_warnings(hyb_${name})
endfunction()
