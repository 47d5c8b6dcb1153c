tvsim_add_test(gsim_id_test ${CMAKE_CURRENT_LIST_DIR}/gsim_id_test.cc)
tvsim_add_test(sim_id_map_test ${CMAKE_CURRENT_LIST_DIR}/sim_id_map_test.cc)
