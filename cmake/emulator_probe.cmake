# norvik_probe_emulator(EMULATOR OK_VAR LINE_VAR): whether this cross build's programs
# run under EMULATOR (a command, as CMAKE_CROSSCOMPILING_EMULATOR holds it), found by
# building a tiny program with the build's own compiler and running it there. Asking the
# emulator for its version proves nothing: Wine without its 32-bit part falls back to
# 64-bit Wine, which answers but runs no i686 program. OK_VAR is ON or OFF; LINE_VAR is
# one line saying which tests run and under which Wine.
function(norvik_probe_emulator emulator ok_var line_var)
  set(bits 32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(bits 64)
  endif()
  list(JOIN emulator " " shown)
  set(exe ${CMAKE_BINARY_DIR}/CMakeFiles/emulator_probe.exe)
  file(REMOVE ${exe})
  try_compile(built SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/emulator_probe.c
              LINK_OPTIONS -static NO_CACHE
              COPY_FILE ${exe})
  set(ok OFF)
  if(NOT built)
    set(why "the probe program did not build")
  else()
    # The first start of a fresh Wine prefix takes some seconds.
    execute_process(COMMAND ${emulator} ${exe} RESULT_VARIABLE status
                    OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 180)
    string(STRIP "${out}" out)
    if(status EQUAL 0 AND out MATCHES "^([^\n ]+) ${bits}$")
      set(ok ON)
      set(wine "${CMAKE_MATCH_1}")
    elseif(status EQUAL 0)
      set(why "it printed \"${out}\"")
    else()
      # The last line the emulator wrote says most ("Exec format error", ...).
      string(STRIP "${err}\n${out}" said)
      string(REGEX REPLACE "^.*\n" "" said "${said}")
      set(why "${status}")
      if(status MATCHES "^[0-9]+$")
        set(why "exit ${status}")
      endif()
      if(said)
        string(APPEND why ": ${said}")
      endif()
    endif()
  endif()
  if(ok AND wine STREQUAL "none")
    set(line "every test; the test programs under ${shown}, which is not Wine (${bits}-bit)")
  elseif(ok)
    set(line "every test; the test programs under Wine ${wine}, ${bits}-bit (started as ${shown})")
  else()
    set(line "only the checks that need no Wine; the test programs are not run: \
${shown} ran no ${CMAKE_SYSTEM_PROCESSOR} program here (${why})")
  endif()
  set(${ok_var} ${ok} PARENT_SCOPE)
  set(${line_var} "${line}" PARENT_SCOPE)
endfunction()
