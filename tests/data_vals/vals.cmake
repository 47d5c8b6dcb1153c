tvsim_add_test(data_val_set_test ${CMAKE_CURRENT_LIST_DIR}/data_val_set_test.cc)
tvsim_add_test(data_val_factory_test ${CMAKE_CURRENT_LIST_DIR}/data_val_factory_test.cc)
tvsim_add_test(data_val_history_test ${CMAKE_CURRENT_LIST_DIR}/data_val_history_test.cc)
