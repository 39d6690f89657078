# Writes CTEST_FILE: one ctest entry per test suite of TEST_EXECUTABLE, named
# <TEST_TARGET>.<suite> and running the program with --gtest_filter=<suite>.*.
# The tests of a suite share one process: each process pays the sanitizers'
# start-up and leak scan once, instead of once per test.
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 300)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${status}):\n${listing}\n${errors}")
endif()
# QV_TEST_NO_FSYNC: the files the tests write need not reach the disk.
set(environment "UBSAN_OPTIONS=print_stacktrace=1;QV_TEST_NO_FSYNC=1")
set(content "")
# The comments after a name (a parameter's value) may hold anything, and a
# list must not see brackets or semicolons.
string(REGEX REPLACE "[ ]*#[^\n]*" "" listing "${listing}")
string(REGEX REPLACE "[][;]" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # A suite line starts in the first column and ends its name with a dot;
  # its tests follow indented.
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    set(name "${TEST_TARGET}.${suite}")
    string(APPEND content
      "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES ENVIRONMENT [==[${environment}]==])\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
