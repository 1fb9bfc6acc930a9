# Runs one fuzz target for SECONDS on SCRATCH, seeded from CORPUS; fails when the
# target finds a fault (libFuzzer exits non-zero and leaves the input beside it).
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
if(EXISTS ${CORPUS})
  file(GLOB seeds ${CORPUS}/*)
  if(seeds)
    file(COPY ${seeds} DESTINATION ${SCRATCH})
  endif()
endif()
execute_process(COMMAND ${PROGRAM} -max_total_time=${SECONDS} -print_final_stats=1
                        -artifact_prefix=${SCRATCH}-fault- ${SCRATCH}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} found a fault (exit ${status}); its input is ${SCRATCH}-fault-*")
endif()
