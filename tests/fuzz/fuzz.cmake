# Every fuzz harness under fuzz/ is built twice over: here with the project's
# own compiler and the replay driver, which feeds it every kept seed and
# every input that ever found a fault (one CTest test per harness); and, with
# TVSIM_FUZZ=ON and clang, as a libFuzzer program (`make fuzz`).
include(${PROJECT_SOURCE_DIR}/fuzz/targets.cmake)

option(TVSIM_FUZZ "Also build the libFuzzer programs (needs clang)" OFF)

# The replay driver is compiled once for every harness.
add_library(fuzz_replay_main OBJECT ${CMAKE_CURRENT_LIST_DIR}/replay_main.cc)
target_link_libraries(fuzz_replay_main PRIVATE Boost::filesystem)
target_compile_options(fuzz_replay_main PRIVATE ${TVSIM_TEST_COMPILE_OPTIONS})

foreach(target ${TVSIM_FUZZ_TARGETS})
  set(harness ${PROJECT_SOURCE_DIR}/fuzz/${target}_fuzz.cc)
  add_executable(fuzz_replay_${target} ${harness} $<TARGET_OBJECTS:fuzz_replay_main>)
  target_link_libraries(fuzz_replay_${target} PRIVATE tvsim Boost::filesystem)
  target_compile_options(fuzz_replay_${target} PRIVATE ${TVSIM_TEST_COMPILE_OPTIONS})
  target_include_directories(fuzz_replay_${target} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz
                                                             ${PROJECT_SOURCE_DIR}/tests)
  set(inputs ${PROJECT_SOURCE_DIR}/fuzz/corpus/${target})
  if(EXISTS ${PROJECT_SOURCE_DIR}/fuzz/regressions/${target})
    list(APPEND inputs ${PROJECT_SOURCE_DIR}/fuzz/regressions/${target})
  endif()
  add_test(NAME fuzz_replay_${target} COMMAND fuzz_replay_${target} ${inputs})
  # The harnesses write their scratch files into TMPDIR.
  set_tests_properties(fuzz_replay_${target} PROPERTIES TIMEOUT 300
                       ENVIRONMENT "TMPDIR=${CMAKE_CURRENT_BINARY_DIR}")

  if(TVSIM_FUZZ)
    add_executable(fuzz_${target} ${harness})
    target_link_libraries(fuzz_${target} PRIVATE tvsim)
    target_include_directories(fuzz_${target} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz ${PROJECT_SOURCE_DIR}/tests)
    target_compile_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
    list(APPEND fuzz_programs fuzz_${target})
  endif()
endforeach()

if(TVSIM_FUZZ)
  add_custom_target(fuzz_all DEPENDS ${fuzz_programs})
endif()

# Writes the record seeds under fuzz/corpus with the library's own writers:
#   fuzz_seed_writer <source dir> <corpus dir>
# No test runs it, so it is built only when asked for by name.
add_executable(fuzz_seed_writer EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/fuzz/seed_writer.cc)
target_link_libraries(fuzz_seed_writer PRIVATE tvsim)
target_include_directories(fuzz_seed_writer PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
