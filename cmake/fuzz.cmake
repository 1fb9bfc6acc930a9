# norvik_fuzz_target(name SOURCES... [LIBS ...] [PLUGINS ...] CORPUS dir):
# a libFuzzer program, and a test that runs it for NORVIK_FUZZ_SECONDS on a
# scratch copy of its committed corpus (the committed files are never changed).
set(NORVIK_FUZZ_SECONDS 30 CACHE STRING "Seconds each fuzz target runs as a test")

function(norvik_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS;PLUGINS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  foreach(plugin IN LISTS F_PLUGINS)
    if(TARGET ${plugin})
      add_dependencies(${name} ${plugin})
    endif()
  endforeach()
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  add_test(NAME fuzz.${name}
           COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${name}> -DCORPUS=${F_CORPUS}
                   -DSCRATCH=${scratch} -DSECONDS=${NORVIK_FUZZ_SECONDS}
                   -P ${PROJECT_SOURCE_DIR}/cmake/run_fuzz.cmake)
  math(EXPR timeout "${NORVIK_FUZZ_SECONDS} + 120")
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT ${timeout})
endfunction()
