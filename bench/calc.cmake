# The native side of the random-expression benchmark is generated C++.
add_executable(calc_bench_gen ${CMAKE_CURRENT_LIST_DIR}/calc_bench_gen.cc)
target_include_directories(calc_bench_gen PRIVATE ${PROJECT_SOURCE_DIR}/lib)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/calc_random_trees.inc
  COMMAND calc_bench_gen > ${CMAKE_CURRENT_BINARY_DIR}/calc_random_trees.inc
  DEPENDS calc_bench_gen
  COMMENT "Writing the native form of the random benchmark expressions")
tvsim_add_bench(calc_bench ${CMAKE_CURRENT_LIST_DIR}/calc_bench.cc
                ${CMAKE_CURRENT_BINARY_DIR}/calc_random_trees.inc)
target_include_directories(calc_bench PRIVATE ${CMAKE_CURRENT_BINARY_DIR} ${CMAKE_CURRENT_LIST_DIR})
