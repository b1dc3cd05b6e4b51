# Compresses INPUT into OUTPUT with GZIP -9n (no file name, no time stamp).
# Usage: cmake -DGZIP=... -DINPUT=... -DOUTPUT=... -P compress.cmake
execute_process(COMMAND ${GZIP} -9n -c ${INPUT} OUTPUT_FILE ${OUTPUT}.part RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "gzip -9n ${INPUT} failed with status ${status}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
