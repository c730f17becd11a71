# Helpers of the scripts the tests run with cmake -P.

# Fails unless each variable was given with -D.
function(zx_require)
  foreach(var ${ARGN})
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE} needs -D${var}=...")
    endif()
  endforeach()
endfunction()

# Runs a command; fails with its output unless it exits 0. Its standard output in zx_run_out.
function(zx_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}: exit ${rc}\n${out}${err}")
  endif()
  set(zx_run_out "${out}" PARENT_SCOPE)
endfunction()
