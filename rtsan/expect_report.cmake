# SPDX-License-Identifier: MIT
# Runs PROGRAM BUNDLE and succeeds only when it fails with a report that
# matches EXPECT: a test that is meant to be caught.
execute_process(COMMAND ${PROGRAM} ${BUNDLE}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(status EQUAL 0)
  message(FATAL_ERROR "the run succeeded, but it should have been reported")
endif()
if(NOT "${out}${err}" MATCHES "${EXPECT}")
  message(FATAL_ERROR "the run failed (${status}) without the expected report: ${EXPECT}")
endif()
message("reported as expected (exit status ${status})")
