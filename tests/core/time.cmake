tvsim_add_test(sim_cur_state_test ${CMAKE_CURRENT_LIST_DIR}/sim_cur_state_test.cc)
