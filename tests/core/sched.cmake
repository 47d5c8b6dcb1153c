tvsim_add_test(level_scheduler_test ${CMAKE_CURRENT_LIST_DIR}/level_scheduler_test.cc)
