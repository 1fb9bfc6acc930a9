# Compiler settings shared by every preset.
add_compile_options(-Wall -Wextra
  # Formulas are evaluated as written: no fused multiply-add.
  -ffp-contract=off)

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  # x87 rounds differently from SSE2; pixel results must match the Linux build.
  add_compile_options(-msse2 -mfpmath=sse)
  # Ship without runtime DLLs: only Windows system DLLs are imported.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

if(NORVIK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

option(NORVIK_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
if(NORVIK_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The fuzz preset: every library instrumented for coverage; fuzz targets add the
# libFuzzer driver themselves (cmake/fuzz.cmake).
option(NORVIK_FUZZ "Build the fuzz targets (clang, libFuzzer, ASan and UBSan)" OFF)
if(NORVIK_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
