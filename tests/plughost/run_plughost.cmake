# plughost(ARGS...): runs plughost (under the emulator where one is given) in
# ${WORK}, and sets status, err and out in the caller's scope. Included by the
# scripts that test plughost on every platform.
function(plughost)
  execute_process(COMMAND ${EMULATOR} ${PLUGHOST} ${ARGN} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_VARIABLE out)
  set(status ${status} PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()
# plughost_must(ARGS...): plughost ARGS, which must succeed.
function(plughost_must)
  plughost(${ARGN})
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "plughost ${ARGN} failed: ${status} ${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()
