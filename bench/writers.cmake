# Whole driver runs of a small model with each result writer, beside the run
# without one.
tvsim_add_bench(writers_bench ${CMAKE_CURRENT_LIST_DIR}/writers_bench.cc
                ${PROJECT_SOURCE_DIR}/tests/fixtures/test_model.cc)
target_include_directories(writers_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
