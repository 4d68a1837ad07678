# Run after a test program is linked: lists its GoogleTest suites and writes a CTest file
# with one test per suite (the suite's cases run in one process, one after another).
# The tests are named <program>:<suite>.
#   -D NAME=<program> -D PROGRAM=<path> -D OUTPUT=... -D TIMEOUT=<seconds per suite> -D BUILD_DIR=...
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env KV_BUILD_DIR=${BUILD_DIR} ${PROGRAM} --gtest_list_tests
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE rc
  TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${rc}):\n${listing}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(text "# Generated from ${PROGRAM} --gtest_list_tests\n")
foreach(suite IN LISTS suites)
  string(APPEND text
    "add_test([=[${NAME}:${suite}]=] [=[${PROGRAM}]=] [=[--gtest_filter=${suite}.*]=])\n"
    "set_tests_properties([=[${NAME}:${suite}]=] PROPERTIES TIMEOUT ${TIMEOUT} ENVIRONMENT [=[KV_BUILD_DIR=${BUILD_DIR}]=])\n")
endforeach()
file(WRITE "${OUTPUT}" "${text}")
