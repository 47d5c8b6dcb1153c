tvsim_add_test(sim_timer_test ${CMAKE_CURRENT_LIST_DIR}/sim_timer_test.cc)
