tvsim_add_test(data_obj_test ${CMAKE_CURRENT_LIST_DIR}/data_obj_test.cc)
tvsim_add_test(data_obj_set_test ${CMAKE_CURRENT_LIST_DIR}/data_obj_set_test.cc)
