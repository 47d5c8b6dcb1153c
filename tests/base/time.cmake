tvsim_add_test(time_span_test ${CMAKE_CURRENT_LIST_DIR}/time_span_test.cc)
tvsim_add_test(naming_test ${CMAKE_CURRENT_LIST_DIR}/naming_test.cc)
tvsim_add_test(base_helpers_test ${CMAKE_CURRENT_LIST_DIR}/helpers_test.cc)
tvsim_add_test(name_table_test ${CMAKE_CURRENT_LIST_DIR}/name_table_test.cc)
