# Run after a test program is built (cmake -P): lists its tests and writes the CTest file that
# runs them in batches, BATCH tests per process, instead of one process each.
# Inputs (-D): PROGRAM, RUNNER (what goes in front of it, may be empty), WORKING_DIR, NAME,
# PREFIX, BATCH, TIMEOUT (seconds per test), LABELS, OUT. RUNNER and LABELS are lists joined
# with "|", since a list would come apart into separate arguments on the way here.
# The tests are dealt out in turn, so the slow tests of one suite spread over the batches.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" RUNNER "${RUNNER}")
string(REPLACE "|" ";" LABELS "${LABELS}")

execute_process(COMMAND ${RUNNER} "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}" TIMEOUT 60
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${rc}):\n${listing}${errors}")
endif()

# A line per suite ("Suite."), then a line per test ("  Test"); typed and value-parameterised
# ones carry a comment ("  # GetParam() = ..."), which may hold any character, semicolons too.
string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(tests)
set(suite)
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([^ ]+)$")
    set(test "${CMAKE_MATCH_1}")
    # What gtest leaves out without --gtest_also_run_disabled_tests stays out here too.
    if(suite AND NOT suite MATCHES "^(.*/)?DISABLED_" AND NOT test MATCHES "^DISABLED_")
      list(APPEND tests "${suite}${test}")
    endif()
  elseif(line MATCHES "^([^ ]+\\.)$")
    set(suite "${CMAKE_MATCH_1}")
  endif()
endforeach()

list(LENGTH tests count)
math(EXPR batches "(${count} + ${BATCH} - 1) / ${BATCH}")
set(runner_args "")
foreach(arg IN LISTS RUNNER)
  string(APPEND runner_args " [==[${arg}]==]")
endforeach()
set(content "")
if(batches GREATER 0)
  math(EXPR last "${batches} - 1")
  foreach(b RANGE ${last})
    set(filter "")
    set(size 0)
    set(i ${b})
    while(i LESS count)
      list(GET tests ${i} test)
      string(APPEND filter ":${test}")
      math(EXPR size "${size} + 1")
      math(EXPR i "${i} + ${batches}")
    endwhile()
    string(SUBSTRING "${filter}" 1 -1 filter)
    math(EXPR number "${b} + 1")
    set(test_name "${PREFIX}${NAME}.batch${number}of${batches}")
    # A batch may take as long as its tests would one by one: it never fails where they pass.
    math(EXPR timeout "${TIMEOUT} * ${size}")
    string(APPEND content "add_test([==[${test_name}]==]${runner_args} [==[${PROGRAM}]==] "
      "[==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${test_name}]==] PROPERTIES WORKING_DIRECTORY "
      "[==[${WORKING_DIR}]==] TIMEOUT ${timeout})\n")
    if(LABELS)
      string(APPEND content
        "set_tests_properties([==[${test_name}]==] PROPERTIES LABELS [==[${LABELS}]==])\n")
    endif()
  endforeach()
endif()
file(WRITE "${OUT}" "${content}")
