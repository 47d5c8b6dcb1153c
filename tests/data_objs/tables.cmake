tvsim_add_test(tables_test ${CMAKE_CURRENT_LIST_DIR}/tables_test.cc)
