# Run by CTest before the tests: makes each test suite of one test program one
# CTest test, which runs the suite's test cases in one process.
#
# Set by the program's include file:
#   TVSIM_SUITES_PROGRAM      the test program
#   TVSIM_SUITES_LIST         where the program's suites are kept between runs
#   TVSIM_SUITES_ENVIRONMENT  environment of the tests
#   TVSIM_SUITES_DIRECTORY    working directory of the tests

if(NOT EXISTS "${TVSIM_SUITES_PROGRAM}")
  # A program that was not built is a failed test, not a silently smaller suite.
  get_filename_component(missing "${TVSIM_SUITES_PROGRAM}" NAME)
  add_test("${missing}_NOT_BUILT" "${TVSIM_SUITES_PROGRAM}")
  return()
endif()

if(NOT EXISTS "${TVSIM_SUITES_LIST}" OR "${TVSIM_SUITES_PROGRAM}" IS_NEWER_THAN
                                           "${TVSIM_SUITES_LIST}")
  execute_process(COMMAND "${TVSIM_SUITES_PROGRAM}" --gtest_list_tests
                  WORKING_DIRECTORY "${TVSIM_SUITES_DIRECTORY}"
                  OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors
                  RESULT_VARIABLE result TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not list the tests of ${TVSIM_SUITES_PROGRAM} "
                        "(${result}):\n${listing}${listing_errors}")
  endif()
  # The listing has a line "Suite." (perhaps with a comment after it) per
  # suite, followed by its cases indented by two spaces.
  string(REPLACE ";" "," listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suite "")
  set(suites "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([^ ]+)" AND NOT suite STREQUAL "")
      # Disabled suites and cases are not run, as gtest itself does not run them.
      if(NOT suite MATCHES "(^|/)DISABLED_" AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
        list(APPEND suites "${suite}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  file(WRITE "${TVSIM_SUITES_LIST}" "set(suites [==[${suites}]==])\n")
endif()

include("${TVSIM_SUITES_LIST}")
foreach(suite IN LISTS suites)
  # A suite whose name another program uses too is named after its program.
  set(name "${suite}")
  list(FIND tvsim_suite_names "${name}" seen)
  if(NOT seen EQUAL -1)
    get_filename_component(program "${TVSIM_SUITES_PROGRAM}" NAME)
    set(name "${program}:${suite}")
  endif()
  list(APPEND tvsim_suite_names "${name}")
  add_test("${name}" "${TVSIM_SUITES_PROGRAM}" "--gtest_filter=${suite}.*")
  set_tests_properties("${name}" PROPERTIES WORKING_DIRECTORY "${TVSIM_SUITES_DIRECTORY}"
                                            ENVIRONMENT "${TVSIM_SUITES_ENVIRONMENT}")
endforeach()
