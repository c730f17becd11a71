# Runs zxhost decode --md5 on STREAM and compares its lines with the reference file MD5.
# -DZXHOST=... -DSTREAM=... -DMD5=... [-DPLAIN=1] [-DTHREADS=N] [-DSTDIN=1: the stream on
# standard input] [-DROAD=...: zxhost's --road] [-DPIPELINE=yes|no: whether slices must, or
# must not, have gone through the row pipeline, by zxhost's count] [-DLOOPS=yes|no: the same
# for the row passes of the multi-picture macroblock loops] [-DTEAM=yes|no: the same for the
# pictures of several slices whose slices ran on the row team] [-DPAIRS=yes: macroblock pairs must
# have been decoded in wait mode, by zxhost's count] [-DEARLY=yes: frames of pairs must have
# started while a reference was still being decoded, by zxhost's count] [-DFORK=1: through
# the out-of-process road]. A run that reports a picture not output fails.
if(NOT DEFINED THREADS)
  set(THREADS 1)
endif()
set(input ${STREAM})
set(redirect "")
if(STDIN)
  set(input -)
  set(redirect INPUT_FILE ${STREAM})
endif()
set(args decode ${input} --md5 --threads ${THREADS})
if(PLAIN)
  list(APPEND args --plain-kernels)
endif()
if(ROAD)
  list(APPEND args --road ${ROAD})
endif()
if(FORK)
  list(APPEND args --fork)
endif()
execute_process(COMMAND ${ZXHOST} ${args} ${redirect} OUTPUT_VARIABLE got ERROR_VARIABLE log
                RESULT_VARIABLE rc)
file(READ ${MD5} want)
string(STRIP "${got}" got)
string(STRIP "${want}" want)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zxhost failed (${rc}): ${log}")
endif()
if(log MATCHES "pictures not output")
  message(FATAL_ERROR "pictures lost in ${STREAM}\n${log}")
endif()
if(NOT got STREQUAL want)
  message(FATAL_ERROR "MD5 lines differ for ${STREAM}\n--- got\n${got}\n--- want\n${want}\n${log}")
endif()
# WANT yes: zxhost's log must show the count named WHAT; WANT no: it must not.
function(check_count want what)
  if(want STREQUAL "yes" AND NOT log MATCHES "${what}")
    message(FATAL_ERROR "no ${what} of ${STREAM}\n${log}")
  endif()
  if(want STREQUAL "no" AND log MATCHES "${what}")
    message(FATAL_ERROR "${what} of ${STREAM} counted\n${log}")
  endif()
endfunction()
check_count("${PIPELINE}" "slices on the row pipeline")
check_count("${LOOPS}" "slices on the macroblock loops")
check_count("${TEAM}" "pictures of several slices on the row team")
check_count("${PAIRS}" "macroblock pairs decoded in wait mode")
check_count("${EARLY}" "pair pictures started before their references completed")
