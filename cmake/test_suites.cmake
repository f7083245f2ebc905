# Included by CTest (not by CMake): registers one test per GoogleTest suite of an executable.
# A suite runs in one process, as a developer runs it by hand; one process per case spent most of
# a two-core run starting sanitised executables.
#
# In: KELVORO_SUITES_EXECUTABLE, KELVORO_SUITES_TARGET, KELVORO_SUITES_ENVIRONMENT.
# Suite names are the test names; a name another executable registered already gets "@<target>".

if(NOT EXISTS "${KELVORO_SUITES_EXECUTABLE}")
  add_test("${KELVORO_SUITES_TARGET}_NOT_BUILT" "${KELVORO_SUITES_TARGET}_NOT_BUILT")
  return()
endif()

execute_process(
  COMMAND "${KELVORO_SUITES_EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE kelvoro_listing
  ERROR_VARIABLE kelvoro_listing_errors
  RESULT_VARIABLE kelvoro_listing_result
  TIMEOUT 120)
if(NOT kelvoro_listing_result EQUAL 0)
  # A listing that fails is a failing test, not a silently empty suite.
  add_test("${KELVORO_SUITES_TARGET}_LISTING_FAILED" "${KELVORO_SUITES_EXECUTABLE}" --gtest_list_tests)
  return()
endif()

# Parameter values in the listing may hold list separators; only suite lines matter.
string(REPLACE ";" "," kelvoro_listing "${kelvoro_listing}")
string(REPLACE "\n" ";" kelvoro_lines "${kelvoro_listing}")
foreach(kelvoro_line IN LISTS kelvoro_lines)
  if(kelvoro_line MATCHES "^([A-Za-z0-9_/]+)\\.( *#.*)?$")
    set(kelvoro_suite "${CMAKE_MATCH_1}")
    set(kelvoro_name "${kelvoro_suite}")
    list(FIND KELVORO_SUITES_REGISTERED "${kelvoro_name}" kelvoro_seen)
    if(NOT kelvoro_seen EQUAL -1)
      set(kelvoro_name "${kelvoro_suite}@${KELVORO_SUITES_TARGET}")
    endif()
    list(APPEND KELVORO_SUITES_REGISTERED "${kelvoro_name}")
    add_test("${kelvoro_name}" "${KELVORO_SUITES_EXECUTABLE}" "--gtest_filter=${kelvoro_suite}.*")
    # No skip pattern: one that matched a suite whose cases all failed would hide the failures.
    set_tests_properties("${kelvoro_name}" PROPERTIES ENVIRONMENT "${KELVORO_SUITES_ENVIRONMENT}")
  endif()
endforeach()
