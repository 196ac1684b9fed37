# Run after a test program links (velmor_discover_test_suites): lists its tests and writes
# the ctest file that registers them, one ctest test per GoogleTest suite, named after the
# suite and running its tests in one process. Suites named in EACH_TEST get one ctest test
# per test instead, named <suite>.<test>.
#
# Inputs (-D): TEST_EXECUTABLE, TEST_WORKING_DIR, CTEST_FILE, EACH_TEST (suite names
# separated by commas), TEST_TIMEOUT (seconds a single test may take), TEST_LIST_VARIABLE
# (the variable that collects the registered names, for later set_tests_properties).

cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${errors}")
endif()

# Parameter values in the listing's comments may hold characters that CMake's lists and
# bracket arguments read specially.
string(REPLACE "[" "(" listing "${listing}")
string(REPLACE "]" ")" listing "${listing}")
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
string(REPLACE "," ";" each_test "${EACH_TEST}")

set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #]+)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(tests_of_${suite} "")
  elseif(suite AND line MATCHES "^  ([^ #]+)")
    list(APPEND tests_of_${suite} "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(script "")
foreach(suite IN LISTS suites)
  list(LENGTH tests_of_${suite} count)
  if(count EQUAL 0)
    continue()
  endif()
  string(REGEX REPLACE "/.*" "" suite_name "${suite}")
  string(REGEX REPLACE "^[^/]*/" "" unprefixed "${suite}")
  if(suite_name IN_LIST each_test OR unprefixed IN_LIST each_test)
    foreach(test IN LISTS tests_of_${suite})
      string(APPEND script
             "add_test([==[${suite}.${test}]==] [==[${TEST_EXECUTABLE}]==] "
             "[==[--gtest_filter=${suite}.${test}]==])\n"
             "set_tests_properties([==[${suite}.${test}]==] PROPERTIES "
             "WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] "
             "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] TIMEOUT ${TEST_TIMEOUT})\n"
             "list(APPEND ${TEST_LIST_VARIABLE} [==[${suite}.${test}]==])\n")
    endforeach()
  else()
    math(EXPR timeout "${TEST_TIMEOUT} * ${count}")
    string(APPEND script
           "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] "
           "[==[--gtest_filter=${suite}.*]==])\n"
           "set_tests_properties([==[${suite}]==] PROPERTIES "
           "WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] TIMEOUT ${timeout})\n"
           "list(APPEND ${TEST_LIST_VARIABLE} [==[${suite}]==])\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
