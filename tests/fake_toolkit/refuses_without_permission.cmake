# Runs COMMAND (its words joined by "|"), a program that starts the fake
# toolkit, with PERMISSION removed from its environment: it must fail, and
# the fake must have said why on its output.
string(REPLACE "|" ";" command "${COMMAND}")
unset(ENV{${PERMISSION}})
execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "ran over the fake toolkit without ${PERMISSION}:\n${output}")
endif()
if(NOT output MATCHES "fake toolkit: REFUSING TO START")
  message(FATAL_ERROR "failed (${result}) without the fake toolkit's refusal:\n${output}")
endif()
message(STATUS "refused without ${PERMISSION} (status ${result})")
