# Run after a test program is linked: lists its GoogleTest suites and writes a CTest file
# with one test per suite (the suite's cases run in one process, one after another).
# The tests are named <program>:<suite>.
#   -D NAME=<program> -D PROGRAM=<path> -D OUTPUT=... -D TIMEOUT=<seconds per case> -D BUILD_DIR=...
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
set(counts "")
set(current "")
set(n 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    if(current)
      list(APPEND suites "${current}")
      list(APPEND counts ${n})
    endif()
    set(current "${CMAKE_MATCH_1}")
    set(n 0)
  elseif(line MATCHES "^  [^ ]")
    math(EXPR n "${n} + 1")
  endif()
endforeach()
if(current)
  list(APPEND suites "${current}")
  list(APPEND counts ${n})
endif()

set(text "# Generated from ${PROGRAM} --gtest_list_tests\n")
foreach(suite count IN ZIP_LISTS suites counts)
  math(EXPR limit "${TIMEOUT} * ${count}")
  if(limit GREATER 1800)
    set(limit 1800)
  endif()
  string(APPEND text
    "add_test([=[${NAME}:${suite}]=] [=[${PROGRAM}]=] [=[--gtest_filter=${suite}.*]=])\n"
    "set_tests_properties([=[${NAME}:${suite}]=] PROPERTIES TIMEOUT ${limit} ENVIRONMENT [=[KV_BUILD_DIR=${BUILD_DIR}]=])\n")
endforeach()
file(WRITE "${OUTPUT}" "${text}")
