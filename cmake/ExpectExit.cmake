# Runs COMMAND (a list) and fails unless it exits with EXIT_CODE and its standard output and error
# together match OUTPUT (a regular expression). cmake -DCOMMAND=... -DEXIT_CODE=... -DOUTPUT=... -P
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc STREQUAL "${EXIT_CODE}")
  message(FATAL_ERROR "${COMMAND} exited with ${rc}, not ${EXIT_CODE}:\n${out}${err}")
endif()
if(NOT "${out}${err}" MATCHES "${OUTPUT}")
  message(FATAL_ERROR "${COMMAND} did not say '${OUTPUT}':\n${out}${err}")
endif()
