# Runs zxhost decode --md5 on STREAM and compares its lines with the reference file MD5.
# -DZXHOST=... -DSTREAM=... -DMD5=... [-DPLAIN=1]
set(args decode ${STREAM} --md5)
if(PLAIN)
  list(APPEND args --plain-kernels)
endif()
execute_process(COMMAND ${ZXHOST} ${args} OUTPUT_VARIABLE got ERROR_VARIABLE log
                RESULT_VARIABLE rc)
file(READ ${MD5} want)
string(STRIP "${got}" got)
string(STRIP "${want}" want)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zxhost failed (${rc}): ${log}")
endif()
if(NOT got STREQUAL want)
  message(FATAL_ERROR "MD5 lines differ for ${STREAM}\n--- got\n${got}\n--- want\n${want}\n${log}")
endif()
