# libFuzzer needs coverage feedback from the code it drives, so with HYB_BUILD_FUZZ every core is
# instrumented (fuzzer-no-link) together with ASan and UBSan. Clang only.
if(HYB_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "HYB_BUILD_FUZZ needs Clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
