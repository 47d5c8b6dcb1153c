# Whole driver runs under Euler beside hand-written loops of the same math.
tvsim_add_bench(driver_bench ${CMAKE_CURRENT_LIST_DIR}/driver_bench.cc
                ${PROJECT_SOURCE_DIR}/tests/fixtures/test_model.cc)
target_include_directories(driver_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
