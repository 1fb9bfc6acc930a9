# Cross builds run their test programs through the emulator (Wine) where a program of
# theirs runs under it. Otherwise (some kernels here execute no 32-bit code at all, and
# Wine may lack its 32-bit part) the libraries and programs are built, only the checks
# that need no emulator run, and the test programs are left out of the default build.
# NORVIK_WINDOWS_TESTS says which in one line; ./run test prints it.
set(NORVIK_RUN_PROGRAMS ON)
if(CMAKE_CROSSCOMPILING)
  include(${CMAKE_CURRENT_LIST_DIR}/emulator_probe.cmake)
  norvik_probe_emulator("${CMAKE_CROSSCOMPILING_EMULATOR}" NORVIK_RUN_PROGRAMS
                        NORVIK_WINDOWS_TESTS)
  message(STATUS "Windows tests (${CMAKE_SYSTEM_PROCESSOR}): ${NORVIK_WINDOWS_TESTS}")
  file(WRITE ${CMAKE_BINARY_DIR}/windows_tests.txt "${NORVIK_WINDOWS_TESTS}\n")
endif()

# norvik_plugin(name SOURCES...): a plug-in library exporting only REALPluginMain.
# Its sources that know nothing of the host go into <name>_core, so tests and
# benchmarks link them directly; pass them as CORE sources.
function(norvik_plugin name)
  cmake_parse_arguments(P "" "" "SOURCES;CORE;LIBS" ${ARGN})
  if(P_CORE)
    add_library(${name}_core STATIC ${P_CORE})
    target_include_directories(${name}_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
    target_link_libraries(${name}_core PUBLIC ${P_LIBS})
  endif()
  add_library(${name} MODULE ${P_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "")
  target_link_libraries(${name} PRIVATE hostbind ${P_LIBS})
  if(P_CORE)
    target_link_libraries(${name} PRIVATE ${name}_core)
  endif()
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
    target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
    # clang's sanitizer runtimes live in the program, not in the library.
    if(NOT NORVIK_FUZZ)
      target_link_options(${name} PRIVATE -Wl,-z,defs)
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY NORVIK_PLUGINS ${name})
  norvik_split_debug(${name})
endfunction()

# norvik_test_plugin(name SOURCES...): a library that only tests load; it may
# export more than REALPluginMain.
function(norvik_test_plugin name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "")
  target_link_libraries(${name} PRIVATE hostbind)
endfunction()

# norvik_test(name SOURCES... [LIBS ...] [PLUGINS ...]): a GoogleTest program;
# PLUGINS are built before it (it loads them at run time).
function(norvik_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PLUGINS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest_main host ${T_LIBS})
  foreach(plugin IN LISTS T_PLUGINS)
    if(TARGET ${plugin})  # a part left out with NORVIK_SKIP is not built
      add_dependencies(${name} ${plugin})
    endif()
  endforeach()
  if(NOT NORVIK_RUN_PROGRAMS)
    # Nothing here can run it: build it on request only (cmake --build ... --target).
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  elseif(CMAKE_CROSSCOMPILING)
    # Under Wine every process start costs seconds: the program runs as one test.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 900)
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# norvik_split_debug(target): the shipped Windows artefact is stripped after the
# link, its debug information kept beside it in <file>.debug and named in the
# artefact (.gnu_debuglink), where a debugger finds it.
function(norvik_split_debug target)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows" OR NOT CMAKE_OBJCOPY OR NOT CMAKE_STRIP)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_STRIP} --strip-debug --strip-unneeded $<TARGET_FILE:${target}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
