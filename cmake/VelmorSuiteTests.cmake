# Run after a test program links (velmor_discover_test_suites): lists its tests and writes
# the ctest file that registers them, one ctest test per GoogleTest suite, named after the
# suite and running its tests in one process. Suites named in EACH_TEST get one ctest test
# per test instead, named <suite>.<test>.
#
# Inputs (-D): TEST_EXECUTABLE, TEST_WORKING_DIR, CTEST_FILE, EACH_TEST (suite names
# separated by commas), TEST_TIMEOUT (seconds a single test may take; a suite gets at most
# twice that), TEST_LIST_VARIABLE
# (the variable that collects the registered names, for later set_tests_properties),
# TEST_REPORTS_DIR (where each ctest test's GoogleTest XML report goes, named
# <program>.<ctest test>.xml: scripts/test-skips.py reads the skips from them, which ctest
# counts as passes inside a suite).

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
get_filename_component(program "${TEST_EXECUTABLE}" NAME)

# The properties every registered test gets: its folder and its own report file.
function(test_properties name out)
  string(REPLACE "/" "_" report "${program}.${name}")
  string(CONCAT properties "WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] "
         "ENVIRONMENT_MODIFICATION [==[GTEST_OUTPUT=set:xml:${TEST_REPORTS_DIR}/${report}.xml]==]")
  set(${out} "${properties}" PARENT_SCOPE)
endfunction()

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
      test_properties("${suite}.${test}" properties)
      string(APPEND script
             "add_test([==[${suite}.${test}]==] [==[${TEST_EXECUTABLE}]==] "
             "[==[--gtest_filter=${suite}.${test}]==])\n"
             "set_tests_properties([==[${suite}.${test}]==] PROPERTIES ${properties} "
             "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] TIMEOUT ${TEST_TIMEOUT})\n"
             "list(APPEND ${TEST_LIST_VARIABLE} [==[${suite}.${test}]==])\n")
    endforeach()
  else()
    # A suite's time grows with its tests, but a test that dies leaving a server it
    # started holding ctest's output open makes ctest wait for the whole limit: two
    # tests' worth is many times what the slowest suite takes on two busy cores (66 s).
    math(EXPR timeout "${TEST_TIMEOUT} * 2")
    if(count EQUAL 1)
      set(timeout ${TEST_TIMEOUT})
    endif()
    test_properties("${suite}" properties)
    string(APPEND script
           "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] "
           "[==[--gtest_filter=${suite}.*]==])\n"
           "set_tests_properties([==[${suite}]==] PROPERTIES ${properties} TIMEOUT ${timeout})\n"
           "list(APPEND ${TEST_LIST_VARIABLE} [==[${suite}]==])\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
