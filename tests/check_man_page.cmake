# Fails when groff reports any warning for the manual page PAGE.
# Usage: cmake -DGROFF=... -DPAGE=... -P check_man_page.cmake
execute_process(
  COMMAND ${GROFF} -ww -z -man ${PAGE}
  RESULT_VARIABLE status
  ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${PAGE}: groff status ${status}\n${warnings}")
endif()
