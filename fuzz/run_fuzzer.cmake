# Fuzzes one target for SECONDS from the corpus kept in the source tree (KEPT,
# when it exists) and the seeds in SEEDS, keeping new inputs in CORPUS and a
# failing input in ARTIFACTS; fails when the fuzzer finds one.
# A single input that runs longer than 10 s counts as a hang, and a process
# that grows past 1 GiB or allocates more than 64 MiB at once (far beyond
# what inputs of MAX_LEN bytes need) as a fault.
foreach(variable FUZZER CORPUS SEEDS ARTIFACTS SECONDS MAX_LEN)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "run_fuzzer.cmake needs -D${variable}=...")
  endif()
endforeach()
file(MAKE_DIRECTORY ${CORPUS} ${ARTIFACTS})
set(kept)
if(DEFINED KEPT AND IS_DIRECTORY ${KEPT})
  set(kept ${KEPT})
endif()
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -max_len=${MAX_LEN} -timeout=10
          -rss_limit_mb=1024 -malloc_limit_mb=64 -print_final_stats=1
          -artifact_prefix=${ARTIFACTS}/ ${CORPUS} ${kept} ${SEEDS}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(GLOB found ${ARTIFACTS}/*)
  message(FATAL_ERROR "${FUZZER} failed (${status}); the input is in: ${found}")
endif()
