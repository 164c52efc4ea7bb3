# Run after a unit test program is built (cmake -P): lists the program's tests and writes the ctest
# file that adds them, one ctest test per test suite: `<prefix><Suite>` runs the program once with
# --gtest_filter=<Suite>.*. A unit test takes a few milliseconds, while starting a program takes a
# tenth of a second or more under the sanitizers (their run-time set-up and, at the exit, the leak
# check): one process per suite rather than per test saves most of that in every stage. A suite's
# tests share its process, as they do when the program is run by hand. Value-parameterised and typed
# suites (a '/' in their names), which hold the long grids, keep one ctest test per test, so that the
# grids' cases run side by side.
#
# Variables: PROGRAM (the test program), PREFIX (ctest name prefix, e.g. "core."), WORKDIR, LABEL,
# TIMEOUT (seconds, per ctest test), CTEST_FILE (written), LIST_VAR (the variable the file sets to the
# names it adds, read by test_lanes.cmake).
foreach(v PROGRAM PREFIX WORKDIR LABEL TIMEOUT CTEST_FILE LIST_VAR)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "suite_tests.cmake: ${v} not set")
  endif()
endforeach()

# The listing runs as part of the build, which the test command runs behind the tests in the idle
# scheduling class: there it gets a processor only when the tests leave one, which on a busy two-core
# machine can take minutes, so the limit (for a program that hangs before it lists) is generous.
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests WORKING_DIRECTORY "${WORKDIR}" OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 1200)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${listing}\n${errors}")
endif()

# The listing: "Suite." lines, each followed by "  Test" lines; parameterised ones carry a comment
# ("  # GetParam() = ..."), dropped here with whatever it holds.
string(REGEX REPLACE "[ \t]*#[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(script "")
set(names "")
set(suite "")
set(suiteTests "")
# One ctest test running the program on a GoogleTest filter. A test named DISABLED_ runs as well: the
# project switches no test off.
macro(add_one name filter cost)
  string(APPEND script "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==]"
                       " --gtest_also_run_disabled_tests)\n"
                       "set_tests_properties([==[${name}]==] PROPERTIES LABELS ${LABEL} TIMEOUT ${TIMEOUT}"
                       " WORKING_DIRECTORY [==[${WORKDIR}]==] COST ${cost})\n")
  list(APPEND names "${name}")
endmacro()
macro(flush_suite)
  list(LENGTH suiteTests count)
  if(suite MATCHES "/" OR suiteTests MATCHES "/")
    foreach(test IN LISTS suiteTests)
      add_one("${PREFIX}${suite}.${test}" "${suite}.${test}" 1)
    endforeach()
  elseif(count GREATER 0)
    # Larger suites start first (a cold run has no record of how long each took), after the program
    # tests and the fuzz runs (test_lanes.cmake, tests/fuzz).
    set(cost ${count})
    if(cost GREATER 40)
      set(cost 40)
    endif()
    add_one("${PREFIX}${suite}" "${suite}.*" ${cost})
  endif()
  set(suiteTests "")
endmacro()

# (A MATCHES resets CMAKE_MATCH_<n>: each match is kept before the next test.)
foreach(line IN LISTS lines)
  if(line MATCHES "^  +([^ ]+)$")
    list(APPEND suiteTests "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^([^ ]+)\\.$")
    set(next "${CMAKE_MATCH_1}")
    flush_suite()
    set(suite "${next}")
  endif()
endforeach()
flush_suite()

string(APPEND script "set(${LIST_VAR} [==[${names}]==])\n")
file(WRITE "${CTEST_FILE}" "${script}")
